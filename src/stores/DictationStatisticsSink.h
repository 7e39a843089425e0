#pragma once

#include "stores/StatisticsScope.h"

#include <QDateTime>
#include <QUuid>

#include <optional>

// Where the history reports each added dictation for the account statistics. Without a scope (nobody signed in)
// the receiver records nothing.
class DictationStatisticsSink {
public:
    virtual ~DictationStatisticsSink() = default;
    virtual void record(const QUuid &id, const QDateTime &date, double durationSec, qint64 characters,
                        const std::optional<StatisticsScope> &scope) = 0;
};
