/*
 * Records from a Qt audio device and hands the sound to a callback in whole frames. The device
 * lookups ask Qt afresh at each call and keep nothing between them. A start resolves the device,
 * opens a source on it and connects its read and state signals; from then on, arriving bytes pass
 * through the frame splitter to the handler. The source, its read device, the handler and the
 * leftover bytes belong to one capture and are dropped together by stop, which start and the
 * destructor also go through.
 */
#include "platform/linux/QtAudioInput.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QIODevice>

namespace {

// Empty for a sample format without a counterpart here, which makes format() return a default
// Format.
std::optional<AudioInput::SampleFormat> toSampleFormat(QAudioFormat::SampleFormat format)
{
    switch (format) {
    case QAudioFormat::UInt8:
        return AudioInput::SampleFormat::uint8;
    case QAudioFormat::Int16:
        return AudioInput::SampleFormat::int16;
    case QAudioFormat::Int32:
        return AudioInput::SampleFormat::int32;
    case QAudioFormat::Float:
        return AudioInput::SampleFormat::float32;
    default:
        return std::nullopt;
    }
}

QAudioFormat::SampleFormat fromSampleFormat(AudioInput::SampleFormat format)
{
    switch (format) {
    case AudioInput::SampleFormat::uint8:
        return QAudioFormat::UInt8;
    case AudioInput::SampleFormat::int16:
        return QAudioFormat::Int16;
    case AudioInput::SampleFormat::int32:
        return QAudioFormat::Int32;
    case AudioInput::SampleFormat::float32:
        return QAudioFormat::Float;
    }
    // Reached only by a value outside the enumerators, since the switch returns for each of them.
    return QAudioFormat::Int16;
}

QString describe(QAudio::Error error)
{
    switch (error) {
    case QAudio::OpenError:
        return QStringLiteral("无法打开音频输入设备");
    case QAudio::IOError:
        return QStringLiteral("音频输入读取出错");
    case QAudio::UnderrunError:
        return QStringLiteral("音频输入数据中断");
    case QAudio::FatalError:
        return QStringLiteral("音频输入设备不可用");
    case QAudio::NoError:
        break;
    }
    return QStringLiteral("音频输入设备不可用");
}

} // namespace

QtAudioInput::QtAudioInput(QObject *parent)
    : AudioInput(parent)
    , m_mediaDevices(new QMediaDevices(this))
{
    connect(m_mediaDevices, &QMediaDevices::audioInputsChanged, this, &AudioInput::devicesChanged);
}

QtAudioInput::~QtAudioInput()
{
    stop();
}

QList<AudioInput::Device> QtAudioInput::devices() const
{
    QList<Device> out;
    for (const QAudioDevice &device : QMediaDevices::audioInputs())
        out.append(Device{QString::fromUtf8(device.id()), device.description(), device.maximumChannelCount()});
    return out;
}

QString QtAudioInput::defaultDeviceId() const
{
    return QString::fromUtf8(QMediaDevices::defaultAudioInput().id());
}

QAudioDevice QtAudioInput::device(const QString &deviceId) const
{
    // An empty id, or one no longer in the list, falls through to the default input, so the result
    // is null only if that is null too.
    if (!deviceId.isEmpty()) {
        for (const QAudioDevice &device : QMediaDevices::audioInputs())
            if (QString::fromUtf8(device.id()) == deviceId)
                return device;
    }
    return QMediaDevices::defaultAudioInput();
}

AudioInput::Format QtAudioInput::format(const QString &deviceId) const
{
    const QAudioDevice audioDevice = device(deviceId);
    if (audioDevice.isNull())
        return {};
    const QAudioFormat preferred = audioDevice.preferredFormat();
    const auto sampleFormat = toSampleFormat(preferred.sampleFormat());
    if (!preferred.isValid() || !sampleFormat)
        return {};
    return Format{preferred.sampleRate(), preferred.channelCount(), *sampleFormat};
}

std::optional<QString> QtAudioInput::start(const QString &deviceId, const Format &format, BufferHandler handler)
{
    stop();
    const QAudioDevice audioDevice = device(deviceId);
    if (audioDevice.isNull())
        return QStringLiteral("没有可用的音频输入设备");
    QAudioFormat audioFormat;
    audioFormat.setSampleRate(format.sampleRate);
    audioFormat.setChannelCount(format.channelCount);
    audioFormat.setSampleFormat(fromSampleFormat(format.sampleFormat));

    m_source = std::make_unique<QAudioSource>(audioDevice, audioFormat);
    m_handler = std::move(handler);
    m_bytesPerFrame = format.bytesPerFrame();
    m_partialFrame.clear();
    m_io = m_source->start();
    if (!m_io || m_source->error() != QAudio::NoError) {
        // Read before stop(), which destroys the source that holds the error.
        const QString error = describe(m_source->error());
        stop();
        return error;
    }
    connect(m_io, &QIODevice::readyRead, this, &QtAudioInput::readAvailable);
    // Only a stop with an error counts as a failed capture. The source stays in place afterwards,
    // until stop or the next start.
    connect(m_source.get(), &QAudioSource::stateChanged, this, [this](QAudio::State state) {
        if (state == QAudio::StoppedState && m_source && m_source->error() != QAudio::NoError)
            Q_EMIT captureFailed();
    });
    return std::nullopt;
}

void QtAudioInput::readAvailable()
{
    if (!m_io || m_bytesPerFrame <= 0)
        return;
    QByteArray bytes = m_partialFrame + m_io->readAll();
    // A read may end inside a frame, so the rest waits for the next one. With 4-byte frames, 2
    // bytes kept and 1025 read make 1027: 1024 go to the handler and 3 are kept.
    const qsizetype whole = bytes.size() - bytes.size() % m_bytesPerFrame;
    m_partialFrame = bytes.mid(whole);
    bytes.truncate(whole);
    if (!bytes.isEmpty() && m_handler)
        m_handler(bytes);
}

void QtAudioInput::stop()
{
    if (!m_source)
        return;
    if (m_io)
        m_io->disconnect(this);
    // Disconnected before stopping, so that a deliberate stop can't be reported as captureFailed.
    m_source->disconnect(this);
    m_source->stop();
    m_source.reset();
    m_io = nullptr;
    m_handler = nullptr;
    m_partialFrame.clear();
}
