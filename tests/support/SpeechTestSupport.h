/*
 * Prints recognition events for test failures, tabulates how HTTP statuses map to proxy errors,
 * and runs a coroutine to its end from ordinary test code. For the last, complete() hands the task
 * to runInto(), which records the result in a shared outcome, and pumps events until that outcome
 * is done.
 */
#pragma once

#include "TestUtil.h"

#include "speech/ASREvent.h"
#include "speech/ManagedProxyError.h"
#include "speech/OmniEvent.h"

#include <QList>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <ostream>
#include <utility>

// Readable test failures for recognition events.
inline void PrintTo(const ASREvent &event, std::ostream *os)
{
    switch (event.kind) {
    case ASREvent::Kind::started:
        *os << "started";
        break;
    case ASREvent::Kind::finished:
        *os << "finished";
        break;
    case ASREvent::Kind::failed:
        *os << "failed(" << event.code.toStdString() << ", " << event.message.toStdString() << ")";
        break;
    case ASREvent::Kind::sentence:
        *os << "sentence(" << event.sentence.id << ", \"" << event.sentence.text.toStdString() << "\", "
            << (event.sentence.end ? "end" : "open") << ")";
        break;
    }
}

inline void PrintTo(const OmniEvent &event, std::ostream *os)
{
    // Indexed by the kind's numeric value, so the order here must follow OmniEvent::Kind, and a
    // kind added there needs its name here.
    static const char *const kinds[] = {"inputTranscript", "functionCall", "textDelta",
                                        "failed",          "submitted",    "completed"};
    *os << kinds[int(event.kind)] << "(\"" << event.text.toStdString() << "\"";
    if (event.kind == OmniEvent::Kind::functionCall)
        *os << ", " << event.name.toStdString() << ", " << event.argumentsJSON.toStdString() << ", "
            << event.callId.toStdString();
    *os << ")";
}

// Every status a refused request or handshake can carry, with the proxy error it maps to (none for the others).
inline QList<std::pair<int, std::optional<ManagedProxyError::Kind>>> managedProxyStatusCases()
{
    using Kind = ManagedProxyError::Kind;
    // 501 and 504 map to nothing although 500, 502 and 503 do, so the 5xx range cannot be treated
    // as one.
    return {{401, Kind::unauthorized},
            {402, Kind::quotaExceeded},
            {403, Kind::quotaExceeded},
            {429, Kind::rateLimited},
            {500, Kind::serviceUnavailable},
            {502, Kind::serviceUnavailable},
            {503, Kind::serviceUnavailable},
            {501, std::nullopt},
            {504, std::nullopt},
            {404, std::nullopt}};
}

namespace SpeechTest {
struct TaskOutcome {
    bool done = false;
    QString error;
};

// The task is taken by value so that this coroutine owns it while it runs. The outcome is shared
// because the task may finish after complete() has stopped waiting, and must still have somewhere
// to write.
inline QCoro::Task<void> runInto(QCoro::Task<void> task, std::shared_ptr<TaskOutcome> outcome)
{
    try {
        co_await std::move(task);
    } catch (const std::exception &error) {
        outcome->error = QString::fromUtf8(error.what());
        // complete() reports success as an empty text, so an exception without a message needs
        // some text to count as a failure.
        if (outcome->error.isEmpty())
            outcome->error = QStringLiteral("error");
    }
    // Set last, after the error text, because complete() reads the outcome as soon as this is
    // true.
    outcome->done = true;
}
} // namespace SpeechTest

// Runs an operation to its end and returns its error text: empty on success.
inline QString complete(QCoro::Task<void> task)
{
    auto outcome = std::make_shared<SpeechTest::TaskOutcome>();
    SpeechTest::runInto(std::move(task), outcome);
    pumpUntil([&] { return outcome->done; });
    // The wait can end before the task does; that is reported as an error of its own, not as
    // success.
    return outcome->done ? outcome->error : QStringLiteral("not finished");
}
