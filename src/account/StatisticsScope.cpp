/*
 * Reads a scope from its two JSON strings; on failure it returns none and fills error unless that
 * is null.
 */
#include "account/StatisticsScope.h"

#include "support/Json.h"

std::optional<StatisticsScope> StatisticsScope::fromJson(const QJsonValue &value, QString *error)
{
    Json::ObjectReader r(value);
    StatisticsScope scope{r.string(QStringLiteral("server")), r.string(QStringLiteral("userID"))};
    if (!r.ok()) {
        if (error)
            *error = r.error();
        return std::nullopt;
    }
    return scope;
}
