#pragma once

#include "input/HotkeyAction.h"
#include "platform/KeyChord.h"

// One active binding: the chord that the keyboard tap matches and what it does.
struct HotkeyBinding {
    KeyChord chord;
    HotkeyAction action;

    bool operator==(const HotkeyBinding &) const = default;
};
