#pragma once

#include "support/CancelToken.h"

#include <QDateTime>
#include <qcoro/qcorotask.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

// A scheduled callback; cancel() before it runs keeps it from running. Copies share the callback.
class TimerHandle {
public:
    TimerHandle() = default;
    // done is set once the callback ran or was cancelled; stop (optional) releases the clock's timer on cancel.
    explicit TimerHandle(std::shared_ptr<std::atomic<bool>> done, std::function<void()> stop = {})
        : m_done(std::move(done)), m_stop(std::make_shared<std::function<void()>>(std::move(stop)))
    {
    }

    // Marks the callback done; returns true when this call kept it from running.
    bool cancel() const
    {
        if (!m_done || m_done->exchange(true))
            return false;
        if (*m_stop)
            (*m_stop)();
        return true;
    }
    bool isActive() const { return m_done && !m_done->load(); }

private:
    std::shared_ptr<std::atomic<bool>> m_done;
    std::shared_ptr<std::function<void()>> m_stop;
};

// Every duration-dependent behaviour takes a Clock, so tests can run it on virtual time.
class Clock {
public:
    using Duration = std::chrono::milliseconds;

    virtual ~Clock() = default;

    // Wall-clock time (UTC).
    virtual QDateTime now() const = 0;
    // Monotonic time since an arbitrary origin.
    virtual Duration elapsed() const = 0;
    // Runs fn once after delay on the calling thread's event loop (the test clock: when time is advanced).
    virtual TimerHandle schedule(Duration delay, std::function<void()> fn) = 0;

    // Suspends for delay; throws CancelledError when the token fires first.
    QCoro::Task<void> sleep(Duration delay, CancelToken token = {});
};

// A duration given in seconds (a setting, a timeout in a table), to the nearest millisecond.
Clock::Duration durationOfSeconds(double seconds);

// A blocking pause of the calling thread, for the readers of other processes that run off the main thread and pause
// between tries (an application still building its accessibility tree).
void pauseThisThread(Clock::Duration duration);

// The real clock: system time and QTimer.
class SystemClock final : public Clock {
public:
    SystemClock();
    QDateTime now() const override;
    Duration elapsed() const override;
    TimerHandle schedule(Duration delay, std::function<void()> fn) override;

private:
    std::chrono::steady_clock::time_point m_origin;
};
