#pragma once

#include "delivery/CorrectionObserver.h"

#include <QFuture>
#include <QPromise>
#include <qcoro/qcorofuture.h>

#include <memory>

// The watched field under test control: each read answers value at once (none: the field is gone), or none in time
// while unanswered is set, or, while holding, waits until release().
class FakeWatchedFieldReader final : public WatchedFieldReader {
public:
    QCoro::Task<FieldReading> read(FocusContext::EditTarget target) override
    {
        targets.append(target);
        if (!holding)
            co_return unanswered ? FieldReading::unanswered() : readingOf(value);
        auto promise = std::make_shared<QPromise<FieldReading>>();
        promise->start();
        m_pending = promise;
        const FieldReading answer = co_await promise->future();
        ++answered;
        co_return answer;
    }

    // Answers the held read with answer.
    void release(const std::optional<QString> &answer)
    {
        if (auto promise = std::exchange(m_pending, nullptr)) {
            promise->addResult(readingOf(answer));
            promise->finish();
        }
    }
    bool hasPendingRead() const { return bool(m_pending); }
    int readCount() const { return int(targets.size()); }

    std::optional<QString> value;
    bool unanswered = false;
    bool holding = false;
    int answered = 0;                        // held reads released and answered
    QList<FocusContext::EditTarget> targets; // of every read, in order

private:
    static FieldReading readingOf(const std::optional<QString> &text)
    {
        return text ? FieldReading::of(*text) : FieldReading::gone();
    }

    std::shared_ptr<QPromise<FieldReading>> m_pending;
};
