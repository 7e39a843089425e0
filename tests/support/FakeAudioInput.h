#pragma once

#include "platform/AudioInput.h"

#include <mutex>

// Audio input for tests: a scripted device list and default (one microphone unless a test says otherwise), a fixed
// format, and PCM that the test injects. Capture may be started and stopped from another thread (the keyboard
// watcher's); the script is set before.
class FakeAudioInput final : public AudioInput {
    Q_OBJECT
public:
    using AudioInput::AudioInput;

    QList<Device> deviceList{{QStringLiteral("fake-mic"), QStringLiteral("测试麦克风"), 1}};
    QString defaultId = QStringLiteral("fake-mic");
    Format inputFormat{16000, 1, SampleFormat::int16};
    std::optional<QString> startError;
    // Called at each successful start, as a device that begins to deliver; it runs inside start(), so frames are
    // best injected from a queued call.
    std::function<void()> onStart;

    QList<Device> devices() const override { return deviceList; }
    QString defaultDeviceId() const override { return defaultId; }
    Format format(const QString &) const override { return inputFormat; }
    std::optional<QString> start(const QString &deviceId, const Format &format, BufferHandler handler) override;
    void stop() override;

    bool isRunning() const;
    QString startedDevice() const;
    int startCount() const;

    // Delivers frames as the system would (only while running, as with a real device).
    void inject(const QByteArray &frames);
    // Delivers the frames in buffers of bufferFrames frames.
    void injectInBuffers(const QByteArray &frames, int bufferFrames);

    void announceDevicesChanged() { Q_EMIT devicesChanged(); }
    void failCapture() { Q_EMIT captureFailed(); }

private:
    mutable std::recursive_mutex m_mutex; // a handler may stop the capture it is called from
    BufferHandler m_handler;
    QString m_startedDevice;
    int m_startCount = 0;
};
