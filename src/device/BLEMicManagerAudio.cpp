// The device as a capture source: Opus notifications become 3200-byte PCM chunks with an input level, raw payloads
// reach a running speaker recording, and the end of an utterance waits for the device's tail and reports how
// completely the audio arrived.

#include "device/BLEMicManager.h"

#include "device/E73OTAError.h"
#include "platform/linux/OpusLibrary.h"
#include "support/AppError.h"
#include "support/Log.h"
#include "support/Settings.h"

#include <QtEndian>

#include <algorithm>
#include <chrono>
#include <cmath>

using namespace std::chrono_literals;

namespace {

constexpr int kMicFrameBytes = 60;
constexpr int kMicFrameSamples = 320;
constexpr int kFramePCMBytes = kMicFrameSamples * 2;
constexpr qsizetype kChunkBytes = 3200;
constexpr int kMicSampleRate = 16000;

constexpr qint64 kStaleTailMs = 1500;
constexpr qint64 kTailLimitMs = 40000;
constexpr qint64 kQuietMs = 300;
constexpr auto kEosPollInterval = 60ms;

const QString kAudioEosDevices = QStringLiteral("ble.eosDevices");

quint64 decodeLost(qint64 frames)
{
    return quint64(std::max<qint64>(frames, 0)) * kMicFrameSamples;
}

} // namespace

// A decoder exists only when the library was loaded.
void BLEMicManager::DecoderDeleter::operator()(OpusDecoder *decoder) const
{
    OpusLibrary::get()->opus_decoder_destroy(decoder);
}

AsyncStream<QByteArray>::Ptr BLEMicManager::startAudio()
{
    if (firmwareUpdating())
        throw E73OTAError(QStringLiteral("设备正在升级，请稍后录音"));
    // Callers stop a source before starting it again; should one not, its consumer still gets its audio and the
    // end instead of waiting forever on a stream nobody feeds.
    if (m_delivering || m_continuation)
        closeStream();
    // awaitTail compares this number after each pause, so the bump ends a wait for the previous
    // stream before it can write a report over the new one's.
    ++m_deliveryGeneration;
    auto stream = AsyncStream<QByteArray>::create();
    m_residual.clear();
    m_smoothed = 0;
    // Must be read before m_eosLostSamples is cleared below: during a speaker recording the
    // device's loss count carries on, and recordCompleteReport subtracts this baseline.
    m_recordingLostBaseline = m_recorderTap.isActive() ? m_eosLostSamples : 0;
    m_eosSamples.reset();
    m_eosLostSamples = 0;
    m_lastLinkReport.reset();
    m_sessionSamples = 0;
    m_decStatErrors = 0;
    m_decStatBadPackets = 0;
    resetDecoder();
    m_continuation = stream;
    m_delivering = true;
    return stream;
}

void BLEMicManager::resetDecoder()
{
    m_opusDecoder.reset();
    // Without the library there is no decoder: every frame counts as a decoding error, as when one cannot be made.
    const OpusLibrary *opus = OpusLibrary::get();
    if (!opus) {
        Log::write(QStringLiteral("[BLEMic] opus_decoder_create 失败: 无法加载 libopus"));
        return;
    }
    int error = OPUS_OK;
    OpusDecoder *decoder = createDecoder ? createDecoder(&error) : opus->opus_decoder_create(kMicSampleRate, 1, &error);
    if (error != OPUS_OK || !decoder) {
        if (decoder)
            opus->opus_decoder_destroy(decoder);
        Log::write(QString::asprintf("[BLEMic] opus_decoder_create 失败 err=%d", error));
        return;
    }
    m_opusDecoder.reset(decoder);
}

// Sends what is left below 3200 bytes as a short last chunk before finishing, so the end of the
// utterance isn't cut off. It touches neither the device nor the recorder tap.
void BLEMicManager::closeStream()
{
    m_delivering = false;
    if (!m_residual.isEmpty()) {
        if (m_continuation)
            m_continuation->push(m_residual);
        m_residual.clear();
    }
    if (auto stream = std::exchange(m_continuation, nullptr))
        stream->finish();
}

void BLEMicManager::stopAudio()
{
    if (!m_delivering && !m_continuation)
        return;
    closeStream();
    // The device has one streaming switch, so STOP here would also cut off the speaker recording;
    // only the local stream ends.
    if (m_recorderTap.isActive()) {
        Log::line(QStringLiteral("[BLEMic] 演讲录音进行中, 抑制 %@ (设备只有一个推流开关)"), {QStringLiteral("STOP")});
        return;
    }
    send(QStringLiteral("STOP"));
}

void BLEMicManager::interruptAudio()
{
    // Stored before the stream closes, so a consumer woken by its end already finds the incomplete
    // report.
    recordIncompleteReport();
    stopAudio();
    if (onInterruption)
        onInterruption();
}

