#pragma once

#include "support/AppError.h"
#include "support/CancelToken.h"
#include "support/ThreadContext.h"

#include <QPointer>

#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// An unbounded, thread-safe queue read by one coroutine. Producers push from any thread; the reader is resumed on
// its own thread's event loop. After finish() further items are dropped; items already queued are still read, then
// the reader sees the end (nullopt) or the error the stream was finished with.
template <typename T> class AsyncStream : public std::enable_shared_from_this<AsyncStream<T>> {
public:
    using Ptr = std::shared_ptr<AsyncStream<T>>;

    static Ptr create() { return Ptr(new AsyncStream<T>()); }

    void push(T value)
    {
        std::unique_lock lock(m_mutex);
        if (m_finished)
            return;
        m_items.push_back(std::move(value));
        wakeReader(lock);
    }

    void finish() { end(nullptr, false); }
    void finish(std::exception_ptr error) { end(std::move(error), false); }
    template <typename E> void finishWithError(E error) { end(std::make_exception_ptr(std::move(error)), false); }

    // The reader gives up: queued items are dropped and the termination callback runs.
    void cancel() { end(nullptr, true); }

    // Called once, on the thread that ends the stream, when it is finished or cancelled.
    void onTermination(std::function<void()> fn)
    {
        std::unique_lock lock(m_mutex);
        if (!m_finished) {
            m_onTermination = std::move(fn);
            return;
        }
        lock.unlock();
        if (fn)
            fn();
    }

    bool isFinished() const
    {
        std::lock_guard lock(m_mutex);
        return m_finished;
    }

    class NextAwaiter {
    public:
        NextAwaiter(Ptr stream, CancelToken token) : m_stream(std::move(stream)), m_token(std::move(token)) {}

        bool await_ready() const { return m_token.isCancelled() || m_stream->hasResult(); }

        bool await_suspend(std::coroutine_handle<> handle)
        {
            m_state = std::make_shared<WaitState>();
            m_state->handle = handle;
            m_state->context = threadContext();
            {
                std::lock_guard lock(m_stream->m_mutex);
                if (!m_stream->m_items.empty() || m_stream->m_finished)
                    return false;
                m_stream->m_waiter = m_state;
            }
            std::weak_ptr<AsyncStream<T>> weakStream = m_stream;
            auto state = m_state;
            m_callbackId = m_token.onCancel([weakStream, state] {
                auto stream = weakStream.lock();
                if (!stream)
                    return;
                std::unique_lock lock(stream->m_mutex);
                if (stream->m_waiter != state)
                    return;
                stream->m_waiter.reset();
                state->cancelled = true;
                lock.unlock();
                resume(state);
            });
            return true;
        }

        std::optional<T> await_resume()
        {
            m_token.removeCallback(m_callbackId);
            if ((m_state && m_state->cancelled) || (!m_state && m_token.isCancelled()))
                throw CancelledError();
            return m_stream->take();
        }

    private:
        Ptr m_stream;
        CancelToken m_token;
        std::shared_ptr<typename AsyncStream<T>::WaitState> m_state;
        CancelToken::CallbackId m_callbackId = 0;
    };

    // co_await stream->next(token): the next item, nullopt at the end; rethrows the error the stream ended with,
    // or CancelledError when the token fires while waiting.
    NextAwaiter next(CancelToken token = {}) { return NextAwaiter(this->shared_from_this(), std::move(token)); }

private:
    struct WaitState {
        std::coroutine_handle<> handle;
        QPointer<QObject> context;
        bool cancelled = false;
    };

    AsyncStream() = default;

    static void resume(const std::shared_ptr<WaitState> &state)
    {
        if (!state->context)
            return;
        auto handle = state->handle;
        postTo(state->context.data(), [handle] { handle.resume(); });
    }

    void wakeReader(std::unique_lock<std::mutex> &lock)
    {
        auto waiter = std::move(m_waiter);
        m_waiter.reset();
        lock.unlock();
        if (waiter)
            resume(waiter);
        lock.lock();
    }

    void end(std::exception_ptr error, bool dropItems)
    {
        std::unique_lock lock(m_mutex);
        if (dropItems)
            m_items.clear();
        if (m_finished)
            return;
        m_finished = true;
        m_error = std::move(error);
        auto onTermination = std::move(m_onTermination);
        m_onTermination = nullptr;
        wakeReader(lock);
        lock.unlock();
        if (onTermination)
            onTermination();
    }

    bool hasResult() const
    {
        std::lock_guard lock(m_mutex);
        return !m_items.empty() || m_finished;
    }

    std::optional<T> take()
    {
        std::lock_guard lock(m_mutex);
        if (!m_items.empty()) {
            std::optional<T> value(std::move(m_items.front()));
            m_items.pop_front();
            return value;
        }
        if (m_error) {
            auto error = m_error;
            std::rethrow_exception(error);
        }
        return std::nullopt;
    }

    mutable std::mutex m_mutex;
    std::deque<T> m_items;
    bool m_finished = false;
    std::exception_ptr m_error;
    std::function<void()> m_onTermination;
    std::shared_ptr<WaitState> m_waiter;
};
