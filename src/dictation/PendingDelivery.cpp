/*
 * Packs raw PCM chunks into one WAV byte array: a 44-byte header followed by the samples. The
 * little-endian helpers write the header's numbers, because the format fixes that byte order
 * whatever the machine uses.
 */
#include "dictation/PendingDelivery.h"

#include <QtEndian>

namespace {

void appendLE32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

void appendLE16(QByteArray &out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

} // namespace

std::optional<QByteArray> makeWAV(const QList<QByteArray> &chunks, quint32 sampleRate)
{
    qsizetype size = 0;
    for (const QByteArray &chunk : chunks)
        size += chunk.size();
    // Checks the total, not the number of chunks, so a list of empty chunks gives no file either.
    if (size == 0)
        return std::nullopt;

    const auto n = quint32(size);
    QByteArray wav;
    wav.reserve(44 + size);
    wav.append("RIFF", 4);
    // The RIFF size leaves out its own 8 leading bytes: 44 - 8 = 36 header bytes plus the samples.
    // For 32000 bytes of PCM it is 32036, in a file of 32044 bytes.
    appendLE32(wav, n + 36);
    wav.append("WAVE", 4);
    wav.append("fmt ", 4);
    appendLE32(wav, 16);
    appendLE16(wav, 1); // PCM
    appendLE16(wav, 1); // mono
    appendLE32(wav, sampleRate);
    // Bytes per second: one channel of 2-byte samples, so 16000 Hz gives 32000. The next two
    // fields, 2 bytes per frame and 16 bits per sample, must agree with it.
    appendLE32(wav, sampleRate * 2);
    appendLE16(wav, 2);
    appendLE16(wav, 16);
    wav.append("data", 4);
    appendLE32(wav, n);
    for (const QByteArray &chunk : chunks)
        wav.append(chunk);
    return wav;
}
