#pragma once

#include "platform/GlobalKeyboardSource.h"

#include <functional>

// Every key and modifier event of the desktop session, heard on a thread of the watcher's own, so that a key is known
// when it goes down however busy the main thread is. It only observes: it swallows nothing, holds no grab, and a grab
// (ours or another program's) hides no key from it. Events come as the global keyboard source gives them (keys by
// physical position as Mac key codes, the chord modifiers held after the event, the key's moment), the product's own
// synthesised keys included. It costs nothing while no key is touched: its thread sleeps until the server sends.
class KeyboardWatcher {
public:
    // Called on the watcher's thread, one event at a time. It must never wait for the main thread.
    using Handler = std::function<void(const GlobalKeyEvent &event)>;

    virtual ~KeyboardWatcher() = default;

    // False, with the reason logged, where the session gives no global key events. Main thread.
    virtual bool start(Handler handler) = 0;
    // No handler call runs or follows once it returns. Main thread; harmless when not started.
    virtual void stop() = 0;
};
