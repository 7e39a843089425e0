#pragma once

#include "platform/KeyboardMapping.h"
#include "platform/linux/X11Connection.h"

// The X server's keyboard mapping, read afresh at each question so that a layout switched since the last one
// counts: Mac key code -> evdev code -> X keycode -> the keysym of the active group's first level -> its character.
// Without an X session every key types nothing.
class X11KeyboardMapping final : public KeyboardMapping {
public:
    std::optional<QString> typedText(quint16 macKeyCode) const override;

    // The character of a keysym: Latin-1 and Unicode keysyms, keypad digits and operators; none for the others
    // (function keys, dead keys, legacy non-Latin keysyms).
    static std::optional<QString> keysymText(unsigned long keysym);

private:
    X11Connection m_x;
};
