#pragma once

#include "delivery/CorrectionObserver.h"

#include <QFuture>
#include <QPromise>
#include <qcoro/qcorofuture.h>

#include <memory>

// The watched field under test control: each read answers value at once, or, while holding, waits until release().
class FakeWatchedFieldReader final : public WatchedFieldReader {
public:
    QCoro::Task<std::optional<QString>> read(FocusContext::EditTarget target) override
    {
        targets.append(target);
        // A copy: QCoro's co_return moves from any non-const lvalue, a member included.
        if (!holding)
            co_return std::optional<QString>(value);
        auto promise = std::make_shared<QPromise<std::optional<QString>>>();
        promise->start();
        m_pending = promise;
        const std::optional<QString> answer = co_await promise->future();
        ++answered;
        co_return answer;
    }

    // Answers the held read with answer.
    void release(const std::optional<QString> &answer)
    {
        if (auto promise = std::exchange(m_pending, nullptr)) {
            promise->addResult(answer);
            promise->finish();
        }
    }
    bool hasPendingRead() const { return bool(m_pending); }
    int readCount() const { return int(targets.size()); }

    std::optional<QString> value;
    bool holding = false;
    int answered = 0;                        // held reads released and answered
    QList<FocusContext::EditTarget> targets; // of every read, in order

private:
    std::shared_ptr<QPromise<std::optional<QString>>> m_pending;
};