// Ends pending tail waits and the stream, but unlike stopAudio sends no STOP and doesn't flush the
// residue.
void BLEMicManager::releaseAudio()
{
    m_audioWaits.cancel();
    if (auto stream = std::exchange(m_continuation, nullptr))
        stream->finish();
    m_delivering = false;
}

void BLEMicManager::handleAudioNotification(const QByteArray &payload)
{
    m_lastAudioAt = m_clock.now();
    m_sessionSamples += quint64(payload.size() / kMicFrameBytes) * kMicFrameSamples;
    if (m_recorderTap.isActive())
        m_recorderTap.continuation()->push(payload);
    if (!m_delivering)
        return;
    decodeAudioPacket(payload);
    // Packets needn't line up with chunks: 2560 bytes left over plus three new frames (1920) make
    // 4480, so one chunk goes out and 1280 wait for the next packet.
    while (m_residual.size() >= kChunkBytes) {
        QByteArray chunk(m_residual.constData(), kChunkBytes);
        m_residual.remove(0, kChunkBytes);
        if (m_continuation)
            m_continuation->push(chunk);
        updateLevel(chunk);
    }
}

void BLEMicManager::decodeAudioPacket(const QByteArray &payload)
{
    const auto length = payload.size();
    // Frame boundaries are unknown in a payload that isn't a multiple of 60 bytes, so the whole
    // packet is dropped; one such packet makes recordCompleteReport mark the utterance as not
    // completed.
    if (length == 0 || length % kMicFrameBytes != 0) {
        ++m_decStatBadPackets;
        Log::write(QString::asprintf("[BLEMic] 音频包长度 %d 不是 %d 的整数倍, 丢弃", int(length), kMicFrameBytes));
        return;
    }
    const auto frames = length / kMicFrameBytes;
    // Without a decoder nothing is appended, not even silence; the frames only raise the error
    // count.
    if (!m_opusDecoder) {
        m_decStatErrors += frames;
        return;
    }
    // A decoder exists only when the library was loaded.
    const OpusLibrary &opus = *OpusLibrary::get();
    const auto *data = reinterpret_cast<const unsigned char *>(payload.constData());
    m_residual.reserve(m_residual.size() + frames * kFramePCMBytes);
    for (qsizetype i = 0; i < frames; ++i) {
        const int result = opus.opus_decode(m_opusDecoder.get(), data + i * kMicFrameBytes, kMicFrameBytes,
                                            m_opusPCM.data(), kMicFrameSamples, 0);
        const auto offset = m_residual.size();
        if (result == kMicFrameSamples) {
            m_residual.resize(offset + kFramePCMBytes);
            qToLittleEndian<qint16>(m_opusPCM.data(), kMicFrameSamples, m_residual.data() + offset);
        } else {
            // Silence in the frame's place keeps the stream's timing.
            ++m_decStatErrors;
            Log::write(QString::asprintf("[BLEMic] opus_decode 返回 %d, 该帧按静音处理", result));
            m_residual.append(QByteArray(kFramePCMBytes, '\0'));
        }
    }
}

// The level is the chunk's RMS times five, capped at 1, so an RMS of 0.2 already shows full.
// Smoothing gives the new value 65% weight: from 0, an RMS of 0.1 gives 0.5, smoothed to 0.325,
// and the same chunk again about 0.439.
void BLEMicManager::updateLevel(const QByteArray &chunk)
{
    const auto count = chunk.size() / 2;
    if (count == 0)
        return;
    float sum = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const float sample = float(qFromLittleEndian<qint16>(chunk.constData() + 2 * i)) / 32768.0f;
        sum += sample * sample;
    }
    const float rms = std::sqrt(sum / float(count));
    const float level = std::min(rms * 5.0f, 1.0f);
    m_smoothed = 0.35f * m_smoothed + 0.65f * level;
    if (onLevel)
        onLevel(m_smoothed);
}

AsyncStream<QByteArray>::Ptr BLEMicManager::recorderStream()
{
    if (firmwareUpdating()) {
        auto stream = AsyncStream<QByteArray>::create();
        stream->finish();
        return stream;
    }
    return m_recorderTap.start();
}

// One sign is enough, whether from this connection or from the stored list of identifiers. On
// false, awaitTail may stop on silence instead of waiting for a tail.
bool BLEMicManager::supportsEOS() const
{
    if (e73Info() || has(boardInfoUuid()) || m_eosSeenThisConnection)
        return true;
    if (!m_peripheral)
        return false;
    return m_settings.stringListValue(kAudioEosDevices).value_or(QStringList()).contains(identifierText(*m_peripheral));
}

