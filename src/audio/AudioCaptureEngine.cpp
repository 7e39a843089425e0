#include "audio/AudioCaptureEngine.h"

#include "audio/AudioCaptureError.h"
#include "platform/AudioInput.h"
#include "platform/MissingLibrary.h"
#include "platform/linux/SoxrLibrary.h"
#include "support/Settings.h"

#include <QVarLengthArray>
#include <QtEndian>

#include <cmath>

AudioCaptureEngine::AudioCaptureEngine(AudioInput &input, Settings &settings, QObject *parent)
    : QObject(parent)
    , m_input(input)
    , m_settings(settings)
{
    connect(&m_input, &AudioInput::devicesChanged, this, &AudioCaptureEngine::devicesChanged);
    connect(&m_input, &AudioInput::captureFailed, this, &AudioCaptureEngine::configurationChanged);
}

AudioCaptureEngine::~AudioCaptureEngine()
{
    m_input.stop();
    std::lock_guard lock(m_lock);
    finishStreamLocked();
}

void AudioCaptureEngine::setOnLevel(std::function<void(float)> onLevel)
{
    std::lock_guard lock(m_lock);
    m_onLevel = std::move(onLevel);
}

void AudioCaptureEngine::setOnInterruption(std::function<void()> onInterruption)
{
    std::lock_guard lock(m_lock);
    m_onInterruption = std::move(onInterruption);
}

std::optional<AudioInputDevice> AudioCaptureEngine::selectedDeviceID() const
{
    const QString uid = m_settings.stringOr(QStringLiteral("mic.deviceUID"), QString());
    if (uid.isEmpty())
        return std::nullopt;
    for (const AudioInputDevice &device : AudioInputDevice::all(m_input))
        if (device.uid == uid)
            return device;
    return std::nullopt;
}

AsyncStream<QByteArray>::Ptr AudioCaptureEngine::start()
{
    m_input.stop();
    m_capturing = false;
    {
        // A consumer of an earlier stream that was never stopped gets its audio and its end, whatever follows.
        std::lock_guard lock(m_lock);
        finishStreamLocked();
    }

    // A chosen device that is not listed (unplugged) falls back to the default input, as does no choice. The default
    // is asked for now, so a start after the user switched microphones records the new one.
    const std::optional<AudioInputDevice> chosen = selectedDeviceID();
    const QString currentDefault = m_input.defaultDeviceId();
    const QString deviceId = chosen ? chosen->uid : currentDefault;
    // Without any input (no microphone, no sound server) the format cannot tell what is wrong; this can.
    if (deviceId.isEmpty())
        throw AudioCaptureError::engineStartFailed(QStringLiteral("没有可用的音频输入设备"));
    const AudioInput::Format format = m_input.format(deviceId);
    if (format.sampleRate <= 0)
        throw AudioCaptureError::formatUnsupported();
    const SoxrLibrary *resampler = SoxrLibrary::get();
    auto converter = PcmConverter::create(format, resampler);
    // Without the resampler library only a 16 kHz microphone can be recorded: the format is not what is wrong.
    if (!converter && !resampler && format.sampleRate != PcmConverter::kOutputRate)
        throw AudioCaptureError::engineStartFailed(MissingLibrary::message(
            QStringLiteral("音频重采样库"), QLatin1String(SoxrLibrary::kSoname), QLatin1String(SoxrLibrary::kPackage)));
    if (!converter)
        throw AudioCaptureError::formatUnsupported();

    auto stream = AsyncStream<QByteArray>::create();
    {
        std::lock_guard lock(m_lock);
        m_converter = std::move(converter);
        m_residual.clear();
        m_smoothed = 0.0f;
        m_levelStep = double(kLevelStepFrames) * PcmConverter::kOutputRate / format.sampleRate;
        m_levelBlock = 0;
        m_levelBlockEnd = qint64(m_levelStep);
        m_levelPosition = 0;
        m_levelSum = 0.0f;
        m_continuation = stream;
    }

    m_followsDefault = !chosen;
    m_deviceInUse = deviceId;
    m_defaultAtStart = currentDefault;
    if (const auto error = m_input.start(deviceId, format, [this](const QByteArray &frames) { capture(frames); })) {
        m_input.stop();
        std::lock_guard lock(m_lock);
        m_continuation.reset();
        throw AudioCaptureError::engineStartFailed(*error);
    }
    m_capturing = true;
    return stream;
}

