#pragma once

#include "platform/CuePlayer.h"

#include <QByteArray>

#include <memory>

// A cue played through the default audio output by the media module's player (Qt Multimedia, loaded with the first
// player). Without an output device, or without the module, it stays silent and reports nothing.
class AudioSinkCuePlayer final : public CuePlayer {
public:
    // A player for a complete 16-bit PCM WAV file; null when the data is no such file.
    static std::unique_ptr<CuePlayer> fromWav(const QByteArray &wav);
    ~AudioSinkCuePlayer() override;

    void setVolume(double volume) override;
    void stop() override;
    void rewindAndPlay() override;

private:
    AudioSinkCuePlayer(int sampleRate, int channels, const QByteArray &samples);

    std::unique_ptr<CuePlayer> m_cue; // the module's; none without the module
};
