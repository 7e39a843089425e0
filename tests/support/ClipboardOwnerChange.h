#pragma once

#include "platform/linux/X11Connection.h"

#include <QList>
#include <QTimer>

#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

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

// Runs each step at its moment after the first write of the clipboard from construction on (milliseconds after the X
// server reported it), on a thread of its own with an X connection of its own: the steps keep their moments however
// busy the test's main thread is, where the application runs. Every write is recorded. All times are nanoseconds on
// CLOCK_MONOTONIC.
class ClipboardWriteSchedule {
public:
    struct Step {
        int afterMs = 0;
        std::function<void()> run;
    };
    explicit ClipboardWriteSchedule(std::vector<Step> steps);
    ~ClipboardWriteSchedule();
    ClipboardWriteSchedule(const ClipboardWriteSchedule &) = delete;
    ClipboardWriteSchedule &operator=(const ClipboardWriteSchedule &) = delete;

    // When each write was seen, in order.
    std::vector<qint64> writes() const;
    // When the step ran; none while it has not.
    std::optional<qint64> ranAt(std::size_t step) const;
    // False when the X server could not be watched: nothing is recorded and no step runs.
    bool watching() const { return m_watching; }

private:
    void run();

    std::vector<Step> m_steps;
    mutable std::mutex m_mutex;
    std::vector<qint64> m_writes;
    std::vector<std::optional<qint64>> m_ran;
    bool m_watching = false;
    int m_wake[2] = {-1, -1};
    void *m_display = nullptr;
    int m_eventBase = -1;
    std::thread m_thread;
};
