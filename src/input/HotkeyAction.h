#pragma once

#include "input/DictationMode.h"
#include "input/SwitchDirection.h"

// What a fired chord does: start or stop a take of a mode, step the switch ring, or undo the last insertion.
struct HotkeyAction {
    enum class Kind { mode, switchRing, undoInjection };

    Kind kind = Kind::undoInjection;
    DictationMode dictationMode = DictationMode::dictation;
    SwitchDirection direction = SwitchDirection::next;

    static HotkeyAction mode(DictationMode m) { return {Kind::mode, m, SwitchDirection::next}; }
    static HotkeyAction switchRing(SwitchDirection d) { return {Kind::switchRing, DictationMode::dictation, d}; }
    static HotkeyAction undoInjection() { return {}; }

    bool operator==(const HotkeyAction &) const = default;
};
