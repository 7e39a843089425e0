/*
 * Turns session log entries into JSON and back, and reads single lines and time values leniently.
 * Reading takes two stages: parseLine makes an object of the bytes, then fromJSONObject checks its
 * fields and builds the entry; jsonObject is the way back. A bad id, seq or type rejects the
 * entry, while the remaining fields fall back to defaults. None of the functions keeps state
 * between calls.
 */
#include "stores/AgentEntry.h"

#include <QJsonDocument>

#include <cmath>

namespace {

// Beyond this a millisecond count no longer fits a QDateTime (and an integral double no longer counts one by one).
constexpr double kMaxMagnitude = 9007199254740992.0; // 2^53

// QJsonValue keeps every number as a double: an integer is a finite double without fraction.
std::optional<qint64> integral(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The range must be tested before the cast below, since converting a double that qint64 cannot
    // hold is undefined behaviour. 3.0 passes as 3, while 3.5 gives none.
    if (!std::isfinite(number) || std::trunc(number) != number || std::fabs(number) > kMaxMagnitude)
        return std::nullopt;
    return qint64(number);
}

} // namespace

QJsonObject AgentEntry::jsonObject() const
{
    // The time is divided as a double, so 1500 ms becomes 1.5 and the milliseconds survive as the
    // fraction that dateFromUnixSeconds reads back.
    QJsonObject object{{QStringLiteral("id"), id},
                       {QStringLiteral("seq"), seq},
                       {QStringLiteral("ts"), double(ts.toMSecsSinceEpoch()) / 1000.0},
                       {QStringLiteral("type"), type},
                       {QStringLiteral("payload"), payload}};
    if (parentId)
        object.insert(QStringLiteral("parentId"), *parentId);
    return object;
}

std::optional<AgentEntry> AgentEntry::fromJSONObject(const QJsonObject &object)
{
    const QJsonValue id = object.value(QStringLiteral("id"));
    const std::optional<qint64> seq = integral(object.value(QStringLiteral("seq")));
    const QJsonValue type = object.value(QStringLiteral("type"));
    if (!id.isString() || !seq || !type.isString())
        return std::nullopt;
    AgentEntry entry;
    entry.id = id.toString();
    entry.seq = *seq;
    entry.type = type.toString();
    const QJsonValue parent = object.value(QStringLiteral("parentId"));
    if (parent.isString())
        entry.parentId = parent.toString();
    entry.ts = dateFromUnixSeconds(object.value(QStringLiteral("ts")));
    entry.payload = object.value(QStringLiteral("payload")).toObject();
    return entry;
}

std::optional<QJsonObject> AgentEntry::parseLine(const QByteArray &line)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

QDateTime AgentEntry::dateFromUnixSeconds(const QJsonValue &ts)
{
    const QDateTime epoch = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    if (!ts.isDouble())
        return epoch;
    // Rounds because a decimal fraction is rarely exact in binary: 1.001 * 1000 can land just
    // below 1001, and truncating would lose a millisecond.
    const double ms = std::round(ts.toDouble() * 1000.0);
    if (!std::isfinite(ms) || std::fabs(ms) > kMaxMagnitude)
        return epoch;
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(qint64(ms), Qt::UTC);
    return date.isValid() ? date : epoch;
}
