#pragma once

#include "platform/Hotkey.h"

#include <QtGlobal>

#include <chrono>
#include <optional>
#include <set>
#include <utility>

// The X server's key events in the product's key model, for every connection of ours that hears the keyboard.
namespace X11KeyCodes {

// The physical key of each chord modifier, as a Mac key code (the keys map to PC keys by position: Command is Super,
// Option is Alt or AltGr, Control is Ctrl). fn has no PC key.
inline constexpr std::pair<Hotkey, quint16> kModifierKeys[] = {
    {Hotkey::rightCommand, 54}, {Hotkey::rightOption, 61}, {Hotkey::rightControl, 62}, {Hotkey::rightShift, 60},
    {Hotkey::leftCommand, 55},  {Hotkey::leftOption, 58},  {Hotkey::leftControl, 59},  {Hotkey::leftShift, 56},
};

// The X keycode of a Mac key code; 0 when the key has no X counterpart.
int keycodeOf(quint16 macKey);
// The Mac key code of an X keycode; GlobalKeyEvent::noMacKey when it has none.
quint16 macKeyOf(int keycode);
// Whether the keycode is the physical key of a chord modifier.
bool isChordModifier(int keycode);
// The chord modifiers among the keys held.
HotkeySet chordModifiersHeld(const std::set<int> &down);

// The X server stamps its events with a millisecond clock of its own, which Linux's servers (Xorg, Xvfb, Xwayland)
// read from CLOCK_MONOTONIC, the steady clock of this process too. The stamp's moment on that clock, when it is one
// of the last minute's; none where the server's clock is another (a remote server).
std::optional<std::chrono::steady_clock::time_point> steadyMoment(unsigned long serverTime);

} // namespace X11KeyCodes
