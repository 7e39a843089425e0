/*
 * Reads a scope back from the two keys toJson writes; finish decides between scope and none.
 */
#include "stores/StatisticsScope.h"

#include "support/Json.h"

std::optional<StatisticsScope> StatisticsScope::fromJson(const QJsonValue &value, QString *error)
{
    Json::ObjectReader r(value);
    StatisticsScope scope{r.string(QStringLiteral("server")), r.string(QStringLiteral("userID"))};
    return r.finish(std::move(scope), error);
}
