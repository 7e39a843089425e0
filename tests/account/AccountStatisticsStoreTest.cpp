/*
 * Drives the statistics store against a fake HTTP service, a fake session and a hand-moved clock,
 * with its file in a temporary directory. A recorded dictation enters the pending list of its
 * account and is written to disk; a sync uploads that list in batches, or fetches the statistics
 * when the list is empty, and stores the reply as the account's snapshot. Tests either seed the
 * file with writeState() before open(), or record through the open store, then compare its state,
 * the file and the requests the service received. Setting loggedIn to false keeps record() from
 * starting a sync, which lets a test look at the queue alone.
 */
#include "AccountTestSupport.h"
#include "FakeAccountService.h"
#include "FakeAccountSession.h"
#include "LogCapture.h"
#include "TestClock.h"
#include "TestUtil.h"

#include "account/AccountAPIClient.h"
#include "account/AccountStatisticsStore.h"
#include "stores/StoreIO.h"
#include "support/Settings.h"

#include <QDir>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

using namespace std::chrono_literals;
using Reply = FakeAccountService::Reply;
using Store = AccountStatisticsStore;

namespace {

const QString kUploadPath = QStringLiteral("/v1/statistics/dictations");

// The seconds wrap after 60, so event 61 has the same time as event 1. Events stay distinct
// through their random ids, and their order is their place in the list, not their time.
StatisticsEvent event(int n)
{
    return {QUuid::createUuid(), QStringLiteral("2026-01-01T00:00:%1Z").arg(n % 60, 2, 10, QChar('0')), n, n};
}

QList<StatisticsEvent> events(int count)
{
    QList<StatisticsEvent> list;
    for (int i = 0; i < count; ++i)
        list.append(event(i));
    return list;
}

class AccountStatisticsStoreTest : public ::testing::Test {
protected:
    // Exchanges a refresh token for an access token issued by the fake service and gives it to the
    // fake session. The checks are EXPECT because the fatal ASSERT macros return a value-less
    // result, which a constructor does not allow.
    AccountStatisticsStoreTest()
    {
        service.setAccessLifetime(std::nullopt);
        const auto session = runToEnd(client.refresh(service.issueRefreshToken()));
        EXPECT_TRUE(session.value);
        if (session.value)
            account.accessToken = session.value->accessToken;
        account.scope = mine;
    }

    // When a store is already open, the new one is built, and has read the file, before the
    // assignment destroys the old one. Tests that need the old store gone first call store.reset()
    // themselves.
    Store &open()
    {
        store = std::make_unique<Store>(io, account, client);
        return *store;
    }

    QString filePath() const { return io.filePath(Store::kFileName); }
    // Writes the file directly, not through the store, so it has to run before open() for the
    // store to load it.
    void writeState(const Store::State &state) { writeFileBytes(filePath(), Json::encode(state.toJson())); }
    // Flushes first so that writes still in the queue reach the file. Text that is not JSON and
    // JSON that is not a valid state both come back as nullopt.
    std::optional<Store::State> onDisk()
    {
        io.flush();
        const auto value = Json::parse(readFileBytes(filePath()), nullptr);
        return value ? Store::State::fromJson(*value, nullptr) : std::nullopt;
    }

    // Runs one sync to its end.
    void syncToEnd() { ASSERT_TRUE(runToEnd(store->sync()).done); }

    // The number of events of each upload, in order.
    QList<int> uploads() const
    {
        // Counts what was sent, not what was accepted: a batch answered with an error is listed
        // too.
        QList<int> sizes;
        for (const auto &request : service.requests())
            if (request.path == kUploadPath)
                sizes.append(int(request.json().value("events").toArray().size()));
        return sizes;
    }
    int statisticsRequests() const
    {
        return service.requestCount("/v1/statistics") + service.requestCount(kUploadPath);
    }

    // The order of these members matters. Later ones are built from earlier ones, such as the
    // client from the service's base URL, and destruction runs in reverse, so the store goes first
    // while the objects it was given still exist.
    LogCapture log;
    QTemporaryDir dir;
    TestClock clock;
    SerialQueue queue{kStoreIOQueueLabel};
    StoreIO io{dir.filePath("data"), queue, clock};
    Settings settings{dir.filePath("settings.json")};
    FakeAccountService service{clock};
    AccountAPIClient client{settings, clock, service.baseURL()};
    FakeAccountSession account;
    // Both scopes share one server and differ only in the user, so tests that keep them apart
    // depend on the user part.
    StatisticsScope mine{service.baseURL(), "u-1001"};
    StatisticsScope other{service.baseURL(), "u-2002"};
    std::unique_ptr<Store> store;
};

} // namespace

