#include "audio/AudioCaptureEngine.h"

#include "audio/AudioCaptureError.h"
#include "platform/AudioInput.h"
#include "platform/MissingLibrary.h"
#include "platform/linux/SoxrLibrary.h"
#include "support/Settings.h"

#include <QVarLengthArray>
#include <QtEndian>

#include <algorithm>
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

QString AudioCaptureEngine::deviceToUse(bool *chosen, QString *currentDefault) const
{
    // A chosen device that is not listed (unplugged) falls back to the default input, as does no choice. The default
    // is asked for now, so a start after the user switched microphones records the new one.
    const std::optional<AudioInputDevice> device = selectedDeviceID();
    *currentDefault = m_input.defaultDeviceId();
    *chosen = device.has_value();
    return device ? device->uid : *currentDefault;
}

bool AudioCaptureEngine::listenAhead()
{
    const std::lock_guard open(m_openLock);
    if (m_capturing || m_listeningAhead)
        return false;
    bool chosen = false;
    QString currentDefault;
    const QString deviceId = deviceToUse(&chosen, &currentDefault);
    if (deviceId.isEmpty())
        return false;
    const AudioInput::Format format = m_input.format(deviceId);
    if (format.sampleRate <= 0)
        return false;
    {
        std::lock_guard lock(m_lock);
        m_heard.clear();
        m_heardBytes = 0;
        m_heardDroppedUntil.reset();
        m_heardLimit = qsizetype(format.bytesPerFrame()) * format.sampleRate * kAheadSeconds;
        m_heardBytesPerSecond = qint64(format.bytesPerFrame()) * format.sampleRate;
        m_aheadAsked = std::chrono::steady_clock::now();
        m_keepingAhead = true;
    }
    if (m_input.start(deviceId, format, [this](const QByteArray &frames) { capture(frames); })) {
        m_input.stop();
        std::lock_guard lock(m_lock);
        m_keepingAhead = false;
        return false;
    }
    {
        // It hears from now on at the latest: a sound server that answers late has been recording since it made the
        // stream, and the buffers that arrive tell how much it heard before.
        std::lock_guard lock(m_lock);
        m_aheadOpened = std::chrono::steady_clock::now();
    }
    m_listeningAhead = true;
    m_aheadFormat = format;
    m_followsDefault = !chosen;
    m_deviceInUse = deviceId;
    m_defaultAtStart = currentDefault;
    return true;
}

bool AudioCaptureEngine::listeningAhead() const
{
    const std::lock_guard open(m_openLock);
    return m_listeningAhead;
}

void AudioCaptureEngine::stopListeningAhead()
{
    const std::lock_guard open(m_openLock);
    stopListeningAheadLocked();
}

void AudioCaptureEngine::stopListeningAheadLocked()
{
    if (!m_listeningAhead)
        return;
    m_listeningAhead = false;
    m_input.stop();
    std::lock_guard lock(m_lock);
    m_keepingAhead = false;
    m_heard.clear();
    m_heardBytes = 0;
}

AsyncStream<QByteArray>::Ptr AudioCaptureEngine::start()
{
    return startFrom(std::nullopt);
}

AsyncStream<QByteArray>::Ptr AudioCaptureEngine::startFrom(std::optional<TimePoint> since)
{
    const std::lock_guard open(m_openLock);
    m_missedAtStart.reset();
    m_keptPeakLevel = 0.0f;
    if (since)
        m_missedAtStart = std::chrono::milliseconds(0);
    if (!m_listeningAhead)
        m_input.stop();
    m_capturing = false;
    {
        // A consumer of an earlier stream that was never stopped gets its audio and its end, whatever follows.
        std::lock_guard lock(m_lock);
        finishStreamLocked();
    }

    bool chosen = false;
    QString currentDefault;
    const QString deviceId = deviceToUse(&chosen, &currentDefault);
    // The microphone opened ahead is taken over when it is the one this start would open; another is closed.
    if (m_listeningAhead && (deviceId != m_deviceInUse || chosen == m_followsDefault))
        stopListeningAheadLocked();
    const bool takeOver = m_listeningAhead;
    // Without any input (no microphone, no sound server) the format cannot tell what is wrong; this can.
    if (deviceId.isEmpty())
        throw AudioCaptureError::engineStartFailed(QStringLiteral("没有可用的音频输入设备"));
    const AudioInput::Format format = takeOver ? m_aheadFormat : m_input.format(deviceId);
    if (format.sampleRate <= 0)
        throw AudioCaptureError::formatUnsupported();
    const SoxrLibrary *resampler = SoxrLibrary::get();
    auto converter = PcmConverter::create(format, resampler);
    // Without the resampler library only a 16 kHz microphone can be recorded: the format is not what is wrong.
    if (!converter && !resampler && format.sampleRate != PcmConverter::kOutputRate) {
        stopListeningAheadLocked();
        throw AudioCaptureError::engineStartFailed(MissingLibrary::message(
            QStringLiteral("音频重采样库"), QLatin1String(SoxrLibrary::kSoname), QLatin1String(SoxrLibrary::kPackage)));
    }
    if (!converter) {
        stopListeningAheadLocked();
        throw AudioCaptureError::formatUnsupported();
    }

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
        if (takeOver)
            keepHeardLocked(since);
    }

    if (takeOver) {
        m_listeningAhead = false;
    } else {
        m_followsDefault = !chosen;
        m_deviceInUse = deviceId;
        m_defaultAtStart = currentDefault;
        if (const auto error = m_input.start(deviceId, format, [this](const QByteArray &frames) { capture(frames); })) {
            m_input.stop();
            std::lock_guard lock(m_lock);
            m_continuation.reset();
            throw AudioCaptureError::engineStartFailed(*error);
        }
        // The capture hears from about now on: what came before, since asked to keep, was not heard.
        if (since)
            m_missedAtStart = std::max(
                std::chrono::milliseconds(0),
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - *since));
    }
    m_capturing = true;
    return stream;
}

