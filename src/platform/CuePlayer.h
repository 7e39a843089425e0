#pragma once

// Plays one short sound that was prepared in advance.
class CuePlayer {
public:
    virtual ~CuePlayer() = default;
    virtual void setVolume(double volume) = 0;
    virtual void stop() = 0;
    // Plays from the beginning, also when the sound is still playing.
    virtual void rewindAndPlay() = 0;
};
