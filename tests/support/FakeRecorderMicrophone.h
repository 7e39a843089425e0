#pragma once

#include "audio/RecorderTap.h"
#include "device/BleMicrophone.h"

#include <QStringList>

#include <functional>
#include <optional>

// The Bluetooth microphone as speaker mode uses it, with a real recorder tap: the test sets its battery, firmware
// and dictation state, pushes device payloads into the tap and ends the link. Commands and calls are recorded in
// order ("send SPK1", "stopAudio", "stopStream", "finishSpeakerStream").
class FakeRecorderMicrophone final : public BleMicrophone {
    Q_OBJECT
public:
    using BleMicrophone::BleMicrophone;

    bool connected() const override { return isConnected; }
    bool firmwareUpdating() const override { return updating; }
    bool delivering() const override { return isDelivering; }
    std::optional<int> batteryLevel() const override { return battery; }

    void send(const QString &command) override
    {
        // Like the manager: nothing reaches a device that is updating or absent.
        if (isConnected && !updating)
            calls << QStringLiteral("send ") + command;
    }
    void stop() override
    {
        calls << QStringLiteral("stopAudio");
        isDelivering = false;
    }
    void stopStream() override
    {
        calls << QStringLiteral("stopStream");
        if (!tap.isActive())
            send(QStringLiteral("STOP"));
    }
    AsyncStream<QByteArray>::Ptr recorderStream() override
    {
        if (updating) {
            auto finished = AsyncStream<QByteArray>::create();
            finished->finish();
            return finished;
        }
        return tap.start();
    }
    // The device's tail is taken as already there: the tap's stream ends at once.
    QCoro::Task<void> finishSpeakerStream(bool sendFinish) override
    {
        calls << QStringLiteral("finishSpeakerStream") + (sendFinish ? QStringLiteral(" FINISH") : QString());
        if (tap.isActive())
            tap.stop();
        co_return;
    }

    // A device notification while a recording takes the audio.
    void deliver(const QByteArray &payload)
    {
        if (tap.isActive())
            tap.continuation()->push(payload);
    }
    // The link drops: like the manager, the tap's stream ends before the recorder hears of it.
    void loseLink()
    {
        if (tap.isActive()) {
            tap.stop();
            if (onRecorderInterruption)
                onRecorderInterruption();
        }
    }
    QStringList sent() const { return calls.filter(QStringLiteral("send ")); }

    RecorderTap tap;
    std::function<void()> onRecorderInterruption;
    bool isConnected = true;
    bool updating = false;
    bool isDelivering = false;
    std::optional<int> battery;
    QStringList calls;
};
