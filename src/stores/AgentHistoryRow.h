#pragma once

#include <QDateTime>
#include <QString>
#include <QUrl>

// One past agent run, derived from its session log; never stored.
struct AgentHistoryRow {
    QString id; // the task id: the log's file name without its extension
    QUrl url;
    QString goal;
    QDateTime date;
    QString status; // as the last status line gives it, or "running"
    QString summary;
    double durationSec = 0;
    qint64 steps = 0;

    bool operator==(const AgentHistoryRow &) const = default;
};
