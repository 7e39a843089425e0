#pragma once

#include "stores/DictationStatisticsSink.h"
#include "stores/RunningAgentTasks.h"

#include <QList>

// Records what the history reports for the account statistics.
class FakeStatisticsSink final : public DictationStatisticsSink {
public:
    struct Call {
        QUuid id;
        QDateTime date;
        double durationSec;
        qint64 characters;
        std::optional<StatisticsScope> scope;
    };
    void record(const QUuid &id, const QDateTime &date, double durationSec, qint64 characters,
                const std::optional<StatisticsScope> &scope) override
    {
        calls.append({id, date, durationSec, characters, scope});
    }
    QList<Call> calls;
};

class FakeRunningAgentTasks final : public RunningAgentTasks {
public:
    QSet<QString> runningTaskIds() const override { return running; }
    QSet<QString> running;
};
