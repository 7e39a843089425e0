#pragma once

#include "support/SerialQueue.h"
#include "support/ThreadContext.h"

#include <QPointer>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

// Runs one work item on a serial queue and resumes the awaiting coroutine on its own thread's event loop with the
// item's result, or rethrows what the item threw. The work never runs on the awaiting thread.
template <typename T> class SerialQueueAwaiter {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    struct State {
        std::optional<Stored> value;
        std::exception_ptr error;
    };

public:
    SerialQueueAwaiter(SerialQueue &queue, std::function<T()> work)
        : m_queue(queue)
        , m_work(std::move(work))
        , m_state(std::make_shared<State>())
    {}

    bool await_ready() const { return false; }

    void await_suspend(std::coroutine_handle<> handle)
    {
        QPointer<QObject> context = threadContext();
        m_queue.submit([state = m_state, work = std::move(m_work), context, handle] {
            try {
                if constexpr (std::is_void_v<T>) {
                    work();
                    state->value.emplace();
                } else {
                    state->value.emplace(work());
                }
            } catch (...) {
                state->error = std::current_exception();
            }
            if (context)
                postTo(context.data(), [handle] { handle.resume(); });
        });
    }

    T await_resume()
    {
        if (m_state->error)
            std::rethrow_exception(m_state->error);
        if constexpr (!std::is_void_v<T>)
            return std::move(*m_state->value);
    }

private:
    SerialQueue &m_queue;
    std::function<T()> m_work;
    std::shared_ptr<State> m_state;
};

// co_await onQueue<T>(queue, work): work's result, computed on the queue.
template <typename T> SerialQueueAwaiter<T> onQueue(SerialQueue &queue, std::function<T()> work)
{
    return SerialQueueAwaiter<T>(queue, std::move(work));
}
