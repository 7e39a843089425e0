/*
 * Queues finished dictations per account and exchanges them for the service's statistics. record()
 * appends an event, saves and starts a sync; a profile load reaches the same sync() through the
 * hook set by attachTo(). sync() admits one run at a time, and runSync() loops over the signed-in
 * account's queue, storing each reply as that account's snapshot and dropping what was sent. The
 * store may be destroyed during a wait, so the coroutines hold a QPointer and test it before
 * touching members again.
 */
#include "account/AccountStatisticsStore.h"

#include "account/AccountAPIClient.h"
#include "account/AccountSession.h"
#include "account/AccountStore.h"
#include "stores/StoreIO.h"
#include "support/Json.h"

#include <QPointer>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace {

QCoro::Task<void> syncIfAlive(QPointer<AccountStatisticsStore> store)
{
    if (store)
        co_await store->sync();
}

// A sync started by a record; nobody awaits it, and the store may be gone before it ends.
QCoro::Task<void> detachedSync(QPointer<AccountStatisticsStore> store)
{
    if (!store)
        co_return;
    try {
        co_await store->sync();
    } catch (...) {
    }
}

} // namespace

std::optional<AccountStatisticsStore::State> AccountStatisticsStore::State::fromJson(const QJsonValue &value,
                                                                                     QString *error)
{
    // The reader carries the first failure through both loops: r.ok() in their conditions stops
    // them there, and the message names the table and the account key at fault.
    Json::ObjectReader r(value);
    const QJsonObject snapshots = r.object(QStringLiteral("snapshots"));
    const QJsonObject pending = r.object(QStringLiteral("pending"));
    State state;
    for (auto it = snapshots.begin(); r.ok() && it != snapshots.end(); ++it) {
        QString itemError;
        if (auto snapshot = AccountStatistics::fromJson(it.value(), &itemError))
            state.snapshots.insert(it.key(), std::move(*snapshot));
        else
            r.fail(QStringLiteral("\"snapshots\".\"%1\": %2").arg(it.key(), itemError));
    }
    for (auto it = pending.begin(); r.ok() && it != pending.end(); ++it) {
        QString itemError;
        if (auto events = Json::decodeList<StatisticsEvent>(it.value(), &itemError))
            state.pending.insert(it.key(), std::move(*events));
        else
            r.fail(QStringLiteral("\"pending\".\"%1\": %2").arg(it.key(), itemError));
    }
    return r.finish(std::move(state), error);
}

QJsonObject AccountStatisticsStore::State::toJson() const
{
    QJsonObject snapshotsJson;
    for (auto it = snapshots.begin(); it != snapshots.end(); ++it)
        snapshotsJson.insert(it.key(), it.value().toJson());
    QJsonObject pendingJson;
    for (auto it = pending.begin(); it != pending.end(); ++it)
        pendingJson.insert(it.key(), Json::encodeList(it.value()));
    return {{QStringLiteral("snapshots"), snapshotsJson}, {QStringLiteral("pending"), pendingJson}};
}

AccountStatisticsStore::AccountStatisticsStore(StoreIO &io, AccountSession &session, AccountAPIClient &client,
                                               QObject *parent)
    : QObject(parent)
    , m_io(io)
    , m_session(session)
    , m_client(client)
    , m_path(io.filePath(kFileName))
{
    if (auto state = m_io.loadJSONValueFile<State>(m_path, kStoreName))
        m_state = std::move(*state);
}

std::optional<AccountStatistics> AccountStatisticsStore::snapshot(const std::optional<StatisticsScope> &scope) const
{
    if (!scope)
        return std::nullopt;
    const auto it = m_state.snapshots.constFind(scope->text());
    if (it == m_state.snapshots.constEnd())
        return std::nullopt;
    return *it;
}

StatisticsEvent AccountStatisticsStore::makeEvent(const QUuid &id, const QDateTime &date, double durationSec,
                                                  qint64 characters)
{
    const double ms = durationSec * 1000;
    StatisticsEvent event;
    event.id = id;
    event.occurredAt = StatisticsEvent::formatOccurredAt(date);
    // Seconds become whole milliseconds: 2.5 gives 2500, 5000 is cut from 5000000 to 3600000. NaN,
    // infinity and negatives give 0, so an infinite duration does not become the maximum; the
    // finite test must come before the rounding, which has no defined result for them.
    event.durationMS = std::llround(std::isfinite(ms) && ms >= 0 ? std::min(ms, kMaxDurationMS) : 0.0);
    event.characters = std::clamp<qint64>(characters, 0, kMaxCharacters);
    return event;
}

