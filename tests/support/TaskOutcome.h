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
    std::optional<AccountAPIError> accountError() const { return errorAs<AccountAPIError>(); }
    template <typename E> bool is() const { return errorAs<E>().has_value(); }
    // The error, when the call failed with one of type E.
    template <typename E> std::optional<E> errorAs() const
    {
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const E &e) {
            return e;
        } catch (...) {
        }
        return std::nullopt;
    }
    // The error's message; empty without an error.
    QString errorText() const
    {
        if (!error)
            return {};
        const auto appError = errorAs<AppError>();
        return appError ? appError->message() : QStringLiteral("?");
    }
};

// Starts a call that cannot fail at once and puts its value into answer when it ends.
template <typename T> QCoro::Task<void> answerInto(QCoro::Task<T> task, std::optional<T> &answer)
{
    answer = co_await std::move(task);
}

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
