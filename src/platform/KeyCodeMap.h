#pragma once

#include <QtGlobal>

#include <optional>

// The product names keys by Mac virtual key codes (kVK_*). On Linux the keys of a chord are matched by physical
// position: Mac key code <-> evdev code (an X11 keycode is the evdev code + 8). Modifiers map by role:
// Command <-> Super (Meta), Option <-> Alt (right Option <-> right Alt/AltGr), Control <-> Ctrl, Shift <-> Shift.
// fn (63) has no PC counterpart.
namespace KeyCodeMap {

std::optional<int> evdevFromMac(quint16 macKeyCode);
std::optional<quint16> macFromEvdev(int evdevCode);

inline int x11KeycodeFromEvdev(int evdevCode) { return evdevCode + 8; }
inline int evdevFromX11Keycode(int x11Keycode) { return x11Keycode - 8; }

} // namespace KeyCodeMap