void AccountStatisticsStore::record(const QUuid &id, const QDateTime &date, double durationSec, qint64 characters,
                                    const std::optional<StatisticsScope> &scope)
{
    if (!scope)
        return;
    QList<StatisticsEvent> &events = m_state.pending[scope->text()];
    if (std::any_of(events.cbegin(), events.cend(), [&](const StatisticsEvent &e) { return e.id == id; }))
        return;
    events.append(makeEvent(id, date, durationSec, characters));
    // Saved before the sync starts, so the event is already queued and its write requested
    // whatever the network does. If a sync is running, the new one returns at once and the running
    // loop picks the event up, provided it belongs to the same account.
    save();
    detachedSync(QPointer<AccountStatisticsStore>(this));
}

void AccountStatisticsStore::attachTo(AccountStore &account)
{
    // The lambda only calls a coroutine and is not one itself, so the pointer is copied into the
    // coroutine's frame and does not depend on the lambda staying alive.
    account.setStatisticsSync([store = QPointer<AccountStatisticsStore>(this)] { return syncIfAlive(store); });
}

QCoro::Task<void> AccountStatisticsStore::sync()
{
    // Nothing is awaited between this test and setting the flag, so two callers on the main thread
    // cannot both get through.
    if (m_syncing || !m_session.isLoggedIn())
        co_return;
    QPointer<AccountStatisticsStore> self(this);
    m_syncing = true;
    setStatus(kStatusSyncing);
    try {
        // runSync() clears m_syncing on its own returns while the store lives, but an exception
        // skips that. Without the handler below, the flag would stay set and block later syncs.
        co_await runSync();
    } catch (...) {
        // The error itself is dropped: what was queued stays queued for the next trigger.
        if (self)
            finishSync(kStatusFailed);
    }
}

QCoro::Task<void> AccountStatisticsStore::runSync()
{
    QPointer<AccountStatisticsStore> self(this);
    // Refreshes the tokens when they are about to expire; the request below asks again for the one it sends.
    co_await m_session.validAccessToken();
    if (!self)
        co_return;
    // Read after the wait because a token refresh can set or change the user. A session restored
    // without a saved user id is logged in yet has no scope until then.
    const std::optional<StatisticsScope> scope = m_session.statisticsScope();
    if (!scope) {
        finishSync(kStatusNeedsUser);
        co_return;
    }
    const QString key = scope->text();
    for (;;) {
        // A copy, so events recorded during the waits below do not alter what is sent. 250 queued
        // events go out as 100, 100 and 50; an empty queue makes one GET and ends.
        const QList<StatisticsEvent> batch = m_state.pending.value(key).mid(0, kBatchSize);
        const QString token = co_await m_session.validAccessToken();
        if (!self)
            co_return;
        // The token belongs to whoever is signed in now. This test keeps it from being sent with
        // another account's batch, and nothing is awaited between here and the request.
        if (m_session.statisticsScope() != scope) {
            finishSync(kStatusWaiting);
            co_return;
        }
        // Built outside the co_await: GCC 12 destroys an aggregate temporary of an awaited expression twice.
        std::optional<QByteArray> body;
        if (!batch.isEmpty()) {
            AccountAPIClient::Batch upload;
            upload.events = batch;
            body = upload.encoded();
        }
        AccountStatistics reply = co_await m_client.request<AccountStatistics>(
            body ? QStringLiteral("POST") : QStringLiteral("GET"),
            body ? QStringLiteral("/v1/statistics/dictations") : QStringLiteral("/v1/statistics"), std::nullopt, body,
            token);
        if (!self)
            co_return;

        // The reply belongs to the account the batch was sent for, whoever is signed in now; events recorded during
        // the request stay queued.
        m_state.snapshots.insert(key, std::move(reply));
        // Matched by id, not by position, since the queue may have changed during the request.
        // After a GET the set is empty and nothing is removed.
        QSet<QUuid> sent;
        for (const StatisticsEvent &event : batch)
            sent.insert(event.id);
        m_state.pending[key].removeIf([&](const StatisticsEvent &e) { return sent.contains(e.id); });
        save();

        // Checked only after saving, so a reply is kept even if the user has switched; the status
        // then must not claim the new account is synced.
        if (m_session.statisticsScope() != scope) {
            finishSync(kStatusWaiting);
            co_return;
        }
        if (m_state.pending.value(key).isEmpty()) {
            finishSync(kStatusSynced);
            co_return;
        }
    }
}

void AccountStatisticsStore::save()
{
    m_io.writeJSONValueFileAsync(m_state, m_path, kStoreName);
    // The revision is raised before the signal, so a slot calling revision() reads the number it
    // was passed.
    Q_EMIT revisionChanged(++m_revision);
}

void AccountStatisticsStore::setStatus(const QString &status)
{
    m_status = status;
    Q_EMIT statusChanged(m_status);
}

void AccountStatisticsStore::finishSync(const QString &status)
{
    // Cleared before the status signal, so a slot that answers it by calling sync() can start a
    // new run.
    m_syncing = false;
    setStatus(status);
}

#include "moc_AccountStatisticsStore.cpp"
