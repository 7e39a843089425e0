/*
 * Turns the history's retention choice into its settings text and back, and into the length in
 * seconds that HistoryStore subtracts from now to get its cutoff.
 */
#pragma once

#include <QList>
#include <QString>

#include <optional>

// How long dictations stay in the history; stored as its text under "history.retention".
enum class HistoryRetention { day, week, month, year, forever };

inline const QList<HistoryRetention> &allHistoryRetentions()
{
    // A choice left out here could be stored but not read back, since parsing tries only these.
    static const QList<HistoryRetention> all{HistoryRetention::day, HistoryRetention::week, HistoryRetention::month,
                                             HistoryRetention::year, HistoryRetention::forever};
    return all;
}

// Changing a text orphans settings already stored with it: they would read back as none, which
// HistoryStore takes as forever.
inline QString toString(HistoryRetention retention)
{
    switch (retention) {
    case HistoryRetention::day:
        return QStringLiteral("1d");
    case HistoryRetention::week:
        return QStringLiteral("7d");
    case HistoryRetention::month:
        return QStringLiteral("30d");
    case HistoryRetention::year:
        return QStringLiteral("365d");
    case HistoryRetention::forever:
        return QStringLiteral("forever");
    }
    return {};
}

inline std::optional<HistoryRetention> historyRetentionFromString(const QString &text)
{
    // The match is exact: "7d" gives week, "7D" none.
    for (const HistoryRetention r : allHistoryRetentions())
        if (toString(r) == text)
            return r;
    return std::nullopt;
}

// The window in seconds; none for forever.
inline std::optional<qint64> windowSecs(HistoryRetention retention)
{
    switch (retention) {
    case HistoryRetention::day:
        return 86400;
    case HistoryRetention::week:
        return 604800;
    case HistoryRetention::month:
        // Always 30 days of 86400 seconds, whatever the calendar month.
        return 2592000;
    case HistoryRetention::year:
        return 31536000;
    case HistoryRetention::forever:
        return std::nullopt;
    }
    return std::nullopt;
}
