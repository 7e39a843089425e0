#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <optional>

// One finished dictation as reported to the account service.
struct StatisticsEvent {
    QUuid id;           // the history record's id; the statistics store recognises a dictation twice by it
    QString occurredAt; // ISO 8601 in UTC, whole seconds, "Z" (2025-03-01T08:15:30Z)
    qint64 durationMS = 0;
    qint64 characters = 0; // user-perceived characters of the final text

    bool operator==(const StatisticsEvent &) const = default;

    // The occurredAt text of a moment.
    static QString formatOccurredAt(const QDateTime &moment);

    static std::optional<StatisticsEvent> fromJson(const QJsonValue &value, QString *error);
    QJsonObject toJson() const;
};