void AudioCaptureEngine::stop()
{
    m_input.stop();
    m_capturing = false;
    std::lock_guard lock(m_lock);
    finishStreamLocked();
}

void AudioCaptureEngine::finishStreamLocked()
{
    // The resampler's filter still holds the last milliseconds of the input; they belong to this stream.
    if (m_continuation && m_converter)
        m_residual += m_converter->flush();
    m_converter.reset();
    // With that tail the residual can hold more than a chunk: whole chunks first, then the short rest.
    if (m_continuation)
        pushWholeChunksLocked();
    if (!m_residual.isEmpty() && m_continuation)
        m_continuation->push(m_residual);
    m_residual.clear();
    if (m_continuation)
        m_continuation->finish();
    m_continuation.reset();
}

void AudioCaptureEngine::pushWholeChunksLocked()
{
    qsizetype offset = 0;
    while (m_residual.size() - offset >= kChunkBytes) {
        m_continuation->push(m_residual.mid(offset, kChunkBytes));
        offset += kChunkBytes;
    }
    m_residual.remove(0, offset);
}

void AudioCaptureEngine::capture(const QByteArray &frames)
{
    std::function<void(float)> onLevel;
    QVarLengthArray<float, 4> levels;
    {
        std::lock_guard lock(m_lock);
        if (!m_continuation || !m_converter)
            return;
        const QByteArray converted = m_converter->convert(frames);
        if (converted.isEmpty())
            return;
        m_residual += converted;
        pushWholeChunksLocked();
        measureLocked(converted, levels);
        onLevel = m_onLevel;
    }
    if (onLevel)
        for (float level : levels)
            onLevel(level);
}

void AudioCaptureEngine::measureLocked(const QByteArray &pcm, QVarLengthArray<float, 4> &levels)
{
    // The meter's smoothing is tuned to one level per 4096 frames at the device's rate, whatever buffer size the
    // system delivers: the level is taken over fixed steps of the converted audio. A step of a 48 kHz device is
    // 1365⅓ output samples; the steps' ends are rounded down from the exact positions, so none drifts.
    const auto *data = reinterpret_cast<const uchar *>(pcm.constData());
    const qsizetype samples = pcm.size() / 2;
    for (qsizetype i = 0; i < samples; ++i) {
        const float s = float(qFromLittleEndian<qint16>(data + i * 2)) / 32768.0f;
        m_levelSum += s * s;
        if (++m_levelPosition < m_levelBlockEnd)
            continue;
        const qint64 blockStart = qint64(double(m_levelBlock) * m_levelStep);
        const float rms = std::sqrt(m_levelSum / float(m_levelBlockEnd - blockStart));
        m_smoothed = 0.35f * m_smoothed + 0.65f * std::min(5.0f * rms, 1.0f);
        levels.append(m_smoothed);
        m_levelSum = 0.0f;
        ++m_levelBlock;
        m_levelBlockEnd = qint64(double(m_levelBlock + 1) * m_levelStep);
    }
}

void AudioCaptureEngine::devicesChanged()
{
    if (!m_capturing)
        return;
    if (m_followsDefault) {
        if (m_input.defaultDeviceId() != m_defaultAtStart)
            configurationChanged();
        return;
    }
    for (const AudioInput::Device &device : m_input.devices())
        if (device.id == m_deviceInUse)
            return;
    configurationChanged();
}

void AudioCaptureEngine::configurationChanged()
{
    std::function<void()> onInterruption;
    {
        std::lock_guard lock(m_lock);
        if (!m_continuation)
            return;
        finishStreamLocked();
        onInterruption = m_onInterruption;
    }
    if (onInterruption)
        onInterruption();
}

#include "moc_AudioCaptureEngine.cpp"
