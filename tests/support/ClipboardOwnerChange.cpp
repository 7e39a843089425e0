/*
 * Observes changes of the X11 CLIPBOARD owner in three ways: by polling on a timer until the first
 * change, by draining queued XFixes notifications on request, and by a thread that waits for
 * notifications and runs steps at set delays after the first. That thread shares its recorded
 * times with callers under m_mutex; the destructor wakes it through a pipe and joins it before
 * closing what it uses.
 */
#include "ClipboardOwnerChange.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

OwnerChangeWatch::OwnerChangeWatch(std::function<void()> fn)
    : m_fn(std::move(fn))
{
    m_clipboard = m_x.atom("CLIPBOARD");
    m_owner = XGetSelectionOwner(m_x.display(), m_clipboard);
    m_timer.setInterval(5);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
        // Compares owner windows, so the same window claiming the selection again does not count
        // as a change.
        if (XGetSelectionOwner(m_x.display(), m_clipboard) == m_owner)
            return;
        // Stopped before the callback, so it fires once even if the callback turns the event loop.
        m_timer.stop();
        m_fn();
    });
    m_timer.start();
}

ClipboardWrites::ClipboardWrites()
{
    int errorBase = 0;
    if (!m_x.display() || !XFixesQueryExtension(m_x.display(), &m_eventBase, &errorBase)) {
        // Marks XFixes as unavailable; writes() then returns its list without touching the
        // display.
        m_eventBase = -1;
        return;
    }
    XFixesSelectSelectionInput(m_x.display(), m_x.rootWindow(), m_x.atom("CLIPBOARD"),
                               XFixesSetSelectionOwnerNotifyMask);
    // Makes the server process the selection request before the constructor returns, so a write
    // right afterwards is already reported.
    XSync(m_x.display(), False);
}

QList<ClipboardWrites::Write> ClipboardWrites::writes()
{
    if (m_eventBase < 0)
        return m_writes;
    // The X server queues each report for this connection: whatever came since the last look is read now.
    XSync(m_x.display(), False);
    while (XPending(m_x.display()) > 0) {
        XEvent event;
        XNextEvent(m_x.display(), &event);
        // The server assigns extension event numbers at run time, so the type is compared relative
        // to the base.
        if (event.type == m_eventBase + XFixesSelectionNotify) {
            const auto &notify = reinterpret_cast<const XFixesSelectionNotifyEvent &>(event);
            m_writes.append({notify.owner, notify.timestamp});
        }
    }
    return m_writes;
}

namespace {

// Monotonic nanoseconds, unaffected by changes to the wall clock: 2 s and 5 ns give 2000000005.
qint64 scheduleClockNow()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

} // namespace

ClipboardWriteSchedule::ClipboardWriteSchedule(std::vector<Step> steps)
    : m_steps(std::move(steps))
    , m_ran(m_steps.size())
{
    // Xlib's connection is the thread's alone: opened here, used only there.
    Display *d = XOpenDisplay(nullptr);
    int errorBase = 0;
    if (!d || !XFixesQueryExtension(d, &m_eventBase, &errorBase) || ::pipe2(m_wake, O_CLOEXEC) != 0) {
        if (d)
            XCloseDisplay(d);
        return;
    }
    XFixesSelectSelectionInput(d, DefaultRootWindow(d), XInternAtom(d, "CLIPBOARD", False),
                               XFixesSetSelectionOwnerNotifyMask);
    XSync(d, False);
    m_display = d;
    m_watching = true;
    m_thread = std::thread([this] { run(); });
}

ClipboardWriteSchedule::~ClipboardWriteSchedule()
{
    if (m_thread.joinable()) {
        // The byte makes the pipe readable, which ends even a poll without a time limit.
        const char byte = 0;
        (void)::write(m_wake[1], &byte, 1);
        m_thread.join();
    }
    for (int fd : m_wake)
        if (fd >= 0)
            ::close(fd);
    if (m_display)
        XCloseDisplay(static_cast<Display *>(m_display));
}

std::vector<qint64> ClipboardWriteSchedule::writes() const
{
    const std::lock_guard lock(m_mutex);
    return m_writes;
}

std::optional<qint64> ClipboardWriteSchedule::ranAt(std::size_t step) const
{
    const std::lock_guard lock(m_mutex);
    // Nullopt stands both for a step that has not finished and for an index out of range.
    return step < m_ran.size() ? m_ran[step] : std::nullopt;
}

void ClipboardWriteSchedule::run()
{
    Display *d = static_cast<Display *>(m_display);
    std::optional<qint64> first;
    std::size_t next = 0;
    for (;;) {
        int timeoutMs = -1;
        if (first && next < m_steps.size()) {
            // Delays count from the first write, not from the previous step: steps at 10 and 30 ms
            // are due 20 ms apart.
            const qint64 due = *first + qint64(m_steps[next].afterMs) * 1000000;
            // Rounds up, so 1.2 ms left waits 2 ms; rounding down would wake early and spin on
            // zero timeouts until the step is due.
            timeoutMs = int(std::max<qint64>(0, (due - scheduleClockNow() + 999999) / 1000000));
        }
        pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        // Xlib may already hold events it has read from the socket, which poll() cannot see, so
        // its queue is checked first.
        if (XPending(d) == 0 && ::poll(fds, 2, timeoutMs) < 0 && errno != EINTR)
            return;
        if (fds[1].revents)
            return;
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type != m_eventBase + XFixesSelectionNotify)
                continue;
            const qint64 now = scheduleClockNow();
            const std::lock_guard lock(m_mutex);
            m_writes.push_back(now);
            if (!first)
                first = now;
        }
        while (first && next < m_steps.size() &&
               scheduleClockNow() >= *first + qint64(m_steps[next].afterMs) * 1000000) {
            // Runs without the lock, so a step may call writes() or ranAt(); the time recorded is
            // when the step returned.
            m_steps[next].run();
            const qint64 now = scheduleClockNow();
            const std::lock_guard lock(m_mutex);
            m_ran[next++] = now;
        }
    }
}
