#pragma once

#include "account/AccountStatistics.h"
#include "ui/main-window/home/LumoActivityCard.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <array>
#include <optional>

class AccountStatisticsStore;
class AccountStore;
class Clock;
class DeliveryProgress;
class HistoryStore;
struct DictationRecord;
class HomeStatCard;
class QLabel;

// Where the home page's figures come from: the account's statistics while signed in, else the local history. The
// two are never mixed.
struct HomeStatisticsSources {
    AccountStore &account;
    AccountStatisticsStore &statistics;
    HistoryStore &history;
    // A dictation's text on its way to its target: the figures follow once it is there.
    const DeliveryProgress &delivery;

    bool signedIn() const;
    // The account's statistics for the current scope; none while signed out, without a user id or before a fetch.
    std::optional<AccountStatistics> snapshot() const;
    // Calls onChange, in receiver's context, whenever something the figures are made of may have changed.
    void observe(QObject *receiver, const std::function<void()> &onChange) const;
};

namespace HomeStatistics {

// A figure that cannot be known (yet).
inline const QString kPlaceholder = QStringLiteral("—");
inline const QString kAccountSource = QStringLiteral("账号统计");
inline const QString kLocalSource = QStringLiteral("本机统计");

// An integer with "," between every group of three digits: 12345 → "12,345".
QString formatCount(qint64 value);

// Minutes saved against typing at 40 characters a minute: characters / 40 − seconds / 60, truncated toward zero and
// never below 0. None when the totals give no finite figure within the 64-bit range.
std::optional<qint64> savedMinutesEstimate(qint64 characters, double seconds);

// The local history's figures.
struct LocalTotals {
    qint64 records = 0;
    qint64 characters = 0;
    double seconds = 0;
    qint64 charactersPerMinute = 0;
};

// The header's source label and the five card values (count, characters, consumed, speed, saved).
struct Values {
    QString source;
    std::array<QString, 5> cards;
    bool operator==(const Values &) const = default;
};
Values values(bool signedIn, const std::optional<AccountStatistics> &snapshot, const LocalTotals &local);

// The account's days are those of Beijing time, whatever the computer's zone.
inline constexpr int kAccountDayOffsetSeconds = 28800;
inline const QString kAccountActivityHelp =
    QStringLiteral("同一账号在各电脑的听写统计，按北京时间分日；历史正文和录音只留本机。");
inline const QString kLocalActivityHelp = QStringLiteral("仅统计本机仍保留的听写记录。");

// The heat map's inputs: signed in, the snapshot's days in UTC+8 up to its current day (none and now without a
// snapshot); signed out, one dictation per local record in the computer's zone, up to now.
LumoActivityCard::Inputs activityInputs(bool signedIn, const std::optional<AccountStatistics> &snapshot,
                                        const QList<DictationRecord> &records, const QTimeZone &localZone);

} // namespace HomeStatistics

// The home page's "使用概览": a header naming the source and five figures in one row of equal columns. It keeps
// itself current from the account, its statistics and the history. Main thread.
class StatisticsSection final : public QWidget {
    Q_OBJECT
public:
    explicit StatisticsSection(HomeStatisticsSources sources, QWidget *parent = nullptr);

    void refresh();

    HomeStatistics::Values shown() const;

private:
    HomeStatisticsSources m_sources;
    QLabel *m_source = nullptr;
    std::array<HomeStatCard *, 5> m_cards{};
};

// The home page's activity card, kept current from the same sources as the statistics.
// localZone: the zone that splits the local history's days.
LumoActivityCard *makeActivityCard(HomeStatisticsSources sources, Clock &clock, QWidget *parent = nullptr,
                                   const QTimeZone &localZone = QTimeZone::systemTimeZone());