void AudioCaptureEngine::keepHeardLocked(std::optional<TimePoint> since)
{
    // A buffer arrives once its last frame was heard: every buffer that arrived from since on holds what was heard
    // after since (and its first may hold a little from before). Without since nothing heard before the start is
    // kept. What the microphone did not hear of it: the time before it opened, and what was dropped for being older
    // than the longest it keeps.
    const TimePoint from = since.value_or(TimePoint::max());
    for (const Heard &heard : m_heard) {
        if (heard.arrived < from)
            continue;
        // Its levels are the past's: the meter shows what is heard now. Whether they held speech is kept.
        QVarLengthArray<float, 4> levels;
        convertLocked(heard.frames, levels);
        for (const float level : levels)
            m_keptPeakLevel = std::max(m_keptPeakLevel, level);
    }
    if (since) {
        TimePoint heardFrom = m_aheadOpened;
        if (m_heardDroppedUntil)
            heardFrom = std::max(heardFrom, *m_heardDroppedUntil);
        else
            heardFrom = std::max(m_aheadAsked, std::min(heardFrom, firstHeardLocked()));
        m_missedAtStart = std::max(std::chrono::milliseconds(0),
                                   std::chrono::duration_cast<std::chrono::milliseconds>(heardFrom - *since));
    }
    m_heard.clear();
    m_heardBytes = 0;
    m_heardDroppedUntil.reset();
    m_keepingAhead = false;
}

AudioCaptureEngine::TimePoint AudioCaptureEngine::firstHeardLocked() const
{
    // Each buffer arrives once its last frame was heard, so the first frame was heard no later than a buffer's arrival
    // less all the audio up to its end; a sound server that hands over a late stream's first buffers together is
    // caught up with by a later one.
    TimePoint first = TimePoint::max();
    if (m_heardBytesPerSecond <= 0)
        return first;
    qint64 bytes = 0;
    for (const Heard &heard : m_heard) {
        bytes += heard.frames.size();
        const auto heardFor = std::chrono::duration_cast<TimePoint::duration>(
            std::chrono::duration<double>(double(bytes) / double(m_heardBytesPerSecond)));
        first = std::min(first, heard.arrived - heardFor);
    }
    return first;
}

void AudioCaptureEngine::stop()
{
    const std::lock_guard open(m_openLock);
    stopListeningAheadLocked();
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
        if (!m_continuation && m_keepingAhead) {
            m_heard.push_back({std::chrono::steady_clock::now(), frames});
            m_heardBytes += frames.size();
            while (m_heardBytes > m_heardLimit && !m_heard.empty()) {
                m_heardBytes -= m_heard.front().frames.size();
                m_heardDroppedUntil = m_heard.front().arrived;
                m_heard.pop_front();
            }
            return;
        }
        convertLocked(frames, levels);
        onLevel = m_onLevel;
    }
    if (onLevel)
        for (float level : levels)
            onLevel(level);
}

void AudioCaptureEngine::convertLocked(const QByteArray &frames, QVarLengthArray<float, 4> &levels)
{
    if (!m_continuation || !m_converter)
        return;
    const QByteArray converted = m_converter->convert(frames);
    if (converted.isEmpty())
        return;
    m_residual += converted;
    pushWholeChunksLocked();
    measureLocked(converted, levels);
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
    {
        const std::lock_guard open(m_openLock);
        if (!m_capturing)
            return;
        if (m_followsDefault) {
            if (m_input.defaultDeviceId() == m_defaultAtStart)
                return;
        } else {
            for (const AudioInput::Device &device : m_input.devices())
                if (device.id == m_deviceInUse)
                    return;
        }
    }
    configurationChanged();
}

void AudioCaptureEngine::configurationChanged()
{
    {
        // The microphone opened ahead failed: the next start opens one afresh.
        const std::lock_guard open(m_openLock);
        if (m_listeningAhead) {
            stopListeningAheadLocked();
            return;
        }
    }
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
