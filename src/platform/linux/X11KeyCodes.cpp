/*
 * Translates between X keycodes and Mac key codes by way of evdev codes, finds chord modifiers
 * through that same translation, and places server timestamps on this process's steady clock.
 */
#include "platform/linux/X11KeyCodes.h"

#include "platform/GlobalKeyboardSource.h"
#include "platform/KeyCodeMap.h"

#include <algorithm>

namespace X11KeyCodes {

int keycodeOf(quint16 macKey)
{
    const auto evdev = KeyCodeMap::evdevFromMac(macKey);
    return evdev ? KeyCodeMap::x11KeycodeFromEvdev(*evdev) : 0;
}

quint16 macKeyOf(int keycode)
{
    return KeyCodeMap::macFromEvdev(KeyCodeMap::evdevFromX11Keycode(keycode)).value_or(GlobalKeyEvent::noMacKey);
}

bool isChordModifier(int keycode)
{
    return std::any_of(std::begin(kModifierKeys), std::end(kModifierKeys),
                       [keycode](const auto &entry) { return keycodeOf(entry.second) == keycode; });
}

HotkeySet chordModifiersHeld(const std::set<int> &down)
{
    HotkeySet mods;
    // Each side of a modifier is tested on its own, and held keys outside the table add nothing.
    for (const auto &[hotkey, macKey] : kModifierKeys)
        if (down.count(keycodeOf(macKey)))
            mods.insert(hotkey);
    return mods;
}

std::optional<std::chrono::steady_clock::time_point> steadyMoment(unsigned long serverTime)
{
    const auto now = std::chrono::steady_clock::now();
    const auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    // The server's clock is 32 bits wide and wraps: the difference is taken in its width.
    const quint32 ago = quint32(quint64(nowMs)) - quint32(serverTime);
    // The difference is unsigned, so a stamp even 1 ms ahead of now becomes 4294967295 and yields
    // none, as an old one does; across the wrap, now at 10 and a stamp of 4294967290 give 16 ms.
    if (ago > 60000)
        return std::nullopt;
    return now - std::chrono::milliseconds(ago);
}

} // namespace X11KeyCodes
