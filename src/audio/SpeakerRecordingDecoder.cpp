/*
 * Decodes a speaker recording of Opus packets and gaps into a 16 kHz mono 16-bit WAV file. The
 * decoder reads the whole source into memory and walks its records twice: the first pass adds up
 * the output size for the header, the second decodes packets and writes silence for gaps. Both
 * passes must skip exactly the same records, or the header would not match the data. Output goes
 * through a QSaveFile, so an error thrown on the way leaves the destination file as it was.
 */
#include "audio/SpeakerRecordingDecoder.h"

#include "audio/RecorderFile.h"
#include "platform/MissingLibrary.h"
#include "platform/linux/OpusLibrary.h"
#include "support/FileUtil.h"
#include "support/Log.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace {

constexpr int kSampleRate = 16000;
constexpr int kFrameBytes = 60;
// 320 samples at 16 kHz last 20 ms and take 640 bytes in the WAV file.
constexpr int kFrameSamples = 320;
// The WAV header keeps both sizes in 32 bits; the RIFF size adds 36 to the data size.
constexpr quint64 kMaxWAVDataBytes = 0xFFFFFFFFull - 36;
// Gaps are written from one zeroed block of this size, so a long gap needs no buffer of its own
// length.
constexpr qint64 kSilenceChunk = 64 * 1024;

// A decoder exists only when the library was loaded.
struct DecoderDeleter {
    void operator()(OpusDecoder *decoder) const { OpusLibrary::get()->opus_decoder_destroy(decoder); }
};

// One record of a recording: a packet (payload) or a gap (milliseconds).
struct Record {
    bool gap = false;
    quint32 milliseconds = 0;
    QByteArrayView payload;
};

// Walks the records after the magic; stops quietly at a record the file cuts off.
class RecordReader {
public:
    // Keeps a reference, and the payloads handed out are views into the same bytes, so the array
    // must outlive both the reader and its records.
    explicit RecordReader(const QByteArray &bytes)
        : m_bytes(bytes)
    {}

    // The position moves only past a complete record. Lengths are compared with the bytes left
    // before anything beyond the prefix is read.
    bool next(Record *record)
    {
        const qint64 left = m_bytes.size() - m_position;
        if (left < 2)
            return false;
        const auto *at = reinterpret_cast<const uchar *>(m_bytes.constData() + m_position);
        const quint16 length = qFromLittleEndian<quint16>(at);
        if (length == RecorderFile::kGapMarker) {
            if (left < 6)
                return false;
            *record = Record{true, qFromLittleEndian<quint32>(at + 2), {}};
            m_position += 6;
            return true;
        }
        if (left < 2 + qint64(length))
            return false;
        *record = Record{false, 0, QByteArrayView(m_bytes.constData() + m_position + 2, length)};
        m_position += 2 + length;
        return true;
    }

private:
    const QByteArray &m_bytes;
    qint64 m_position = RecorderFile::kMagicSize;
};

// The gaps a recording may hold: together no longer than its session lasted. Both passes over the records ask it
// afresh, so they leave out the same gaps.
class GapBudget {
public:
    explicit GapBudget(std::optional<qint64> limitMs)
        : m_limit(limitMs)
    {}

    // False for a gap that does not fit what is left: it is damage.
    bool take(quint32 milliseconds)
    {
        // A refused gap uses up nothing, so a later, shorter one may still fit. With a limit of
        // 5000, gaps of 3000, 2500 and 2000 are taken, refused and taken. Without a limit every
        // gap is taken.
        if (m_limit && m_used + qint64(milliseconds) > *m_limit) {
            ++m_refused;
            return false;
        }
        m_used += milliseconds;
        return true;
    }
    int refused() const { return m_refused; }

private:
    std::optional<qint64> m_limit;
    qint64 m_used = 0;
    int m_refused = 0;
};

SpeakerAudioError tooLong()
{
    return SpeakerAudioError(SpeakerAudioError::tooLongForWAV, QStringLiteral("录音太长，无法转换为 WAV 文件"));
}

void makeParentFolder(const QString &destination)
{
    QString error;
    if (!FileUtil::makePrivateDirectory(QFileInfo(destination).absolutePath(), &error))
        throw SpeakerFileError(error);
}

void writeAll(QSaveFile &out, const char *data, qint64 size)
{
    if (out.write(data, size) != size)
        throw SpeakerFileError(out.errorString());
}

} // namespace

