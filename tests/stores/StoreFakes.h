/*
 * Gives store tests an in-memory statistics sink, a settable set of running tasks and a minimal
 * JSON record. Tests read or change the public members directly.
 */
#pragma once

#include "stores/DictationStatisticsSink.h"
#include "stores/RunningAgentTasks.h"
#include "support/Json.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>

#include <optional>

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
    // Returns the set as it is at the call, so a test can change it between two calls.
    QSet<QString> runningTaskIds() const override { return running; }
    QSet<QString> running;
};

// The smallest record a store file holds: one name.
struct NamedItem {
    QString name;
    // The reader is asked for errors only after the field is read. On failure the reason goes to
    // error, which must not be null, and no item is returned.
    static std::optional<NamedItem> fromJson(const QJsonValue &value, QString *error)
    {
        Json::ObjectReader r(value);
        NamedItem item{r.string("name")};
        if (!r.ok()) {
            *error = r.error();
            return std::nullopt;
        }
        return item;
    }
    QJsonObject toJson() const { return {{"name", name}}; }
};
