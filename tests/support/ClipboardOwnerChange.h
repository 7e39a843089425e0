#pragma once

#include "platform/linux/X11Connection.h"

#include <QList>
#include <QTimer>

#include <functional>

// Runs fn once the clipboard's owner is no longer who it is now (the paste has written our text), on the test's own
// connection.
class OwnerChangeWatch {
public:
    explicit OwnerChangeWatch(std::function<void()> fn);

private:
    X11Connection m_x;
    unsigned long m_clipboard = 0;
    unsigned long m_owner = 0;
    QTimer m_timer;
    std::function<void()> m_fn;
};

// Every time a client sets the clipboard's owner, as the X server reports it (XFixes): a write by the owner it already
// has counts too, which watching the owner alone cannot see. Recorded from construction on, on the test's own
// connection.
class ClipboardWrites {
public:
    ClipboardWrites();

    struct Write {
        unsigned long owner = 0;
        // The X server's time of the change, in milliseconds.
        unsigned long serverTime = 0;
    };
    // The writes reported so far.
    QList<Write> writes();

private:
    X11Connection m_x;
    int m_eventBase = -1;
    QList<Write> m_writes;
};
