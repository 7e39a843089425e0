#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// The system's audio inputs: the device list, the default input, and capture of one input at a time in the
// device's own format. Captured frames go to the handler given at start, on whatever thread the system delivers
// them; the two signals come on the main thread.
class AudioInput : public QObject {
    Q_OBJECT
public:
    struct Device {
        QString id;   // persistent identifier; what "mic.deviceUID" stores
        QString name; // may be empty when the system has none
        int maxChannels = 0;

        bool operator==(const Device &) const = default;
    };

    enum class SampleFormat { uint8, int16, int32, float32 };

    struct Format {
        int sampleRate = 0; // 0 when the input cannot deliver audio
        int channelCount = 0;
        SampleFormat sampleFormat = SampleFormat::int16;

        int bytesPerSample() const;
        int bytesPerFrame() const { return bytesPerSample() * channelCount; }
    };

    // Whole interleaved frames in the format that start was given.
    using BufferHandler = std::function<void(const QByteArray &frames)>;

    using QObject::QObject;

    // In the system's order. Both are asked of the system at each call: they are current, never cached.
    virtual QList<Device> devices() const = 0;
    // Empty when the system has no default input (or no sound server).
    virtual QString defaultDeviceId() const = 0;
    // The format capture from this device (empty: the default input) delivers.
    virtual Format format(const QString &deviceId) const = 0;
    // Starts capture on the device (empty: the default input); on failure returns the error's description. The
    // capture stays on that device: when the device goes away it fails (captureFailed), it never moves to another.
    virtual std::optional<QString> start(const QString &deviceId, const Format &format, BufferHandler handler) = 0;
    // Stops capture; harmless when none runs.
    virtual void stop() = 0;

Q_SIGNALS:
    // The device list or the default input changed.
    void devicesChanged();
    // The running capture failed (device lost or broken, sound server gone); once per capture.
    void captureFailed();
};
