/*
 * Runs ManagedASRInfo against a fake account service and a clock moved by hand, to pin how it
 * reads, caches and falls back on the protocol and model it is told. The tests go through ask()
 * and compare how many requests reached the service, which tells a cached answer from a fetched
 * one. A reply given to script() serves one request; after it the service answers from its asrInfo
 * field.
 */
#include "FakeAccountService.h"
#include "TaskOutcome.h"
#include "TestClock.h"

#include "account/AccountAPIClient.h"
#include "llm/ManagedASRInfo.h"
#include "support/Settings.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

inline void PrintTo(const ManagedASRInfo::Info &info, std::ostream *os)
{
    *os << (info.protocol == ManagedASRInfo::Proto::volc ? "volc/" : "dashscope/") << info.model.toStdString();
}

namespace {

using Info = ManagedASRInfo::Info;
using Proto = ManagedASRInfo::Proto;

class ManagedASRInfoTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Members are built in the order written, and client and info are constructed from the ones
    // above them, so this order must stay.
    TestClock clock;
    FakeAccountService service{clock};
    Settings settings{dir.filePath("settings.json")};
    AccountAPIClient client{settings, clock, service.baseURL()};
    ManagedASRInfo info{client, clock};
    QString token;

    // A token the service issued, as the account store holds it.
    void SetUp() override { token = runToEnd(client.refresh(service.issueRefreshToken())).value->accessToken; }

    Info ask() { return *runToEnd(info.info(token)).value; }
    int queries() const { return service.requestCount(ManagedASRInfo::kPath); }
};

} // namespace

TEST_F(ManagedASRInfoTest, ProtocolOfTheAnswer)
{
    struct Case {
        const char *protocol;
        Proto expected;
    };
    // The match ignores case but takes the whole word: "VOLC" reads as volc, while "volcengine"
    // and an empty protocol fall to dashscope.
    for (const Case c : {Case{"volc", Proto::volc}, Case{"VOLC", Proto::volc}, Case{"dashscope", Proto::dashscope},
                         Case{"volcengine", Proto::dashscope}, Case{"", Proto::dashscope}}) {
        SCOPED_TRACE(c.protocol);
        service.script("GET", ManagedASRInfo::kPath,
                       FakeAccountService::Reply::json(200, QJsonObject{{"protocol", c.protocol}, {"model", "Big-1"}}));
        // Nothing moves the clock in this loop, so without this the second case would get the
        // first case's cached answer.
        info.clearFetchedAt();
        EXPECT_EQ(ask(), (Info{c.expected, "Big-1"}));
    }
    // The token goes as bearer.
    EXPECT_EQ(service.requests().last().header("Authorization"), "Bearer " + token.toUtf8());
}

TEST_F(ManagedASRInfoTest, CachedForFiveMinutesAndKeptAfterFailures)
{
    // Nothing cached and the query fails: the fallback, not stored.
    service.script("GET", ManagedASRInfo::kPath, FakeAccountService::Reply::error(500, "down", "维护中"));
    EXPECT_EQ(ask(), ManagedASRInfo::fallback());
    EXPECT_EQ(ask(), (Info{Proto::dashscope, "fun-asr-realtime"}));
    // Two requests although no time has passed: the failed query left no fetch time, so the second
    // ask went out as well.
    EXPECT_EQ(queries(), 2);
    ASSERT_TRUE(info.fetchedAt());
    const QDateTime fetched = *info.fetchedAt();

    // At 299 seconds the old answer still holds although the service has a new one; one second
    // later, at 300, it is stale.
    clock.setNow(clock.now().addSecs(299));
    service.asrInfo = QJsonObject{{"protocol", "volc"}, {"model", "bigmodel"}};
    EXPECT_EQ(ask().protocol, Proto::dashscope);
    EXPECT_EQ(queries(), 2);
    clock.setNow(clock.now().addSecs(1));
    EXPECT_EQ(ask(), (Info{Proto::volc, "bigmodel"}));
    EXPECT_EQ(queries(), 3);

    // A failed query after the cache went stale answers with the stale answer and leaves fetchedAt as it was.
    clock.setNow(clock.now().addSecs(600));
    const QDateTime lastFetch = *info.fetchedAt();
    EXPECT_NE(lastFetch, fetched);
    // A 200 reply without a model counts as a failed query, just like the 401.
    for (auto reply : {FakeAccountService::Reply::error(401, "unauthorized", "未登录"),
                       FakeAccountService::Reply::json(200, QJsonObject{{"protocol", "volc"}})}) {
        service.script("GET", ManagedASRInfo::kPath, reply);
        EXPECT_EQ(ask(), (Info{Proto::volc, "bigmodel"}));
        EXPECT_EQ(info.fetchedAt(), lastFetch);
    }

    // clearFetchedAt: the next call asks again even within the five minutes.
    EXPECT_EQ(ask(), (Info{Proto::volc, "bigmodel"}));
    // The ask above succeeded and renewed the cache, so the one extra request counted below comes
    // from clearing the fetch time.
    const int before = queries();
    info.clearFetchedAt();
    service.asrInfo = QJsonObject{{"protocol", "dashscope"}, {"model", "paraformer"}};
    EXPECT_EQ(ask(), (Info{Proto::dashscope, "paraformer"}));
    EXPECT_EQ(queries(), before + 1);
}
