/*
 * Follows a dictation from the history store through the statistics store to the fake service, and
 * checks how the statistics fetch ties in with a profile refresh. The fixture builds the real
 * stores over one temporary folder and signs in before each test body, so one statistics fetch has
 * already been counted when a test starts. Replies are held back on the test clock, which lets a
 * test look at the state in between before it advances the clock and pumps events until the reply
 * has been handled.
 */
#include "AccountTestSupport.h"
#include "FakeAccountService.h"
#include "FakeDesktopServices.h"
#include "FakeSecretStore.h"
#include "LogCapture.h"
#include "TestClock.h"
#include "TestUtil.h"

#include "account/AccountAPIClient.h"
#include "account/AccountStatisticsStore.h"
#include "account/AccountStore.h"
#include "stores/CredentialStore.h"
#include "stores/HistoryStore.h"
#include "stores/StoreIO.h"
#include "support/Settings.h"

#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Reply = FakeAccountService::Reply;

namespace {

const QString kWiringUploadPath = QStringLiteral("/v1/statistics/dictations");

// The application's account, statistics and history stores over one data folder and the fake service, wired as the
// application wires them.
class AccountStatisticsWiringTest : public ::testing::Test {
protected:
    AccountStatisticsWiringTest()
    {
        // Attached before the login, because the wait below depends on this sign-in's profile load
        // reaching the statistics store.
        statistics.attachTo(account);
        account.login();
        account.handleCallback(service.signIn(desktop.opened.last()));
        // The sign-in's profile load ends with a sync, which fetches the statistics.
        EXPECT_TRUE(pumpUntil([&] { return statistics.status() == AccountStatisticsStore::kStatusSynced; }));
    }

    HistoryStore::NewDictation dictation(std::optional<StatisticsScope> scope) const
    {
        HistoryStore::NewDictation d;
        // Four characters here and 2.5 seconds below are what the first test expects back as
        // "characters" 4 and "duration_ms" 2500.
        d.rawTextFromASR = d.dictionaryRenderText = d.localRuleRenderText = d.LLMRenderText = "你好世界";
        d.textBeforeHUDReview = d.textAfterHUDReview = d.renderText = "你好世界";
        d.durationSec = 2.5;
        d.statisticsScope = std::move(scope);
        return d;
    }

    // Members are built in this order and destroyed in reverse. Each one takes references to those
    // above it, so a new member must come after everything it uses.
    LogCapture log;
    QTemporaryDir dir;
    TestClock clock;
    Settings settings{dir.filePath("settings.json")};
    FakeAccountService service{clock};
    FakeSecretStore secrets;
    FakeDesktopServices desktop;
    SerialQueue queue{kStoreIOQueueLabel};
    StoreIO io{dir.filePath("data"), queue, clock};
    CredentialStore credentials{io.directory(), settings, secrets, clock};
    AccountAPIClient client{settings, clock, service.baseURL()};
    AccountStore account{client, credentials, settings, clock, desktop};
    AccountStatisticsStore statistics{io, account, client};
    HistoryStore history{io, settings, statistics};
};

} // namespace

TEST_F(AccountStatisticsWiringTest, AddedDictationsReachTheServiceForTheirAccount)
{
    ASSERT_EQ(service.requestCount("/v1/statistics"), 1);
    const auto scope = account.statisticsScope();
    ASSERT_TRUE(scope);

    // A dictation without a scope belongs to no account, so it must neither change the statistics
    // nor reach the service.
    history.add(dictation(std::nullopt));
    drainEvents();
    EXPECT_EQ(statistics.revision(), 1) << "only the sign-in's fetch";

    // The held answer keeps the upload in flight, so the event can be found in the file before the
    // service accepts it.
    service.script("POST", kWiringUploadPath, Reply::delayedServiceAnswer(5s));
    const QUuid id = history.add(dictation(scope));
    ASSERT_TRUE(pumpUntil([&] { return service.requestCount(kWiringUploadPath) == 1; }));
    const auto sent = service.requests().last().json().value("events").toArray();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].toObject().value("id"), Json::uuidToJson(id));
    EXPECT_EQ(sent[0].toObject().value("characters"), 4);
    EXPECT_EQ(sent[0].toObject().value("duration_ms"), 2500);

    // Queued in the file until the service accepts it.
    auto queuedOnDisk = [&] {
        io.flush();
        const auto value = Json::parse(readFileBytes(io.filePath("account-statistics.json")), nullptr);
        const auto state = AccountStatisticsStore::State::fromJson(value.value_or(QJsonObject{}), nullptr);
        EXPECT_TRUE(state);
        // Pending events are keyed by the scope's text. A missing key gives an empty list, just as
        // an unreadable state would, and the expectation above tells the two apart.
        return state ? state->pending.value(scope->text()) : QList<StatisticsEvent>{};
    };
    ASSERT_EQ(queuedOnDisk().size(), 1);
    EXPECT_EQ(queuedOnDisk()[0].id, id);
    clock.advance(5s);
    ASSERT_TRUE(pumpUntil([&] { return statistics.status() == AccountStatisticsStore::kStatusSynced; }));
    EXPECT_TRUE(queuedOnDisk().isEmpty());
    EXPECT_TRUE(service.violations().isEmpty()) << service.violations().join("\n").toStdString();
}

TEST_F(AccountStatisticsWiringTest, ProfileRefreshEndsAfterTheStatisticsReply)
{
    service.script("GET", "/v1/statistics", Reply::delayedServiceAnswer(10s));
    TaskOutcome<void> refresh;
    auto running = startInto(account.refreshProfile(), refresh);
    // The second fetch; the first came from the fixture's sign-in.
    ASSERT_TRUE(pumpUntil([&] { return service.requestCount("/v1/statistics") == 2; }));
    drainEvents();
    EXPECT_FALSE(refresh.done);
    EXPECT_EQ(statistics.status(), AccountStatisticsStore::kStatusSyncing);

    clock.advance(10s);
    ASSERT_TRUE(pumpUntil([&] { return refresh.done; }));
    EXPECT_EQ(statistics.status(), AccountStatisticsStore::kStatusSynced);

    // A profile of another user is dropped and starts no sync.
    service.user["id"] = "u-other";
    const auto again = runToEnd(account.refreshProfile());
    EXPECT_TRUE(again.done);
    // Gives a sync started by mistake the chance to send its request before the count is checked.
    drainEvents();
    EXPECT_EQ(service.requestCount("/v1/statistics"), 2);
}
