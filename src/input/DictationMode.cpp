/*
 * Maps each dictation mode to a fixed text and back. Reading compares against toString, so both
 * directions share one set of texts; matching is case-sensitive and other text gives none.
 */
#include "input/DictationMode.h"

QString toString(DictationMode mode)
{
    switch (mode) {
    case DictationMode::dictation:
        return QStringLiteral("dictation");
    case DictationMode::translation:
        return QStringLiteral("translation");
    case DictationMode::command:
        return QStringLiteral("command");
    }
    return {};
}

std::optional<DictationMode> dictationModeFromString(const QString &text)
{
    for (auto mode : {DictationMode::dictation, DictationMode::translation, DictationMode::command})
        if (toString(mode) == text)
            return mode;
    return std::nullopt;
}
