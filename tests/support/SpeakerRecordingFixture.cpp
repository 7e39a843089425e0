/*
 * Synthesises a sine tone, encodes it into Opus frames of one fixed size and lays out records as a
 * recording file's bytes. Builder appends in call order and checks nothing, so malformed files can
 * be composed too.
 */
#include "SpeakerRecordingFixture.h"

#include <QtEndian>

#include <opus.h>

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace SpeakerRecordingFixture {

QVector<qint16> tone(int frameCount, double frequency, double amplitude)
{
    QVector<qint16> pcm(frameCount * kFrameSamples);
    // At 16000 samples per second, 440 Hz repeats about every 36 samples. The amplitude must not
    // exceed 32767, or the value no longer fits a qint16.
    for (qsizetype i = 0; i < pcm.size(); ++i)
        pcm[i] = qint16(amplitude * std::sin(2 * std::numbers::pi * frequency * double(i) / 16000.0));
    return pcm;
}

QList<QByteArray> encodeFrames(const QVector<qint16> &pcm)
{
    int status = OPUS_OK;
    OpusEncoder *encoder = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &status);
    if (!encoder || status != OPUS_OK)
        throw std::runtime_error("opus encoder");
    opus_encoder_ctl(encoder, OPUS_SET_BITRATE(24000));
    // Without variable bitrate the frame size is fixed: 24000 bit/s × 0.02 s / 8 = 60 bytes, which
    // the loop checks.
    opus_encoder_ctl(encoder, OPUS_SET_VBR(0));
    QList<QByteArray> frames;
    // Samples after the last whole frame are left out.
    for (qsizetype at = 0; at + kFrameSamples <= pcm.size(); at += kFrameSamples) {
        unsigned char out[4000];
        const int size = opus_encode(encoder, pcm.constData() + at, kFrameSamples, out, sizeof out);
        if (size != kFrameBytes) {
            opus_encoder_destroy(encoder);
            throw std::runtime_error("opus frame is not 60 bytes");
        }
        frames.append(QByteArray(reinterpret_cast<const char *>(out), size));
    }
    opus_encoder_destroy(encoder);
    return frames;
}

Builder &Builder::magic()
{
    m_bytes.append("QLOP0001");
    return *this;
}

Builder &Builder::packet(const QByteArray &payload)
{
    char length[2];
    qToLittleEndian(quint16(payload.size()), length);
    m_bytes.append(length, 2).append(payload);
    return *this;
}

Builder &Builder::gap(quint32 milliseconds)
{
    // 0xFFFF stands where a packet has its length, which marks the record as a gap; 1000 ms
    // becomes FF FF E8 03 00 00.
    char record[6];
    qToLittleEndian(quint16(0xFFFF), record);
    qToLittleEndian(milliseconds, record + 2);
    m_bytes.append(record, 6);
    return *this;
}

Builder &Builder::raw(const QByteArray &bytes)
{
    m_bytes.append(bytes);
    return *this;
}

} // namespace SpeakerRecordingFixture
