#pragma once

#include "platform/KeyboardWatcher.h"

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

struct _XDisplay;

// The X session's keyboard, read once: XInput2 raw events of the master devices, which every key press and release
// gives, also while a grab (ours or another program's) holds the key, heard on a thread of its own through a
// connection of its own. Every listener gets its keys from here, so that each sees the same keys in the same order:
// the global keyboard source's answers (raw keys, which it answers its grabs by, on a thread of the source's own) and
// the one that opens the microphone ahead (key events, on this thread, however busy the main thread is). The thread
// sleeps in poll() on the connection's socket and on a pipe that wakes it, so it wakes only when a key is touched, the
// keyboard mapping changes or a listener comes.
//
// It listens from open() on, which the start does before the tray icon shows: the key events heard before the first
// handler comes are kept and handed to it first, so that a chord pressed as the icon appears is heard by a listener
// made later.
class X11KeyboardWatcher final : public KeyboardWatcher {
public:
    // One key as the server reported it: the X keycode, the server's time stamp, and whether it went down.
    struct RawKey {
        int keycode = 0;
        unsigned long time = 0;
        bool pressed = false;
    };
    // What is kept for the first handler, at most.
    static constexpr size_t kBacklog = 256;

    X11KeyboardWatcher() = default;
    ~X11KeyboardWatcher() override;
    X11KeyboardWatcher(const X11KeyboardWatcher &) = delete;
    X11KeyboardWatcher &operator=(const X11KeyboardWatcher &) = delete;

    // Connects and starts the thread; true when it is running (also when it was already). False, with the reason
    // logged, where the session gives no global key events. Main thread.
    bool open();
    // Ends the thread and closes the connection. Main thread.
    void close();
    // Whether keys still come: open, and the connection not lost.
    bool streaming() const { return m_streaming; }

    // The raw keys' listener: from now on every raw key is kept for it, and arrived runs on the watcher's thread once
    // keys wait to be taken, and once more when the stream ends; it must return at once (it wakes the listener's own
    // thread). An empty function: none. Main thread.
    void setRawListener(std::function<void()> arrived);
    // The raw keys kept since the last call, oldest first. Any thread.
    std::vector<RawKey> takeRawKeys();

    // Opens the stream when needed and hands its key events to handler from now on, the ones kept before the first
    // handler first.
    bool start(Handler handler) override;
    void stop() override;

private:
    void run();
    void handleKey(int keycode, unsigned long time, bool pressed);
    void deliverLocked(const GlobalKeyEvent &event);
    void readModifierMapping();
    void wake();

    _XDisplay *m_display = nullptr;
    int m_xiOpcode = 0;
    // wake() writes to the second, the thread polls the first.
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    std::atomic<bool> m_quit{false};
    std::atomic<bool> m_streaming{false};

    // Guards the handler and the kept events; a handler call runs under it, so that none runs once stop() has
    // returned (and it may take its time: it opens the microphone).
    std::mutex m_handlerLock;
    Handler m_handler;
    bool m_handed = false; // a handler came: nothing is kept any more
    std::deque<GlobalKeyEvent> m_backlog;
    // Guards the raw keys and their listener, which the main thread takes them from.
    std::mutex m_rawLock;
    std::function<void()> m_rawArrived;
    std::vector<RawKey> m_raw;

    // The watcher's thread only: the keycodes of the modifier mapping (Caps Lock, Num Lock and AltGr included), the
    // keys held and the chord modifiers among them.
    std::set<int> m_modifierKeycodes;
    std::set<int> m_down;
    HotkeySet m_mods;
};
