#pragma once

#include "input/HotkeySlot.h"

#include <QList>
#include <QString>

#include <optional>

class Settings;

// What the keyboard shortcuts card decides from the stored chords, without widgets. A slot has a chord when its
// stored text parses; empty, garbled or modifier-less text is no chord. Only the bindable slots count (translation's
// stored text never does).
namespace KeyboardShortcutRules {

bool hasChord(const Settings &settings, HotkeySlot slot);

// The bindable slots, in binding order, that have a chord or were added (pending).
QList<HotkeySlot> visibleSlots(const Settings &settings, const QList<HotkeySlot> &pending);
// The bindable slots that have neither.
QList<HotkeySlot> addableSlots(const Settings &settings, const QList<HotkeySlot> &pending);

// The first two slots, in binding order, whose chords are the same (compared in canonical form), named as the
// hotkey monitor treats them: the later one does not take effect.
std::optional<QString> conflictMessage(const Settings &settings);

// Why the stored chords cannot work right now, once some chord exists: secure input first, then a keyboard monitor
// that is not installed.
std::optional<QString> hotkeyWarning(const Settings &settings, bool secureInputEnabled, bool monitorInstalled);

} // namespace KeyboardShortcutRules
