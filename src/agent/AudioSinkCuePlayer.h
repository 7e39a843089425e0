#pragma once

#include "platform/CuePlayer.h"

#include <QByteArray>

#include <memory>

class PluginModule;
class SoundCue;

// A cue played through the default audio output by the media module's player (Qt Multimedia, loaded with the first
// call of the first player), which lives on the sound thread (SoundThread): every call is posted to it, so that a cue
// never holds the main thread. Without an output device, or without the module, it stays silent and reports nothing.
class AudioSinkCuePlayer final : public CuePlayer {
public:
    // A player for a complete 16-bit PCM WAV file; null when the data is no such file.
    static std::unique_ptr<CuePlayer> fromWav(const QByteArray &wav);
    // The same over another media module than the one beside the executable (tests); media outlives the player.
    static std::unique_ptr<CuePlayer> fromWav(const QByteArray &wav, PluginModule &media);
    ~AudioSinkCuePlayer() override;

    void setVolume(double volume) override;
    void stop() override;
    void rewindAndPlay() override;

private:
    AudioSinkCuePlayer(PluginModule &media, int sampleRate, int channels, const QByteArray &samples);

    SoundCue *m_side; // lives on the sound thread, deleted there
};
