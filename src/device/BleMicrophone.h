#pragma once

#include "audio/AudioSourcing.h"
#include "device/DeviceControl.h"
#include "device/LinkReport.h"
#include "support/AppError.h"

#include <QObject>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// Why the Bluetooth microphone cannot give audio.
class BleMicrophoneError : public AppError {
public:
    using AppError::AppError;
};

// The Bluetooth LE microphone as the coordinator sees it: a capture source, its key events, readiness and link
// state. Until the device link exists this reports no device: it never claims a connection, starting its audio
// fails and commands go nowhere. Main thread.
class BleMicrophone : public QObject, public AudioSourcing {
    Q_OBJECT
public:
    using QObject::QObject;

    // Level of decoded audio (0 to 1); any thread.
    std::function<void(float)> onLevel;
    // The dictation audio stream was interrupted.
    std::function<void()> onInterruption;
    // A key or recording event of the device; main thread.
    std::function<void(DeviceControl)> onControl;
    // A bound device is connected and trusted; main thread.
    std::function<void()> onDeviceReady;

    virtual bool connected() const { return false; }
    virtual bool firmwareUpdating() const { return false; }
    virtual bool delivering() const { return false; }
    virtual std::optional<int> batteryLevel() const { return std::nullopt; }
    // The report of the last finished device utterance.
    virtual std::optional<LinkReport> lastLinkReport() const { return std::nullopt; }

    // Throws BleMicrophoneError while no device can stream.
    AsyncStream<QByteArray>::Ptr start() override;
    void stop() override {}

    // Writes one text command to the device; does nothing without a device.
    virtual void send(const QString &command);
    // Asks the device to report double taps of key 2 ("DBL1"/"DBL0") when the value changed.
    virtual void setDoubleTapReporting(bool enabled);
    // Ends the device's audio streaming ("STOP").
    virtual void stopStream();
    // Finishes the device's utterance and waits for its tail; returns at once without a stream.
    virtual QCoro::Task<void> finishUtterance();

    // The device's raw audio payloads (whole Opus packets, exactly as received) for a speaker recording: starts the
    // recorder tap, ending any earlier tap stream. Without a device that can stream it returns a finished stream.
    virtual AsyncStream<QByteArray>::Ptr recorderStream();
    // Ends a speaker recording's payload stream after the device's end-of-stream tail (at most 40 s), sending
    // "FINISH" first when asked; returns at once without an open recorder stream. Never fails.
    virtual QCoro::Task<void> finishSpeakerStream(bool sendFinish);

Q_SIGNALS:
    // Any of the published fields changed.
    void changed();
};