TEST_F(AccountStatisticsStoreTest, RecordQueuesOneEventPerDictationOfAnAccount)
{
    account.loggedIn = false; // no sync runs
    auto &s = open();
    QSignalSpy revisions(&s, &Store::revisionChanged);
    EXPECT_EQ(s.status(), Store::kStatusWaiting);

    s.record(QUuid::createUuid(), clock.now(), 1, 1, std::nullopt);
    drainEvents();
    EXPECT_EQ(s.revision(), 0);
    EXPECT_FALSE(QFile::exists(filePath())) << "nothing without a scope";

    const QUuid id("{0f8e4a1c-3b2d-4e5f-9a6b-7c8d9e0f1a2b}");
    // The first record of an id wins: its 2.5 seconds and 12 characters stay, and the later 9 and
    // 9 are dropped. It is stored as 2500 ms, and the time loses its 750 ms without rounding.
    s.record(id, QDateTime(QDate(2025, 3, 1), QTime(8, 15, 30, 750), Qt::UTC), 2.5, 12, mine);
    s.record(id, clock.now(), 9, 9, mine);
    EXPECT_EQ(s.revision(), 1) << "the same id again changes nothing";
    EXPECT_EQ(revisions.count(), 1);
    // The same id under another account goes into that account's own list, so it counts as a
    // second change while the list of the first account keeps one entry.
    s.record(id, clock.now(), 3, 3, other);
    EXPECT_EQ(s.revision(), 2) << "ids are per account";

    const auto disk = onDisk();
    ASSERT_TRUE(disk);
    EXPECT_EQ(*disk, s.state());
    ASSERT_EQ(disk->pending.value(mine.text()).size(), 1);
    EXPECT_EQ(disk->pending.value(mine.text())[0].toJson(), (QJsonObject{{"id", "0F8E4A1C-3B2D-4E5F-9A6B-7C8D9E0F1A2B"},
                                                                         {"characters", 12},
                                                                         {"occurred_at", "2025-03-01T08:15:30Z"},
                                                                         {"duration_ms", 2500}}));
    EXPECT_EQ(statisticsRequests(), 0);
}

TEST_F(AccountStatisticsStoreTest, DurationsAndCharactersAreClamped)
{
    account.loggedIn = false;
    auto &s = open();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double seconds;
        qint64 characters;
        qint64 durationMS;
        qint64 keptCharacters;
    };
    // Durations are kept within 0 to 3,600,000 ms and characters within 0 to 100,000. 4000 seconds
    // would be 4,000,000 ms and is cut to the upper limit, yet positive infinity becomes 0, so
    // values that are not finite are handled before the limits. Otherwise the nearest millisecond
    // is taken: 1.2346 s gives 1235, and 0.0005 s gives 1.
    const Case cases[] = {
        {4000, -5, 3600000, 0},
        {-1, 250000, 0, 100000},
        {inf, 0, 0, 0},
        {-inf, 100000, 0, 100000},
        {std::numeric_limits<double>::quiet_NaN(), 7, 0, 7},
        {1.2344, 1, 1234, 1},
        {1.2346, 1, 1235, 1},
        {0.0005, 1, 1, 1},
    };
    for (const auto &c : cases) {
        s.record(QUuid::createUuid(), clock.now(), c.seconds, c.characters, mine);
        // A copy: value() hands back a list of its own that is gone after this statement.
        const auto last = s.state().pending.value(mine.text()).last();
        EXPECT_EQ(last.durationMS, c.durationMS) << c.seconds;
        EXPECT_EQ(last.characters, c.keptCharacters) << c.characters;
    }
}

TEST_F(AccountStatisticsStoreTest, SyncSendsTheQueueInBatchesOfAHundred)
{
    const auto queued = events(250);
    writeState({{}, {{mine.text(), queued}}});
    auto &s = open();
    QSignalSpy revisions(&s, &Store::revisionChanged);
    syncToEnd();

    EXPECT_EQ(uploads(), (QList<int>{100, 100, 50}));
    // One change for each of the three replies means a sent batch leaves the queue and the new
    // snapshot arrives in a single step.
    EXPECT_EQ(revisions.count(), 3) << "each reply stored";
    EXPECT_EQ(s.status(), Store::kStatusSynced);
    // The account's entry remains with an empty list after its last batch. Comparisons of whole
    // states notice the difference between that and no entry.
    EXPECT_TRUE(s.state().pending.contains(mine.text()));
    EXPECT_TRUE(s.state().pending.value(mine.text()).isEmpty());
    EXPECT_EQ(s.snapshot(mine), AccountStatistics::fromJson(service.statistics, nullptr));
    EXPECT_EQ(onDisk(), s.state());
    EXPECT_TRUE(service.violations().isEmpty()) << service.violations().join("\n").toStdString();

    // Oldest first, each event with its own keys and nothing else in the body.
    const auto bodies = service.requests();
    const QJsonObject last = bodies.last().json();
    EXPECT_EQ(last.keys(), QStringList{"events"});
    // The third batch starts at index 200, after two batches of 100, and ends at 249.
    EXPECT_EQ(last.value("events").toArray().first().toObject(), queued[200].toJson());
    EXPECT_EQ(last.value("events").toArray().last().toObject(), queued[249].toJson());
}