// Builds the 44-byte header for PCM. The RIFF size counts what follows its own field, so one
// decoded frame of 640 bytes gives 676 there and 640 in the data field.
QByteArray speakerWAVHeader(quint32 dataBytes)
{
    QByteArray header(44, Qt::Uninitialized);
    char *p = header.data();
    auto put32 = [&](int offset, quint32 value) { qToLittleEndian(value, p + offset); };
    auto put16 = [&](int offset, quint16 value) { qToLittleEndian(value, p + offset); };
    std::memcpy(p, "RIFF", 4);
    put32(4, dataBytes + 36);
    std::memcpy(p + 8, "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);
    put16(22, 1);
    put32(24, kSampleRate);
    // Bytes per second: 16000 samples of 2 bytes, 32000 for one channel.
    put32(28, kSampleRate * 2);
    put16(32, 2);
    put16(34, 16);
    std::memcpy(p + 36, "data", 4);
    put32(40, dataBytes);
    return header;
}

void writeWAVFile(const QByteArray &pcm, const QString &destination)
{
    // Checked before the size is narrowed to 32 bits below, where a larger one would wrap.
    if (quint64(pcm.size()) > kMaxWAVDataBytes)
        throw tooLong();
    makeParentFolder(destination);
    QString error;
    if (!FileUtil::writeAtomically(destination, speakerWAVHeader(quint32(pcm.size())) + pcm, &error))
        throw SpeakerFileError(error);
}

void decodeSpeakerRecording(const QString &source, const QString &destination, std::optional<qint64> sessionLengthMs)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        throw SpeakerFileError(in.errorString());
    const QByteArray bytes = in.readAll();
    if (in.error() != QFileDevice::NoError)
        throw SpeakerFileError(in.errorString());
    in.close();
    // A file holding the magic and nothing after it is turned away here too, so an empty recording
    // gives an error and not an empty WAV file.
    if (bytes.size() <= RecorderFile::kMagicSize || !bytes.startsWith(RecorderFile::kMagic))
        throw SpeakerAudioError(SpeakerAudioError::unrecognizedHeader, QStringLiteral("录音文件头不识别"));

    // The size goes into the header first, so the samples are counted before anything is decoded or allocated.
    quint64 dataBytes = 0;
    {
        RecordReader reader(bytes);
        GapBudget gaps(sessionLengthMs);
        Record record;
        while (reader.next(&record)) {
            if (record.gap) {
                // One millisecond is 16 samples or 32 bytes, so a gap of 1500 ms adds 48000 bytes.
                if (gaps.take(record.milliseconds))
                    dataBytes += quint64(record.milliseconds) * (kSampleRate / 1000) * 2;
            } else if (record.payload.size() % kFrameBytes == 0) {
                // A payload may hold several frames: 120 bytes are 2 frames and add 1280 bytes.
                dataBytes += quint64(record.payload.size() / kFrameBytes) * kFrameSamples * 2;
            }
            // Tested after each record, so the total cannot creep up to a 64-bit overflow, and the
            // cast to quint32 for the header loses nothing.
            if (dataBytes > kMaxWAVDataBytes)
                throw tooLong();
        }
    }

    // The library and the decoder are obtained before the destination is touched, so a missing
    // library creates neither folder nor file.
    const OpusLibrary *opus = OpusLibrary::get();
    if (!opus)
        throw SpeakerAudioError(SpeakerAudioError::decoderCreationFailed,
                                QStringLiteral("opus 解码器创建失败：") +
                                    MissingLibrary::message(QStringLiteral("解码库"), QLatin1String(OpusLibrary::kSoname),
                                                            QLatin1String(OpusLibrary::kPackage)));
    int status = OPUS_OK;
    // One decoder serves the whole recording, since Opus carries state from frame to frame; the
    // packets must reach it in file order.
    std::unique_ptr<OpusDecoder, DecoderDeleter> decoder(opus->opus_decoder_create(kSampleRate, 1, &status));
    if (!decoder || status != OPUS_OK)
        throw SpeakerAudioError(SpeakerAudioError::decoderCreationFailed,
                                QStringLiteral("opus 解码器创建失败 ") + QString::number(status));

    makeParentFolder(destination);
    QSaveFile out(destination);
    if (!out.open(QIODevice::WriteOnly))
        throw SpeakerFileError(out.errorString());
    const QByteArray header = speakerWAVHeader(quint32(dataBytes));
    writeAll(out, header.constData(), header.size());

    const QByteArray silence(kSilenceChunk, '\0');
    std::array<opus_int16, kFrameSamples> samples{};
    const std::array<opus_int16, kFrameSamples> silentFrame{};
    RecordReader reader(bytes);
    // A fresh budget with the same limit sees the gaps in the same order as the counting pass and
    // so refuses the same ones.
    GapBudget gaps(sessionLengthMs);
    Record record;
    while (reader.next(&record)) {
        if (record.gap) {
            if (!gaps.take(record.milliseconds))
                continue;
            // Counted in bytes and in 64 bits, as the longest gap a record can state exceeds 32
            // bits here. A gap of 3000 ms is 96000 bytes, written as 65536 and then 30464.
            qint64 left = qint64(record.milliseconds) * (kSampleRate / 1000) * 2;
            while (left > 0) {
                const qint64 chunk = std::min(left, kSilenceChunk);
                writeAll(out, silence.constData(), chunk);
                left -= chunk;
            }
            continue;
        }
        // A payload that is not a whole number of frames is left out entirely, without silence in
        // its place, just as the counting pass left it out.
        if (record.payload.size() % kFrameBytes != 0)
            continue;
        for (qsizetype offset = 0; offset < record.payload.size(); offset += kFrameBytes) {
            const auto *frame = reinterpret_cast<const unsigned char *>(record.payload.data() + offset);
            // Opus returns the number of samples decoded, or a negative code on failure; both a
            // failure and a short frame fall back to silence below. This keeps each frame at the
            // 640 bytes already counted for it.
            const int decoded = opus->opus_decode(decoder.get(), frame, kFrameBytes, samples.data(), kFrameSamples, 0);
            // Anything but a whole frame keeps its 20 ms as silence, so what follows stays in time.
            const auto &frameSamples = decoded == kFrameSamples ? samples : silentFrame;
            QByteArray little(kFrameSamples * 2, Qt::Uninitialized);
            for (int i = 0; i < kFrameSamples; ++i)
                qToLittleEndian(frameSamples[size_t(i)], little.data() + 2 * i);
            writeAll(out, little.constData(), little.size());
        }
    }
    // Only now does the finished file take the destination's name; leaving the function earlier
    // discards what was written.
    if (!out.commit())
        throw SpeakerFileError(out.errorString());
    // Reported from the second pass alone, so each refused gap is counted once. Refused gaps do
    // not make the conversion fail.
    if (gaps.refused() > 0)
        Log::line(QStringLiteral("[Speaker] %@: %@ 个间隔记录比整段录音还长, 视为损坏, 未转换为静音"),
                  {QFileInfo(source).fileName(), QString::number(gaps.refused())});
}
