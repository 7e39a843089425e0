#pragma once

#include <QString>

#include <optional>

// The kind of take a chord or device key starts.
enum class DictationMode { dictation, translation, command };

QString toString(DictationMode mode);
std::optional<DictationMode> dictationModeFromString(const QString &text);
