#pragma once

#include "audio/AudioSourcing.h"
#include "audio/PcmConverter.h"
#include "platform/AudioInputDevice.h"

#include <QByteArray>
#include <QObject>
#include <QVarLengthArray>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class AudioInput;
class Settings;

// The microphone as a capture source: the device chosen in "mic.deviceUID" (else the default input), converted to
// 16 kHz mono 16-bit PCM and cut into 3200-byte chunks, with a smoothed input level for the level meter. When the
// device in use disappears or fails, or, on the default input, the default changes, the stream ends with what it
// held and onInterruption runs once; the caller then stops the engine.
class AudioCaptureEngine : public QObject, public AudioSourcing {
    Q_OBJECT
public:
    static constexpr qsizetype kChunkBytes = 3200;
    // The level is measured over steps of this many frames at the device's rate.
    static constexpr int kLevelStepFrames = 4096;

    AudioCaptureEngine(AudioInput &input, Settings &settings, QObject *parent = nullptr);
    ~AudioCaptureEngine() override;

    // Throws AudioCaptureError. A stream still open from an earlier start is finished first.
    AsyncStream<QByteArray>::Ptr start() override;
    void stop() override;

    // Called with the smoothed level (0 to 1) for every kLevelStepFrames frames of captured audio, on the capture
    // thread.
    void setOnLevel(std::function<void(float)> onLevel);
    // Called when the audio configuration changes under an open stream.
    void setOnInterruption(std::function<void()> onInterruption);

    // The device named by "mic.deviceUID", when it is listed.
    std::optional<AudioInputDevice> selectedDeviceID() const;

private:
    void capture(const QByteArray &frames);
    void devicesChanged();
    void configurationChanged();
    void finishStreamLocked();
    void pushWholeChunksLocked();
    void measureLocked(const QByteArray &pcm, QVarLengthArray<float, 4> &levels);

    AudioInput &m_input;
    Settings &m_settings;

    std::mutex m_lock; // guards the fields below up to m_smoothed: capture runs on the system's thread
    std::unique_ptr<PcmConverter> m_converter;
    QByteArray m_residual;
    AsyncStream<QByteArray>::Ptr m_continuation;
    std::function<void(float)> m_onLevel;
    std::function<void()> m_onInterruption;
    float m_smoothed = 0.0f;
    // The level step in output samples, the step being measured, where it ends, the samples counted so far
    // and their sum of squares.
    double m_levelStep = 0.0;
    qint64 m_levelBlock = 0;
    qint64 m_levelBlockEnd = 0;
    qint64 m_levelPosition = 0;
    float m_levelSum = 0.0f;

    // Main thread: which input the running capture uses, to tell its loss from other hot-plugs.
    bool m_capturing = false;
    bool m_followsDefault = false; // no device chosen: a change of the default interrupts
    QString m_deviceInUse;
    QString m_defaultAtStart;
};
