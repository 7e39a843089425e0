#pragma once

#include "platform/KeyboardWatcher.h"

#include <atomic>
#include <set>
#include <thread>

struct _XDisplay;

// The X session's keyboard heard on a thread of its own, through a connection of its own: XInput2 raw events of the
// master devices, which every key press and release gives, also while a grab (ours or another program's) holds the
// key. The thread sleeps in poll() on the connection's socket and on a pipe that stop() writes to, so it wakes only
// when a key is touched or the keyboard mapping changes.
class X11KeyboardWatcher final : public KeyboardWatcher {
public:
    X11KeyboardWatcher() = default;
    ~X11KeyboardWatcher() override;
    X11KeyboardWatcher(const X11KeyboardWatcher &) = delete;
    X11KeyboardWatcher &operator=(const X11KeyboardWatcher &) = delete;

    bool start(Handler handler) override;
    void stop() override;

private:
    void run();
    void handleKey(int keycode, unsigned long time, bool pressed);
    void readModifierMapping();

    _XDisplay *m_display = nullptr;
    int m_xiOpcode = 0;
    // stop() writes to the second, the thread polls the first.
    int m_wake[2] = {-1, -1};
    Handler m_handler;
    std::thread m_thread;

    // The watcher's thread only: the keycodes of the modifier mapping (Caps Lock, Num Lock and AltGr included), the
    // keys held and the chord modifiers among them.
    std::set<int> m_modifierKeycodes;
    std::set<int> m_down;
    HotkeySet m_mods;
};
