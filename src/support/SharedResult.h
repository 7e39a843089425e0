#pragma once

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

// One asynchronous operation awaited by several coroutines. A QCoro::Task hands its result to a single awaiter;
// this keeps the result (or the error) and gives every waiter the same one.
template <typename T> class SharedResult {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    struct State {
        bool done = false;
        std::optional<Stored> value;
        std::exception_ptr error;
        std::vector<std::coroutine_handle<>> waiters;
    };

public:
    using Ptr = std::shared_ptr<SharedResult<T>>;

    // Starts the operation at once.
    static Ptr start(QCoro::Task<T> task)
    {
        auto result = Ptr(new SharedResult<T>());
        drive(result->m_state, std::move(task));
        return result;
    }

    bool isDone() const { return m_state->done; }

    struct Awaiter {
        std::shared_ptr<State> state;
        bool await_ready() const { return state->done; }
        void await_suspend(std::coroutine_handle<> handle) { state->waiters.push_back(handle); }
        T await_resume() const
        {
            if (state->error)
                std::rethrow_exception(state->error);
            if constexpr (!std::is_void_v<T>)
                return *state->value;
        }
    };

    // co_await result->wait(): the operation's value, or its error rethrown.
    Awaiter wait() const { return Awaiter{m_state}; }

private:
    SharedResult() : m_state(std::make_shared<State>()) {}

    static QCoro::Task<void> drive(std::shared_ptr<State> state, QCoro::Task<T> task)
    {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                state->value.emplace();
            } else {
                state->value.emplace(co_await std::move(task));
            }
        } catch (...) {
            state->error = std::current_exception();
        }
        state->done = true;
        auto waiters = std::move(state->waiters);
        state->waiters.clear();
        for (auto handle : waiters)
            handle.resume();
    }

    std::shared_ptr<State> m_state;
};
