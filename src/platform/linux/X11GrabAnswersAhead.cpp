#include "platform/linux/X11GrabAnswersAhead.h"

#include "platform/linux/X11ErrorTrap.h"

#include <X11/Xlib.h>

#include <cerrno>
#include <chrono>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

X11GrabAnswersAhead::~X11GrabAnswersAhead()
{
    stop();
}

bool X11GrabAnswersAhead::start(Display *display)
{
    if (running())
        return true;
    if (!display || X11ErrorTrap::lost(display) || pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    m_display = display;
    m_ended = false;
    m_thread = std::thread([this] {
        run();
        const std::lock_guard lock(m_endLock);
        m_ended = true;
        m_endChanged.notify_all();
    });
    return true;
}

bool X11GrabAnswersAhead::stop()
{
    if (!running())
        return false;
    const char byte = 1;
    (void)!write(m_wake[1], &byte, 1);
    std::unique_lock lock(m_endLock);
    while (!m_endChanged.wait_for(lock, std::chrono::milliseconds(10), [this] { return m_ended; })) {
        if (X11ErrorTrap::ending()) {
            // The thread never leaves, and keeps its pipe.
            m_thread.detach();
            m_wake[0] = m_wake[1] = -1;
            m_display = nullptr;
            return true;
        }
    }
    lock.unlock();
    m_thread.join();
    ::close(m_wake[0]);
    ::close(m_wake[1]);
    m_wake[0] = m_wake[1] = -1;
    m_display = nullptr;
    return true;
}

void X11GrabAnswersAhead::run()
{
    pollfd fds[2] = {{ConnectionNumber(m_display), POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    for (;;) {
        answerQueued();
        // A connection the server closed reads as ready for ever.
        if (X11ErrorTrap::lost(m_display))
            return;
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        // Only stop() wakes the thread.
        if (fds[1].revents || (fds[0].revents & (POLLERR | POLLHUP)))
            return;
    }
}

void X11GrabAnswersAhead::answerQueued()
{
    // What the socket holds is read into the queue, where the poll no longer announces it: the focus changes and
    // mapping notes the main thread reads later stay there.
    XEventsQueued(m_display, QueuedAfterReading);
    const auto isKey = [](Display *, XEvent *event, XPointer) -> Bool {
        return event->type == KeyPress || event->type == KeyRelease;
    };
    XEvent event;
    bool answered = false;
    while (XCheckIfEvent(m_display, &event, isKey, nullptr)) {
        // Giving the grab up drops the press that froze the keyboard and lets every key after it through; the key's
        // repeats activate the grab again and go the same way. A release comes through a grab only after its press
        // did, which no window saw either.
        XUngrabKeyboard(m_display, CurrentTime);
        answered = true;
    }
    if (answered)
        XFlush(m_display);
}
