#pragma once

#include "input/HotkeyAction.h"

#include <QList>
#include <QString>

#include <optional>

// A shortcut setting; its chord text is stored under "hotkey.chord." + the raw value.
enum class HotkeySlot { dictation, translation, command, switchNext, undo };

QString toString(HotkeySlot slot);
std::optional<HotkeySlot> hotkeySlotFromString(const QString &text);

namespace HotkeySlots {
// The slots that can be bound to the keyboard, in binding order: dictation, command, switchNext, undo (translation is
// never bound, though the settings keep a text for it).
const QList<HotkeySlot> &allCases();
QString settingsKey(HotkeySlot slot);
HotkeyAction action(HotkeySlot slot);
} // namespace HotkeySlots
