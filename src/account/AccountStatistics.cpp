/*
 * Converts the account's statistics between the service's JSON and records, and turns its days
 * into activity entries. Days arrive as plain date texts; dayStart() fixes each to a moment in
 * UTC, and both parseDay() and activityEntries() rely on it, so they agree on where a day begins.
 */
#include "account/AccountStatistics.h"

#include "support/Json.h"

#include <QTimeZone>

namespace {

// 28800 seconds are 8 hours east of UTC, so a service day begins at 16:00 UTC on the day before.
constexpr int kServiceDayOffsetSeconds = 28800;

} // namespace

// Midnight is taken at the service's offset and not in the machine's zone, so the result is the
// same on every computer: the 2nd of a month gives 16:00 UTC on the 1st. Text that is no date in
// this form gives none.
std::optional<QDateTime> AccountStatistics::dayStart(const QString &text)
{
    const QDate date = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
    if (!date.isValid())
        return std::nullopt;
    return QDateTime(date, QTime(0, 0), QTimeZone(kServiceDayOffsetSeconds)).toUTC();
}

std::optional<QDateTime> AccountStatistics::parseDay() const
{
    return dayStart(today);
}

QList<LumoActivity::Entry> AccountStatistics::activityEntries() const
{
    QList<LumoActivity::Entry> entries;
    for (const Day &day : days) {
        // A day whose date does not parse is left out, so the list can be shorter than days; the
        // order is kept. Milliseconds become seconds with their fraction: 1500 gives 1.5.
        if (const auto start = dayStart(day.date))
            entries.append({*start, double(day.durationMS) / 1000.0, day.characters, day.count});
    }
    return entries;
}

std::optional<AccountStatistics::Day> AccountStatistics::Day::fromJson(const QJsonValue &value, QString *error)
{
    Json::ObjectReader r(value);
    Day day;
    day.date = r.string(QStringLiteral("date"));
    day.count = r.integer(QStringLiteral("count"));
    day.characters = r.integer(QStringLiteral("characters"));
    day.durationMS = r.integer(QStringLiteral("duration_ms"));
    return r.finish(std::move(day), error);
}

// Writes the same keys that fromJson() reads; a key changed in one must change in the other.
QJsonObject AccountStatistics::Day::toJson() const
{
    return {
        {QStringLiteral("date"), date},
        {QStringLiteral("count"), count},
        {QStringLiteral("characters"), characters},
        {QStringLiteral("duration_ms"), durationMS},
    };
}

std::optional<AccountStatistics> AccountStatistics::fromJson(const QJsonValue &value, QString *error)
{
    Json::ObjectReader r(value);
    AccountStatistics s;
    s.count = r.integer(QStringLiteral("count"));
    s.characters = r.integer(QStringLiteral("characters"));
    s.timezone = r.string(QStringLiteral("timezone"));
    s.today = r.string(QStringLiteral("today"));
    // Each element is read as a Day, by the record's own fromJson().
    s.days = r.list<Day>(QStringLiteral("days"));
    s.durationMS = r.integer(QStringLiteral("duration_ms"));
    s.consumedMS = r.integer(QStringLiteral("consumed_ms"));
    s.savedMinutes = r.integer(QStringLiteral("saved_minutes"));
    s.charactersPerMinute = r.integer(QStringLiteral("characters_per_minute"));
    return r.finish(std::move(s), error);
}

// The keys match those read by fromJson(), and the values are written as stored, without
// recomputing the totals from the days.
QJsonObject AccountStatistics::toJson() const
{
    return {
        {QStringLiteral("count"), count},
        {QStringLiteral("characters"), characters},
        {QStringLiteral("timezone"), timezone},
        {QStringLiteral("today"), today},
        {QStringLiteral("days"), Json::encodeList(days)},
        {QStringLiteral("duration_ms"), durationMS},
        {QStringLiteral("consumed_ms"), consumedMS},
        {QStringLiteral("saved_minutes"), savedMinutes},
        {QStringLiteral("characters_per_minute"), charactersPerMinute},
    };
}
