#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

struct _XDisplay;

// Answers the grabbed presses on the keyboard source's connection, on a thread of its own, while nothing on the main
// thread can: the source takes its grabs as the application starts, and until the main thread's event loop first
// handles that connection (once the rest of the application is built, which a slow login makes seconds) a grabbed
// press would freeze the whole session's keyboard. Each press is swallowed at once, as a chord's press is: its key
// reaches no window, and the press itself is not lost, since the stream of raw keys keeps it for the handler that
// comes. Between start() and stop() the connection is this thread's alone: nothing else may use it meanwhile.
class X11GrabAnswersAhead {
public:
    X11GrabAnswersAhead() = default;
    ~X11GrabAnswersAhead();
    X11GrabAnswersAhead(const X11GrabAnswersAhead &) = delete;
    X11GrabAnswersAhead &operator=(const X11GrabAnswersAhead &) = delete;

    // Takes the connection over; false where the thread cannot run (the presses then wait for the main thread).
    bool start(_XDisplay *display);
    // Hands the connection back once the thread has ended; whether it was running. The grabbed presses it has not
    // taken yet wait in the connection's queue. A thread that met the X server's end waits there for the process to
    // end, holding the connection (X11SessionEnd): it is not waited for, and the connection takes no more requests.
    bool stop();
    bool running() const { return m_thread.joinable(); }

private:
    void run();
    // Answers every grabbed key in the connection's queue; the other events stay there for the main thread.
    void answerQueued();

    _XDisplay *m_display = nullptr;
    // stop() writes to the second, the thread polls the first.
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    // Guards m_ended, which the thread sets as it leaves.
    std::mutex m_endLock;
    std::condition_variable m_endChanged;
    bool m_ended = false;
};
