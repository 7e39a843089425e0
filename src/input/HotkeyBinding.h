#pragma once

#include "input/HotkeyAction.h"
#include "input/KeyChord.h"

#include <QList>

class Settings;
enum class HotkeySlot;

// One active binding: the chord that the keyboard tap matches and what it does.
struct HotkeyBinding {
    KeyChord chord;
    HotkeyAction action;

    bool operator==(const HotkeyBinding &) const = default;

    // The bindings of the bindable slots in slot order, read afresh from the settings. A slot with a missing or
    // invalid text is skipped, and so is one whose chord an earlier slot already holds (the earlier slot wins).
    static QList<HotkeyBinding> fromSettings(const Settings &settings);
    // The stored chord of a slot; none for translation and for a missing or invalid text.
    static std::optional<KeyChord> storedChord(const Settings &settings, HotkeySlot slot);
};
