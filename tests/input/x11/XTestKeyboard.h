#pragma once

#include <set>

struct _XDisplay;

// Types keys on the X server through XTest, from a connection of its own (as the user's keyboard would).
class XTestKeyboard {
public:
    XTestKeyboard();
    ~XTestKeyboard();
    XTestKeyboard(const XTestKeyboard &) = delete;
    XTestKeyboard &operator=(const XTestKeyboard &) = delete;

    bool isOpen() const { return m_display != nullptr; }
    // evdev: the physical key (the X keycode is 8 more). Returns once the server has the event.
    void key(int evdev, bool pressed);
    // Releases every key still held, so that a failed test leaves no key down for the next one.
    void releaseAll();
    // Another client holds the whole keyboard (found by trying to take it).
    bool keyboardGrabbedElsewhere();
    // Exchanges two rows of the server's modifier mapping (0 Shift ... 7 Mod5), as a keyboard layout change can;
    // doing it again restores them. False when the server refuses.
    bool swapModifierRows(int a, int b);
    // Core modifier masks for grabKey: any modifiers, and Mod4 (where the server keeps Super).
    static constexpr unsigned anyModifier = 1u << 15;
    static constexpr unsigned superMask = 1u << 6;

    // Grabs the key with the modifiers for this connection, as another application's shortcut would.
    void grabKey(int evdev, unsigned modifiers = anyModifier);
    // Holds the whole keyboard for this connection, as another application's open popup menu would.
    bool grabKeyboard();
    void ungrabKeyboard();

private:
    _XDisplay *m_display = nullptr;
    std::set<int> m_held;
};
