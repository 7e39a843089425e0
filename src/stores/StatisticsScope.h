#pragma once

#include <QHashFunctions>
#include <QJsonObject>
#include <QString>

#include <optional>

// Which account service and which user a statistic belongs to.
struct StatisticsScope {
    QString server; // the account service's base URL text as the account API resolves it
    QString userID; // never empty in a scope

    bool operator==(const StatisticsScope &) const = default;

    // The key of every per-account table: server + "|" + userID, unescaped.
    QString text() const { return server + QLatin1Char('|') + userID; }

    static std::optional<StatisticsScope> fromJson(const QJsonValue &value, QString *error);
    QJsonObject toJson() const { return {{QStringLiteral("server"), server}, {QStringLiteral("userID"), userID}}; }
};

inline size_t qHash(const StatisticsScope &s, size_t seed = 0) { return qHashMulti(seed, s.server, s.userID); }