void BLEMicManager::recordCompleteReport(bool commandTail)
{
    const quint64 tail = m_eosSamples.value_or(0);
    LinkReport report;
    // Only malformed packets clear this flag; dropped and undecodable samples are reported in
    // their own fields.
    report.completed = m_decStatBadPackets == 0;
    report.decodeLostSamples = decodeLost(m_decStatErrors);
    report.receivedSamples = m_sessionSamples;
    if (commandTail) {
        // The device's counts run on across the recording; only what it dropped since this stream began counts.
        report.sentSamples = m_sessionSamples;
        // With a baseline of 640 and a new count of 960, the loss is 320; a count below the
        // baseline gives 0 instead of wrapping.
        report.lostSamples =
            m_eosLostSamples > m_recordingLostBaseline ? m_eosLostSamples - m_recordingLostBaseline : 0;
        Log::write(
            QString::asprintf("[BLEMic] 命令尾音已到齐 (演讲录音继续), 设备累计 %llu 样本", (unsigned long long)tail));
    } else {
        report.sentSamples = tail;
        report.lostSamples = m_eosLostSamples;
        Log::write(QString::asprintf("[BLEMic] 收尾: 设备 %llu / 收到 %llu / 设备丢弃 %llu / 解码失败 %d",
                                     (unsigned long long)tail, (unsigned long long)m_sessionSamples,
                                     (unsigned long long)m_eosLostSamples, int(m_decStatErrors)));
    }
    m_lastLinkReport = report;
}

void BLEMicManager::recordIncompleteReport()
{
    // Without a tail there is no device count, so the received total is used as the sent total
    // too, with a loss of 0.
    m_lastLinkReport = LinkReport{m_sessionSamples, m_sessionSamples, 0, false, decodeLost(m_decStatErrors)};
    Log::write(QStringLiteral("[BLEMic] 未收到完整尾标，不能确认本句音频完整"));
}

QCoro::Task<void> BLEMicManager::pollPause()
{
    try {
        co_await m_clock.sleep(kEosPollInterval, m_audioWaits);
    } catch (const CancelledError &) {
        // The manager is going away; the caller's next check ends its wait.
    }
}

QCoro::Task<void> BLEMicManager::finishUtterance()
{
    if (!m_delivering || !m_peripheral || !has(controlUuid()))
        co_return;
    co_await awaitTail(m_recorderTap.isActive());
}

// Each pass checks, in order, that the stream is still the same, whether a tail has arrived, the
// 40 s limit or a lost device, and then silence. A tail already there thus wins over the timeout.
QCoro::Task<void> BLEMicManager::awaitTail(bool commandTail)
{
    const qint64 generation = m_deliveryGeneration;
    // While a speaker recording holds the stream the device keeps streaming; its next tail ends the command.
    if (!commandTail)
        send(QStringLiteral("FINISH"));
    const QDateTime requestedAt = m_clock.now();
    for (;;) {
        if (!m_delivering || m_deliveryGeneration != generation || m_audioWaits.isCancelled())
            co_return;
        if (m_eosSamples) {
            // A tail may come before the request: latched 1200 ms earlier it is accepted, 2000 ms
            // earlier it is discarded and the wait goes on. One latched later gives a negative
            // difference and passes.
            if (m_eosLatchedAt.msecsTo(requestedAt) > kStaleTailMs) {
                m_eosSamples.reset();
            } else {
                recordCompleteReport(commandTail);
                co_return;
            }
        }
        const QDateTime now = m_clock.now();
        if (!m_peripheral || requestedAt.msecsTo(now) >= kTailLimitMs) {
            recordIncompleteReport();
            co_return;
        }
        // A device not known to send tails is done once 300 ms have passed since both the request
        // and the last packet; with the last packet 200 ms after the request, that is 500 ms at
        // the earliest. No report is stored.
        if (!commandTail && !supportsEOS() && requestedAt.msecsTo(now) >= kQuietMs &&
            m_lastAudioAt.msecsTo(now) >= kQuietMs)
            co_return;
        co_await pollPause();
    }
}

QCoro::Task<void> BLEMicManager::finishSpeakerStream(bool sendFinish)
{
    if (!m_recorderTap.isActive())
        co_return;
    const QUuid generation = m_recorderTap.generation();
    const auto tapRuns = [this, generation] {
        return m_recorderTap.isActive() && m_recorderTap.generation() == generation;
    };
    // Unlike in awaitTail, no tail from before the request counts, so the old one is cleared and
    // the loop checks the latch time too.
    m_eosSamples.reset();
    if (sendFinish)
        send(QStringLiteral("FINISH"));
    const QDateTime requestedAt = m_clock.now();
    while (tapRuns() && m_peripheral && !m_audioWaits.isCancelled() &&
           requestedAt.msecsTo(m_clock.now()) < kTailLimitMs) {
        if (m_eosSamples && m_eosLatchedAt >= requestedAt)
            break;
        co_await pollPause();
    }
    // Another recording may have started the tap during a pause; its generation differs, so it is
    // left running. After a timeout or a lost device this recording's tap is still stopped.
    if (tapRuns())
        m_recorderTap.stop();
}
