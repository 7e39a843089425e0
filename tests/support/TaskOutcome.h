#pragma once

#include "QtPrinters.h"
#include "TestUtil.h"

#include "account/AccountAPIError.h"
#include "support/AppError.h"

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <type_traits>
#include <variant>

// What one asynchronous call ended with, for tests that start a call, move time and look at the result later.
template <typename T> struct TaskOutcome {
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    bool done = false;
    std::optional<Value> value;
    std::exception_ptr error;

    bool cancelled() const { return is<CancelledError>(); }
    // The account error, when the call failed with one.
    std::optional<AccountAPIError> accountError() const
    {
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const AccountAPIError &e) {
            return e;
        } catch (...) {
        }
        return std::nullopt;
    }
    template <typename E> bool is() const
    {
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const E &) {
            return true;
        } catch (...) {
        }
        return false;
    }
};

// Starts the call at once; the returned task must be kept until the outcome is done.
template <typename T> QCoro::Task<void> startInto(QCoro::Task<T> task, TaskOutcome<T> &out)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            out.value.emplace();
        } else {
            out.value.emplace(co_await std::move(task));
        }
    } catch (...) {
        out.error = std::current_exception();
    }
    out.done = true;
}

// Runs the call to its end on the event loop (real network I/O on loopback, no clock movement).
template <typename T> TaskOutcome<T> runToEnd(QCoro::Task<T> task)
{
    TaskOutcome<T> out;
    auto running = startInto(std::move(task), out);
    pumpUntil([&] { return out.done; });
    return out;
}
