/*
 * Gives the base mode its fixed refusal to arm, which leaves the phase at off, and turns a phase
 * into its name, with an empty string for a value outside the enum.
 */
#include "speech/SpeakerMode.h"

std::optional<QString> SpeakerMode::arm()
{
    return QStringLiteral("演讲模式暂不可用");
}

QString toString(SpeakerMode::Phase phase)
{
    switch (phase) {
    case SpeakerMode::Phase::off:
        return QStringLiteral("off");
    case SpeakerMode::Phase::armed:
        return QStringLiteral("armed");
    case SpeakerMode::Phase::recording:
        return QStringLiteral("recording");
    case SpeakerMode::Phase::paused:
        return QStringLiteral("paused");
    case SpeakerMode::Phase::finishing:
        return QStringLiteral("finishing");
    }
    return {};
}

#include "moc_SpeakerMode.cpp"
