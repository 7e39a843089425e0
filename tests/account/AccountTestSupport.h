#pragma once

#include "QtPrinters.h"
#include "TaskOutcome.h"
#include "TestUtil.h"

#include "account/AccountAPIError.h"
#include "support/AppError.h"

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <type_traits>
#include <variant>

// Runs the call to its end on the event loop (real network I/O on loopback, no clock movement).
template <typename T> TaskOutcome<T> runToEnd(QCoro::Task<T> task)
{
    TaskOutcome<T> out;
    auto running = startInto(std::move(task), out);
    pumpUntil([&] { return out.done; });
    return out;
}
