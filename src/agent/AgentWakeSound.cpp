/*
 * Plays short cues for the agent's states, one at a time. The players are built at the first cue
 * that is allowed to sound and kept by cue; one cue comes from a bundled recording, the others are
 * synthesized as WAV data in memory.
 */
#include "agent/AgentWakeSound.h"

#include "agent/AudioSinkCuePlayer.h"
#include "support/Settings.h"

#include <QDataStream>
#include <QFile>

#include <cmath>
#include <numbers>

namespace {

constexpr int kWakeSampleRate = 24000;
constexpr double kVolume = 0.6;

} // namespace

AgentWakeSound::AgentWakeSound(Settings &settings, PlayerFactory makePlayer)
    : m_settings(settings)
    , m_makePlayer(makePlayer ? std::move(makePlayer)
                              : PlayerFactory([](const QByteArray &wav) { return AudioSinkCuePlayer::fromWav(wav); }))
{}

void AgentWakeSound::makePlayers()
{
    // Set before any player exists, so a cue that couldn't be made stays silent and isn't tried
    // again.
    m_made = true;
    const auto add = [&](Cue cue, const QByteArray &wav) {
        if (wav.isEmpty())
            return;
        if (std::unique_ptr<CuePlayer> player = m_makePlayer(wav)) {
            player->setVolume(kVolume);
            m_players[cue] = std::move(player);
        }
    };
    add(Cue::listening, wakeSound());
    add(Cue::working, synthesizeChime({330, 440}, 0.1, 2000));
    add(Cue::done, synthesizeChime({880, 1174.66}, 0.14, 10000));
    add(Cue::attention, synthesizeChime({659.25, 587.33}, 0.1, 2000));
}

AgentWakeSound::~AgentWakeSound() = default;

void AgentWakeSound::play(Cue cue)
{
    // Read at every cue, so a changed setting counts from the next one.
    if (!m_settings.isOnUnlessFalse(QStringLiteral("agent.soundEnabled")))
        return;
    if (!m_made)
        makePlayers();
    // Stops whatever still sounds, so cues never overlap.
    for (auto &[_, player] : m_players)
        player->stop();
    if (const auto it = m_players.find(cue); it != m_players.end())
        it->second->rewindAndPlay();
}

QByteArray AgentWakeSound::synthesizeChime(const QList<double> &notes, double noteLength, double amplitude)
{
    // Samples per note: 0.1 s gives 2400, so two notes take 2400 * 2 * 2 = 9600 bytes of 16-bit
    // mono.
    const qsizetype perNote = qsizetype(noteLength * kWakeSampleRate);
    const quint32 dataSize = quint32(perNote * notes.size() * 2);
    QByteArray wav;
    wav.reserve(44 + dataSize);
    QDataStream out(&wav, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 header bytes minus 8 is 36.
    out << quint32(36 + dataSize);
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << quint16(1) << quint16(1) << quint32(kWakeSampleRate) << quint32(kWakeSampleRate * 2)
        << quint16(2) << quint16(16);
    out.writeRawData("data", 4);
    out << dataSize;
    for (const double frequency : notes) {
        for (qsizetype i = 0; i < perNote; ++i) {
            // Rises from 0 to 1 at mid-note and falls back towards 0, so notes join without a
            // click.
            const double envelope = std::pow(std::sin(std::numbers::pi * double(i) / double(perNote)), 2);
            const double value =
                amplitude * std::sin(2 * std::numbers::pi * frequency * double(i) / kWakeSampleRate) * envelope;
            out << qint16(value);
        }
    }
    return wav;
}

QByteArray AgentWakeSound::wakeSound()
{
    QFile file(QStringLiteral(":/sounds/agent-wake.wav"));
    // An unreadable resource gives an empty array, which makePlayers skips.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
