#include "agent/AgentWakeSound.h"

#include "agent/AudioSinkCuePlayer.h"
#include "support/Settings.h"

#include <QFile>
#include <QtEndian>

#include <cmath>
#include <numbers>

namespace {

constexpr int kSampleRate = 24000;
constexpr double kVolume = 0.6;

void appendU32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

void appendU16(QByteArray &out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

} // namespace

AgentWakeSound::AgentWakeSound(Settings &settings, PlayerFactory makePlayer)
    : m_settings(settings)
{
    if (!makePlayer)
        makePlayer = &AudioSinkCuePlayer::fromWav;
    const auto add = [&](Cue cue, const QByteArray &wav) {
        if (wav.isEmpty())
            return;
        if (std::unique_ptr<CuePlayer> player = makePlayer(wav)) {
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
    if (!m_settings.isOnUnlessFalse(QStringLiteral("agent.soundEnabled")))
        return;
    for (auto &[_, player] : m_players)
        player->stop();
    if (const auto it = m_players.find(cue); it != m_players.end())
        it->second->rewindAndPlay();
}

QByteArray AgentWakeSound::synthesizeChime(const QList<double> &notes, double noteLength, double amplitude)
{
    const qsizetype perNote = qsizetype(noteLength * kSampleRate);
    const quint32 dataSize = quint32(perNote * notes.size() * 2);
    QByteArray wav;
    wav.reserve(44 + dataSize);
    wav.append("RIFF");
    appendU32(wav, 36 + dataSize);
    wav.append("WAVEfmt ");
    appendU32(wav, 16);
    appendU16(wav, 1);
    appendU16(wav, 1);
    appendU32(wav, kSampleRate);
    appendU32(wav, kSampleRate * 2);
    appendU16(wav, 2);
    appendU16(wav, 16);
    wav.append("data");
    appendU32(wav, dataSize);
    for (const double frequency : notes) {
        for (qsizetype i = 0; i < perNote; ++i) {
            const double envelope = std::pow(std::sin(std::numbers::pi * double(i) / double(perNote)), 2);
            const double value =
                amplitude * std::sin(2 * std::numbers::pi * frequency * double(i) / kSampleRate) * envelope;
            appendU16(wav, quint16(qint16(value)));
        }
    }
    return wav;
}

QByteArray AgentWakeSound::wakeSound()
{
    QFile file(QStringLiteral(":/sounds/agent-wake.wav"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
