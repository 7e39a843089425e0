#pragma once

#include "account/AccountStatistics.h"
#include "account/StatisticsEvent.h"
#include "stores/DictationStatisticsSink.h"
#include "stores/StatisticsScope.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

class AccountAPIClient;
class AccountSession;
class AccountStore;
class StoreIO;

// Counts dictations for the account service: one event per dictation added to the history, queued per account and
// sent in batches of at most 100, and per account the last statistics the service returned, so the home page can
// show them without asking the service. Both live in "account-statistics.json" and survive restarts. The account is
// read only through the session, and again after every wait, so that events of one account never go out under
// another. Main thread only. There is no timer and no retry: a failed sync waits for the next record or profile load.
class AccountStatisticsStore : public QObject, public DictationStatisticsSink {
    Q_OBJECT
public:
    static inline const QString kFileName = QStringLiteral("account-statistics.json");
    static inline const QString kStoreName = QStringLiteral("AccountStatistics");
    static constexpr qsizetype kBatchSize = 100;
    static constexpr double kMaxDurationMS = 3600000;
    static constexpr qint64 kMaxCharacters = 100000;

    static inline const QString kStatusWaiting = QStringLiteral("等待同步");
    static inline const QString kStatusSyncing = QStringLiteral("同步中");
    static inline const QString kStatusNeedsUser = QStringLiteral("等待登录信息");
    static inline const QString kStatusSynced = QStringLiteral("已同步");
    static inline const QString kStatusFailed = QStringLiteral("暂时无法同步，稍后重试");

    // The file's content; both tables keyed by StatisticsScope::text(). Emptied pending lists stay; nothing is pruned.
    struct State {
        QMap<QString, AccountStatistics> snapshots;
        QMap<QString, QList<StatisticsEvent>> pending; // oldest first, each id at most once

        bool operator==(const State &) const = default;
        static std::optional<State> fromJson(const QJsonValue &value, QString *error);
        QJsonObject toJson() const;
    };

    // Reads the file once; a missing or unreadable one (moved aside by the loader) gives empty tables.
    AccountStatisticsStore(StoreIO &io, AccountSession &session, AccountAPIClient &client, QObject *parent = nullptr);

    qint64 revision() const { return m_revision; }
    const QString &status() const { return m_status; }
    const State &state() const { return m_state; }
    QString filePath() const { return m_path; }

    // The stored statistics of an account; none without a scope or a snapshot.
    std::optional<AccountStatistics> snapshot(const std::optional<StatisticsScope> &scope) const;

    // Queues one dictation for the scope's account and starts a sync without waiting for it. Nothing without a scope;
    // an id already queued for the scope changes nothing.
    void record(const QUuid &id, const QDateTime &date, double durationSec, qint64 characters,
                const std::optional<StatisticsScope> &scope) override;

    // Sends the signed-in account's queue in batches, or fetches its statistics when nothing is queued. Returns at
    // once while another sync runs or nobody is signed in. Never throws.
    QCoro::Task<void> sync();

    // Makes the account store's profile loads end with this store's sync.
    void attachTo(AccountStore &account);

Q_SIGNALS:
    void revisionChanged(qint64 revision);
    void statusChanged(const QString &status);

private:
    static StatisticsEvent makeEvent(const QUuid &id, const QDateTime &date, double durationSec, qint64 characters);
    QCoro::Task<void> runSync();
    void save();
    void setStatus(const QString &status);
    void finishSync(const QString &status);

    StoreIO &m_io;
    AccountSession &m_session;
    AccountAPIClient &m_client;
    QString m_path;
    State m_state;
    qint64 m_revision = 0;
    QString m_status = kStatusWaiting;
    bool m_syncing = false;
};
