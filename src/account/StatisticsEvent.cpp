/*
 * Converts a dictation's statistics record to and from JSON under the same four keys, and formats
 * its time stamp.
 */
#include "account/StatisticsEvent.h"

#include "support/Json.h"

QString StatisticsEvent::formatOccurredAt(const QDateTime &moment)
{
    // The pattern has no fraction, so 16:15:30.900 at UTC+8 becomes 08:15:30Z, cut and not
    // rounded.
    return moment.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('Z');
}

std::optional<StatisticsEvent> StatisticsEvent::fromJson(const QJsonValue &value, QString *error)
{
    Json::ObjectReader r(value);
    StatisticsEvent event;
    event.id = r.uuid(QStringLiteral("id"));
    event.characters = r.integer(QStringLiteral("characters"));
    // Kept as text; it is not parsed as a date here.
    event.occurredAt = r.string(QStringLiteral("occurred_at"));
    event.durationMS = r.integer(QStringLiteral("duration_ms"));
    return r.finish(std::move(event), error);
}

QJsonObject StatisticsEvent::toJson() const
{
    return {
        {QStringLiteral("id"), Json::uuidToJson(id)},
        {QStringLiteral("characters"), characters},
        {QStringLiteral("occurred_at"), occurredAt},
        {QStringLiteral("duration_ms"), durationMS},
    };
}
