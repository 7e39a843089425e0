#pragma once

#include <set>

struct _XDisplay;

// Types keys on the X server as the user's physical keyboard would: through Xvfb's own keyboard device ("Xvfb
// keyboard"), not the XTest device the product types on, from a connection of its own. Also stands for other
// programs that grab keys.
class UserKeyboard {
public:
    UserKeyboard();
    ~UserKeyboard();
    UserKeyboard(const UserKeyboard &) = delete;
    UserKeyboard &operator=(const UserKeyboard &) = delete;

    // The server and its keyboard device were found.
    bool isOpen() const { return m_device != nullptr; }
    // evdev: the physical key (the X keycode is 8 more). Returns once the server has the event.
    void key(int evdev, bool pressed);
    // Releases every key still held, so that a failed test leaves no key down for the next one.
    void releaseAll();
    // The X keycodes that the XTest device (where synthesised keys come from) holds down.
    std::set<int> keysHeldByXTestDevice();
    // Another client holds the whole keyboard (found by trying to take it).
    bool keyboardGrabbedElsewhere();
    // Exchanges two rows of the server's modifier mapping (0 Shift ... 7 Mod5), as a keyboard layout change can;
    // doing it again restores them. False when the server refuses.
    bool swapModifierRows(int a, int b);
    // Core modifier masks for grabKey: any modifiers, and Mod4 (where the server keeps Super).
    static constexpr unsigned anyModifier = 1u << 15;
    static constexpr unsigned superMask = 1u << 6;

    // Grabs the key with the modifiers for this connection, as another application's shortcut would; ungrabKey gives
    // it back.
    void grabKey(int evdev, unsigned modifiers = anyModifier);
    void ungrabKey(int evdev, unsigned modifiers = anyModifier);
    // Another client holds a grab of the key with exactly these modifiers on the window, the root window when none is
    // given (found by trying to take it, and giving it back at once when that works).
    bool keyGrabbedElsewhere(int evdev, unsigned modifiers, unsigned long window = 0);
    // Holds the whole keyboard for this connection, as another application's open popup menu would.
    bool grabKeyboard();
    void ungrabKeyboard();

private:
    // An XDevice of the XInput extension.
    void *openDevice(const char *name);

    _XDisplay *m_display = nullptr;
    void *m_device = nullptr;
    void *m_xtestDevice = nullptr;
    std::set<int> m_held;
};
