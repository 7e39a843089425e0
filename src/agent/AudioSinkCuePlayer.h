#pragma once

#include "agent/CuePlayer.h"

#include <QAudioFormat>
#include <QBuffer>
#include <QByteArray>

#include <memory>

class QAudioSink;

// A cue played through the default audio output. Without an output device it stays silent and reports nothing.
class AudioSinkCuePlayer final : public CuePlayer {
public:
    // A player for a complete 16-bit PCM WAV file; null when the data is no such file.
    static std::unique_ptr<CuePlayer> fromWav(const QByteArray &wav);
    ~AudioSinkCuePlayer() override;

    void setVolume(double volume) override;
    void stop() override;
    void rewindAndPlay() override;

private:
    AudioSinkCuePlayer(const QAudioFormat &format, QByteArray samples);
    bool ensureSink();

    QAudioFormat m_format;
    QByteArray m_samples;
    QBuffer m_buffer;
    std::unique_ptr<QAudioSink> m_sink;
    double m_volume = 1.0;
};