TEST_F(AccountStatisticsStoreTest, AFailedBatchStaysQueuedUntilTheNextRecord)
{
    const auto queued = events(250);
    writeState({{}, {{mine.text(), queued}}});
    // The replies are used in order: the first upload gets the service's normal answer without
    // delay, the second gets the 503.
    service.script("POST", kUploadPath, Reply::delayedServiceAnswer(0ms));
    service.script("POST", kUploadPath, Reply::error(503, "busy", "服务繁忙"));
    QJsonObject firstReply = service.statistics;
    auto &s = open();
    syncToEnd();

    EXPECT_EQ(uploads(), (QList<int>{100, 100}));
    EXPECT_EQ(s.status(), Store::kStatusFailed);
    // Only the accepted batch has left the queue, so the 150 events from index 100 on remain in
    // their order. The snapshot from the first reply is also kept despite the failure.
    EXPECT_EQ(s.state().pending.value(mine.text()), queued.mid(100));
    EXPECT_EQ(s.snapshot(mine), AccountStatistics::fromJson(firstReply, nullptr));

    // No timer, no retry.
    clock.advance(24h);
    drainEvents();
    EXPECT_EQ(uploads().size(), 2);

    // Recording starts a sync without an explicit call. The 150 waiting events and this one make
    // 151, sent as 100 and 51 after the two earlier uploads.
    s.record(QUuid::createUuid(), clock.now(), 1, 1, mine);
    ASSERT_TRUE(pumpUntil([&] { return s.status() == Store::kStatusSynced; }));
    EXPECT_EQ(uploads(), (QList<int>{100, 100, 100, 51}));
    EXPECT_TRUE(s.state().pending.value(mine.text()).isEmpty());
}

TEST_F(AccountStatisticsStoreTest, NothingQueuedFetchesTheStatistics)
{
    // The count of 99 marks the snapshot from disk: it is readable before any request, and the
    // fetched one then replaces it.
    AccountStatistics old;
    old.count = 99;
    writeState({{{mine.text(), old}}, {}});
    auto &s = open();
    EXPECT_EQ(s.snapshot(mine), old);
    syncToEnd();

    EXPECT_EQ(service.requestCount("/v1/statistics"), 1);
    EXPECT_TRUE(uploads().isEmpty());
    EXPECT_EQ(s.snapshot(mine), AccountStatistics::fromJson(service.statistics, nullptr));
    EXPECT_EQ(s.snapshot(other), std::nullopt);
    EXPECT_EQ(s.snapshot(std::nullopt), std::nullopt);
    EXPECT_EQ(s.status(), Store::kStatusSynced);
    EXPECT_TRUE(service.violations().isEmpty());
}

TEST_F(AccountStatisticsStoreTest, AnAccountSwitchDuringARequestKeepsTheReplyForTheOldAccount)
{
    const auto queued = events(3);
    writeState({{}, {{mine.text(), queued}}});
    service.script("POST", kUploadPath, Reply::delayedServiceAnswer(5s));
    auto &s = open();
    TaskOutcome<void> first;
    auto running = startInto(s.sync(), first);
    // The account must not change before the upload has arrived at the service; otherwise the
    // switch would come before the request instead of during it.
    ASSERT_TRUE(pumpUntil([&] { return service.requestCount(kUploadPath) == 1; }));
    EXPECT_EQ(s.status(), Store::kStatusSyncing);

    // A second sync while one runs returns at once and leaves the status.
    QSignalSpy statuses(&s, &Store::statusChanged);
    EXPECT_TRUE(runToEnd(s.sync()).done);
    EXPECT_EQ(statuses.count(), 0);

    // The switch happens while the reply is held back until the clock moves 5 seconds.
    account.scope = other;
    s.record(QUuid::createUuid(), clock.now(), 1, 1, mine); // recorded during the request: stays queued
    clock.advance(5s);
    ASSERT_TRUE(pumpUntil([&] { return first.done; }));

    // The reply belongs to the old account, so the status for the new one is waiting, not synced.
    EXPECT_EQ(s.status(), Store::kStatusWaiting);
    EXPECT_TRUE(s.snapshot(mine));
    EXPECT_FALSE(s.snapshot(other));
    // Only the three uploaded events are removed. The one recorded in the meantime stays, and no
    // second upload follows, since its account is no longer the current one.
    ASSERT_EQ(s.state().pending.value(mine.text()).size(), 1);
    EXPECT_FALSE(queued.contains(s.state().pending.value(mine.text())[0]));
    EXPECT_EQ(uploads(), (QList<int>{3}));
}

