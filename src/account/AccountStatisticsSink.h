#pragma once

#include "stores/DictationStatisticsSink.h"

// Where the history reports dictations for the account's statistics. Until the statistics store exists nothing is
// counted or sent; the history works the same either way.
class AccountStatisticsSink final : public DictationStatisticsSink {
public:
    void record(const QUuid &, const QDateTime &, double, qint64, const std::optional<StatisticsScope> &) override {}
};
