#pragma once

#include "platform/CuePlayer.h"

#include <QByteArray>
#include <QList>

#include <functional>
#include <map>
#include <memory>

class Settings;

// The assistant's four cue sounds: the wake sound resource and three two-note chimes synthesised once, with their
// players made at the first cue that plays (a player opens the sound system, which the start need not wait for).
// Main thread.
class AgentWakeSound {
public:
    enum class Cue { listening, working, done, attention };

    // A player for a complete WAV file; null when none can be made.
    using PlayerFactory = std::function<std::unique_ptr<CuePlayer>(const QByteArray &wav)>;

    explicit AgentWakeSound(Settings &settings, PlayerFactory makePlayer = {});
    ~AgentWakeSound();

    // Stops every cue and plays this one from its start, unless "agent.soundEnabled" is the bool false.
    void play(Cue cue);

    // A mono 24 kHz 16-bit WAV file: each note in turn, each rising from and falling to silence.
    static QByteArray synthesizeChime(const QList<double> &notes, double noteLength, double amplitude);
    // The wake sound resource; empty when it is missing.
    static QByteArray wakeSound();

private:
    void makePlayers();

    Settings &m_settings;
    PlayerFactory m_makePlayer;
    bool m_made = false;
    std::map<Cue, std::unique_ptr<CuePlayer>> m_players;
};
