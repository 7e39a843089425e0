/*
 * Provides the suspending sleep that a Clock builds on its own schedule, and the real clock built
 * on QTimer. A sleep arms a timer and a token callback over one shared state, and whichever sets
 * its atomic flag first resumes the coroutine. SystemClock keeps the same once-only rule between a
 * timer's timeout and TimerHandle::cancel.
 */
#include "support/Clock.h"

#include "support/AppError.h"
#include "support/ThreadContext.h"

#include <QPointer>
#include <QTimer>

#include <cmath>
#include <coroutine>
#include <thread>

namespace {

struct SleepState {
    // The timer and the token callback both exchange this; only the one that finds it false may
    // resume the handle, since resuming twice is undefined.
    std::atomic<bool> resumed{false};
    bool cancelled = false;
    std::coroutine_handle<> handle;
    TimerHandle timer;
    CancelToken token;
    CancelToken::CallbackId callbackId = 0;
};

struct SleepAwaiter {
    Clock &clock;
    Clock::Duration delay;
    std::shared_ptr<SleepState> state;

    // An already cancelled token skips the suspension, which leaves handle null for await_resume
    // to recognise.
    bool await_ready() const { return state->token.isCancelled(); }

    void await_suspend(std::coroutine_handle<> handle)
    {
        state->handle = handle;
        auto st = state;
        state->timer = clock.schedule(delay, [st] {
            if (st->resumed.exchange(true))
                return;
            st->handle.resume();
        });
        state->callbackId = state->token.onCancel([st] {
            if (st->resumed.exchange(true))
                return;
            st->cancelled = true;
            st->timer.cancel();
            st->handle.resume();
        });
    }

    void await_resume() const
    {
        state->token.removeCallback(state->callbackId);
        // A token cancelled after the timer won does not turn a finished sleep into an error: only
        // the callback's flag or a skipped suspension throws.
        if (state->cancelled || (!state->handle && state->token.isCancelled()))
            throw CancelledError();
    }
};

} // namespace

QCoro::Task<void> Clock::sleep(Duration delay, CancelToken token)
{
    auto state = std::make_shared<SleepState>();
    state->token = token;
    // A named awaiter: GCC 12 destroys a brace-initialised temporary awaiter twice.
    SleepAwaiter awaiter{*this, delay, state};
    co_await awaiter;
}

Clock::Duration durationOfSeconds(double seconds)
{
    return Clock::Duration(qint64(std::llround(seconds * 1000.0)));
}

void pauseThisThread(Clock::Duration duration)
{
    std::this_thread::sleep_for(duration);
}

SystemClock::SystemClock() : m_origin(std::chrono::steady_clock::now()) {}

QDateTime SystemClock::now() const { return QDateTime::currentDateTimeUtc(); }

Clock::Duration SystemClock::elapsed() const
{
    return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - m_origin);
}

TimerHandle SystemClock::schedule(Duration delay, std::function<void()> fn)
{
    // Shared with the handle, so a timeout that comes after cancel() finds it true and skips fn.
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto *timer = new QTimer(threadContext());
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, done, fn = std::move(fn)] {
        timer->deleteLater();
        if (!done->exchange(true))
            fn();
    });
    timer->start(delay);
    // A cancelled callback leaves no timer running behind it.
    QPointer<QTimer> guard(timer);
    return TimerHandle(done, [guard] {
        // invokeMethod runs the stop on the timer's own thread, as a QTimer can't be stopped from
        // another.
        if (guard)
            QMetaObject::invokeMethod(guard.data(), [guard] {
                if (guard) {
                    guard->stop();
                    guard->deleteLater();
                }
            });
    });
}
