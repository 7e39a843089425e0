#pragma once

#include "stores/LumoActivity.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// The statistics the account service keeps for an account, as it returns them; persisted unchanged.
struct AccountStatistics {
    struct Day {
        QString date; // "yyyy-MM-dd"
        qint64 count = 0;
        qint64 durationMS = 0;
        qint64 characters = 0;

        bool operator==(const Day &) const = default;

        static std::optional<Day> fromJson(const QJsonValue &value, QString *error);
        QJsonObject toJson() const;
    };

    qint64 count = 0;
    qint64 characters = 0;
    qint64 durationMS = 0;
    qint64 consumedMS = 0; // hosted speech time metered by the service
    qint64 savedMinutes = 0;
    qint64 charactersPerMinute = 0;
    QString timezone; // kept and passed on; never used to read dates
    QString today;    // "yyyy-MM-dd"
    QList<Day> days;  // in the service's order

    bool operator==(const AccountStatistics &) const = default;

    // The instant `today` denotes (see dayStart), absent when it does not parse.
    std::optional<QDateTime> parseDay() const;

    // A service day text read as midnight at the start of that day at UTC+08:00, whatever the service's or the
    // user's time zone: the service splits days by Beijing time.
    static std::optional<QDateTime> dayStart(const QString &text);

    // The days as heat-map samples, in the service's order: days whose date does not parse are left out; nothing is
    // merged or clamped.
    QList<LumoActivity::Entry> activityEntries() const;

    static std::optional<AccountStatistics> fromJson(const QJsonValue &value, QString *error);
    QJsonObject toJson() const;
};
