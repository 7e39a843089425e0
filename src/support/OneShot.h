#pragma once

#include "support/ThreadContext.h"

#include <QPointer>

#include <coroutine>
#include <memory>
#include <optional>

// A value that one waiting coroutine receives once. The first resume() delivers it; later ones are ignored, so a
// request answered twice (a click and a key at once) cannot resume its waiter a second time. The waiter resumes on a
// later turn of its own thread's event loop, never inside the code that resumed it. Copies share the state.
template <typename T> class OneShot {
    struct State {
        bool resumed = false;
        std::optional<T> value;
        std::coroutine_handle<> waiter;
        QPointer<QObject> context;
    };

public:
    OneShot()
        : m_state(std::make_shared<State>())
    {}

    // Delivers the value; false (and the value dropped) when it was delivered before.
    bool resume(T value) const
    {
        if (m_state->resumed)
            return false;
        m_state->resumed = true;
        m_state->value.emplace(std::move(value));
        if (auto waiter = std::exchange(m_state->waiter, nullptr); waiter && m_state->context)
            postTo(m_state->context.data(), [waiter] { waiter.resume(); });
        return true;
    }

    bool isResumed() const { return m_state->resumed; }

    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<State> state)
            : m_state(std::move(state))
        {}
        bool await_ready() const { return m_state->resumed; }
        void await_suspend(std::coroutine_handle<> handle)
        {
            m_state->waiter = handle;
            m_state->context = threadContext();
        }
        T await_resume() const { return *m_state->value; }

    private:
        std::shared_ptr<State> m_state;
    };

    // co_await oneShot.wait(): the delivered value. One waiter at a time.
    Awaiter wait() const { return Awaiter(m_state); }

private:
    std::shared_ptr<State> m_state;
};
