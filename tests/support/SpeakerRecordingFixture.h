#pragma once

#include <QByteArray>
#include <QList>
#include <QVector>

// Speaker recordings made the way the microphone makes them: 16 kHz mono PCM through the Opus encoder in 20 ms
// frames at a constant 24 kbit/s, so every frame is 60 bytes, laid out as a ".qlop" recording file.
namespace SpeakerRecordingFixture {

inline constexpr int kFrameBytes = 60;
inline constexpr int kFrameSamples = 320;

// A tone of frameCount × 20 ms.
QVector<qint16> tone(int frameCount, double frequency = 440.0, double amplitude = 8000.0);
// The 60-byte Opus frames of pcm (its length a multiple of 320 samples).
QList<QByteArray> encodeFrames(const QVector<qint16> &pcm);

// Builds a recording file's bytes record by record.
class Builder {
public:
    Builder &magic();
    Builder &packet(const QByteArray &payload);
    Builder &gap(quint32 milliseconds);
    Builder &raw(const QByteArray &bytes);
    const QByteArray &bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

} // namespace SpeakerRecordingFixture
