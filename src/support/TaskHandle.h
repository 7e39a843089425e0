#pragma once

#include "support/CancelToken.h"
#include "support/SharedResult.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include <coroutine>
#include <functional>

// Resumes the awaiting coroutine on a later turn of the event loop. A queued task starts this way, so that its
// creator finishes first (QCoro's tasks would otherwise run eagerly up to their first suspension).
class YieldToEventLoop {
public:
    YieldToEventLoop() = default;
    bool await_ready() const { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const {}
};

inline YieldToEventLoop yieldToEventLoop()
{
    return YieldToEventLoop();
}

// A running main-thread task: its cancellation token and a completion that any number of coroutines can await.
// The body starts on the next turn of the event loop; whatever it throws (cancellation included) ends it quietly.
class TaskHandle {
public:
    using Body = std::function<QCoro::Task<void>(CancelToken)>;

    TaskHandle() = default;

    static TaskHandle start(Body body)
    {
        TaskHandle handle;
        handle.m_token = CancelToken();
        handle.m_completion = SharedResult<void>::start(run(handle.m_token, std::move(body)));
        return handle;
    }

    bool isValid() const { return bool(m_completion); }
    bool isRunning() const { return m_completion && !m_completion->isDone(); }
    void cancel() const
    {
        if (m_completion)
            m_token.cancel();
    }
    const CancelToken &token() const { return m_token; }
    // co_await handle.completion()->wait(); never throws.
    const SharedResult<void>::Ptr &completion() const { return m_completion; }

private:
    static QCoro::Task<void> run(CancelToken token, Body body)
    {
        co_await yieldToEventLoop();
        if (token.isCancelled())
            co_return;
        try {
            co_await body(token);
        } catch (...) {
        }
    }

    CancelToken m_token;
    SharedResult<void>::Ptr m_completion;
};
