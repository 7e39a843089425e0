#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// One line of a session log.
struct AgentEntry {
    QString id;                      // upper-case UUID text
    std::optional<QString> parentId; // the entry appended before this one; none for the first
    qint64 seq = 0;                  // 0 for the first entry of a log, then one more per entry
    QDateTime ts;                    // when it was appended (UTC)
    QString type;
    QJsonObject payload;

    bool operator==(const AgentEntry &) const = default;

    // "id", "seq", "ts" (Unix seconds with fraction), "type", "payload"; "parentId" only when there is a parent.
    QJsonObject jsonObject() const;
    // None unless "id" is a string, "seq" an integral number and "type" a string. A "parentId" that is no string
    // is no parent; a missing or non-numeric "ts" is 1970-01-01; a "payload" that is no object is empty.
    static std::optional<AgentEntry> fromJSONObject(const QJsonObject &object);

    // Shared with the other readers of session files, which take lines and times the same way.
    // One line as a JSON object; none when it is not one.
    static std::optional<QJsonObject> parseLine(const QByteArray &line);
    // A "ts" value as a date; 1970-01-01 when it is no number or lies beyond any date.
    static QDateTime dateFromUnixSeconds(const QJsonValue &ts);
};