TEST_F(AccountStatisticsStoreTest, SyncOnlyForTheSignedInAccountWithAUser)
{
    writeState({{}, {{other.text(), events(3)}, {mine.text(), events(1)}}});
    auto &s = open();

    account.loggedIn = false;
    syncToEnd();
    EXPECT_EQ(s.status(), Store::kStatusWaiting) << "signed out: unchanged";
    // Being signed out ends the sync before the session is asked for a valid token.
    EXPECT_EQ(account.validCalls, 0);

    account.loggedIn = true;
    account.scope.reset();
    syncToEnd();
    EXPECT_EQ(s.status(), Store::kStatusNeedsUser);

    account.scope = mine;
    // The failure comes from the session and not from the service, so the status turns to failed
    // without any statistics request.
    account.validError = std::make_exception_ptr(AccountAPIError::unauthorized());
    syncToEnd();
    EXPECT_EQ(s.status(), Store::kStatusFailed);
    EXPECT_EQ(statisticsRequests(), 0);

    // The same store recovers once the error is gone; an earlier failure does not block a later
    // sync.
    account.validError = nullptr;
    syncToEnd();
    EXPECT_EQ(s.status(), Store::kStatusSynced);
    EXPECT_EQ(uploads(), (QList<int>{1})) << "another account's events are not sent";
    EXPECT_EQ(s.state().pending.value(other.text()).size(), 3);
}

TEST_F(AccountStatisticsStoreTest, PendingEventsSurviveANewStore)
{
    account.loggedIn = false;
    open().record(QUuid::createUuid(), clock.now(), 2, 4, mine);
    const auto state = store->state();
    io.flush();
    // The old store is destroyed before the next is opened, so the equal state can only have come
    // from the file.
    store.reset();
    EXPECT_EQ(open().state(), state);
    // The revision counts changes made in this store object; loading a file does not raise it, and
    // it does not carry over.
    EXPECT_EQ(store->revision(), 0);
}

TEST_F(AccountStatisticsStoreTest, AnUnreadableFileIsMovedAsideAndTheStoreStartsEmpty)
{
    const QJsonObject event{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                            {"characters", 1},
                            {"occurred_at", "2026-01-01T00:00:00Z"},
                            {"duration_ms", 1}};
    // Changes one member of an otherwise good event, so only that member can cause the failure.
    // Passing QJsonValue() stores a null under the key; it does not remove the key.
    auto with = [&](const QString &key, const QJsonValue &value) {
        QJsonObject e = event;
        e[key] = value;
        return QJsonObject{{"snapshots", QJsonObject{}}, {"pending", QJsonObject{{mine.text(), QJsonArray{e}}}}};
    };
    const struct {
        const char *name;
        QByteArray content;
    } cases[] = {
        {"no pending", R"({"snapshots":{}})"},
        {"no snapshots", R"({"pending":{}})"},
        {"not JSON", "{\"snapshots\":"},
        {"a fractional integer", Json::encode(with("duration_ms", 1.5))},
        {"an event without an id", Json::encode(with("id", QJsonValue()))},
        {"a snapshot lacking a key", R"({"snapshots":{"a|b":{"count":1}},"pending":{}})"},
    };
    for (const auto &c : cases) {
        // Empties the directory for each case, so the single moved-aside file counted below
        // belongs to this case.
        for (const QString &name : QDir(io.directory()).entryList(QDir::Files))
            QFile::remove(io.filePath(name));
        writeFileBytes(filePath(), c.content);
        EXPECT_EQ(open().state(), Store::State{}) << c.name;
        EXPECT_FALSE(QFile::exists(filePath())) << c.name;
        EXPECT_EQ(QDir(io.directory()).entryList({Store::kFileName + ".corrupt-*"}, QDir::Files).size(), 1) << c.name;
    }
    // The good form of the same event loads.
    writeFileBytes(filePath(), Json::encode(with("duration_ms", 2)));
    EXPECT_EQ(open().state().pending.value(mine.text()).size(), 1);
}

TEST_F(AccountStatisticsStoreTest, AStoreDestroyedDuringARecordedSyncIsLeftAlone)
{
    service.script("POST", kUploadPath, Reply::delayedServiceAnswer(5s));
    open().record(QUuid::createUuid(), clock.now(), 1, 1, mine);
    // The upload must be in flight before the store is destroyed, so that its reply arrives for a
    // store that no longer exists.
    ASSERT_TRUE(pumpUntil([&] { return service.requestCount(kUploadPath) == 1; }));
    store.reset();
    clock.advance(5s);
    drainEvents();
    // The condition is never true, so this just keeps the event loop running until the limit of 50
    // ms, giving a late reply time to be handled. The test has no value to compare; it passes by
    // getting through this without a crash.
    pumpUntil([] { return false; }, 50);
    SUCCEED();
}
