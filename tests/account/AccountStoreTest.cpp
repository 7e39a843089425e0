/*
 * Drives the account store through sign-in, token refresh, profile load and sign-out against a
 * fake service, a fake browser and a fake keyring. A sign-in starts with login, which opens a
 * page; the service turns that page into a callback address, and handling it exchanges the code,
 * loads the profile and ends in the statistics hook, whose counter tells the tests that the chain
 * is complete. Scripted replies put refusals, delays or silence in the way of single requests. The
 * tests rely on the clock standing still between their own advances, so expiry times and timeouts
 * can be hit to the second.
 */
#include "AccountTestSupport.h"
#include "FakeAccountService.h"
#include "FakeDesktopServices.h"
#include "FakeSecretStore.h"
#include "LogCapture.h"
#include "TestClock.h"
#include "TestUtil.h"

#include "account/AccountAPIClient.h"
#include "account/AccountStore.h"
#include "stores/CredentialStore.h"
#include "support/Settings.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Kind = AccountAPIError::Kind;
using Reply = FakeAccountService::Reply;

namespace {

// Takes the place of the statistics synchronisation and completes at once. The raised counter is
// how a test sees that a profile was applied, since a dropped or failed profile load leaves it
// unchanged.
QCoro::Task<void> countSync(int *count)
{
    ++*count;
    co_return;
}

// The store is held by pointer and not built with the fixture, so that a test can first put
// settings and credentials in place: the store reads the stored session while it is constructed.
class AccountStoreTest : public ::testing::Test {
protected:
    // The body of a destructor runs before the members go, so the log and the service can still be
    // read here, and the check covers every test of the fixture.
    ~AccountStoreTest() override
    {
        // Whatever a test did, no code, verifier or token reached a log line.
        for (const QString &secret : service.secrets())
            EXPECT_FALSE(log.text().contains(secret)) << "logged: " << secret.toStdString();
    }

    AccountStore &makeStore()
    {
        // The new store is complete before the assignment destroys an earlier one. The hook is set
        // after construction, yet still in time for the profile load that a stored session starts,
        // because that load first has to wait for replies.
        store = std::make_unique<AccountStore>(client, credentials, settings, clock, desktop);
        store->setStatisticsSync([this] { return countSync(&syncs); });
        return *store;
    }

    // The pending sign-in's state, as the opened page carries it.
    QString openedState() const { return QUrlQuery(desktop.opened.last()).queryItemValue(QStringLiteral("state")); }

    // A whole browser sign-in, up to the statistics synchronisation that ends the profile load.
    void signIn()
    {
        // The counter keeps growing over a test with several sign-ins, so the wait compares with
        // its value from before this one.
        const int before = syncs;
        store->login();
        store->handleCallback(service.signIn(desktop.opened.last()));
        // A failed ASSERT returns from this helper only; the calling test carries on with its next
        // line.
        ASSERT_TRUE(pumpUntil([&] { return syncs > before; }));
        ASSERT_TRUE(store->isLoggedIn());
    }

    // Signs out and waits until the service heard of it, so no request outlives the test.
    void signOut()
    {
        const int before = service.requestCount("/v1/auth/logout");
        store->logout();
        ASSERT_TRUE(pumpUntil([&] { return service.requestCount("/v1/auth/logout") > before; }));
        drainEvents();
    }

    // Both values are read from the credential store and not through the account store, so the
    // tests see what is really kept.
    QString accessToken() const { return credentials.sessionValue(AccountStore::kAccessTokenKey); }
    QString refreshToken() const { return credentials.get(AccountStore::kRefreshTokenKey); }

    // The store comes last and is therefore destroyed first, while the client, credentials,
    // settings, clock and browser it refers to, and the counter its hook raises, still exist. The
    // log capture comes first and outlives them all.
    LogCapture log;
    QTemporaryDir dir;
    Settings settings{dir.filePath("settings.json")};
    TestClock clock;
    FakeAccountService service{clock};
    AccountAPIClient client{settings, clock, service.baseURL()};
    FakeSecretStore secrets;
    CredentialStore credentials{dir.filePath("data"), settings, secrets, clock};
    FakeDesktopServices desktop;
    int syncs = 0;
    std::unique_ptr<AccountStore> store;
};

} // namespace

TEST_F(AccountStoreTest, LoginOpensTheSignInPageInTheBrowser)
{
    auto &s = makeStore();
    QSignalSpy pending(&s, &AccountStore::loginPendingChanged);
    s.login();

    ASSERT_EQ(desktop.opened.size(), 1);
    const QUrl page = desktop.opened[0];
    EXPECT_EQ(page.toString(QUrl::RemoveQuery), service.baseURL() + "/login");
    const auto items = QUrlQuery(page).queryItems();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0], qMakePair(QString("redirect"), QString("quillon://auth")));
    EXPECT_EQ(items[1].first, "state");
    EXPECT_EQ(items[1].second.size(), 22);
    EXPECT_EQ(items[2].first, "challenge");
    EXPECT_EQ(items[2].second.size(), 43);
    EXPECT_TRUE(s.loginPending());
    // One signal for the change from not pending to pending.
    EXPECT_EQ(pending.count(), 1);

    s.login();
    ASSERT_EQ(desktop.opened.size(), 2);
    EXPECT_NE(openedState(), items[1].second) << "a new attempt has a new state";

    // An unusable service address opens nothing and leaves the pending flag as it was.
    settings.setValue(AccountAPIClient::kServerURLKey, "http://bad host");
    s.login();
    EXPECT_EQ(desktop.opened.size(), 2);
    EXPECT_TRUE(s.loginPending());
    // Login by itself sends nothing to the service; the first request is the code exchange that a
    // callback starts.
    EXPECT_TRUE(service.requests().isEmpty());
}

TEST_F(AccountStoreTest, CallbackExchangesTheCodeAndLoadsTheProfile)
{
    auto &s = makeStore();
    QSignalSpy loggedIn(&s, &AccountStore::loggedInChanged);
    QSignalSpy usage(&s, &AccountStore::usageChanged);
    s.login();
    const QString back = service.signIn(desktop.opened.last());
    s.handleCallback(back);
    ASSERT_TRUE(pumpUntil([&] { return syncs == 1; }));

    EXPECT_TRUE(s.isLoggedIn());
    EXPECT_EQ(s.userID(), "u-1001");
    EXPECT_EQ(s.phone(), "138****0000");
    EXPECT_EQ(s.planName(), "免费版");
    EXPECT_EQ(s.planCode(), "free");
    EXPECT_EQ(s.usedSeconds(), 120);
    EXPECT_EQ(s.limitSeconds(), 3600);
    // The three figures agree: 3600 - 120 = 3480.
    EXPECT_EQ(s.remainingSeconds(), 3480);
    EXPECT_FALSE(s.loginPending());
    EXPECT_EQ(s.loginError(), std::nullopt);
    EXPECT_EQ(loggedIn.count(), 1);
    EXPECT_EQ(usage.count(), 1);
    EXPECT_EQ(s.statisticsScope(), (StatisticsScope{service.baseURL(), "u-1001"}));

    // The refresh token is persisted (here: the keyring), the access token only held in memory.
    EXPECT_FALSE(refreshToken().isEmpty());
    // The keyring is written in the background, so its items are compared only after the pending
    // writes are through.
    credentials.waitForPendingWrites();
    EXPECT_EQ(secrets.items().value(AccountStore::kRefreshTokenKey), refreshToken());
    EXPECT_FALSE(accessToken().isEmpty());
    EXPECT_FALSE(secrets.items().contains(AccountStore::kAccessTokenKey));
    // The clock has not moved since the sign-in, so the stored expiry must be exactly now plus
    // 7200 seconds, the two hours of the issued token.
    const double twoHoursOn = double(clock.now().toSecsSinceEpoch() + 7200);
    EXPECT_EQ(settings.doubleValue(AccountStore::kAccessExpiresAtKey), twoHoursOn);
    EXPECT_EQ(settings.stringValue(AccountStore::kUserIDKey), "u-1001");
    EXPECT_EQ(settings.stringValue(AccountStore::kPhoneKey), "138****0000");

    const auto requests = service.requests();
    // Exactly two: the exchange delivers a fresh access token, so the profile request needs no
    // refresh before it.
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].path, "/v1/auth/token");
    EXPECT_EQ(requests[0].json().value("device_name").toString(), AccountAPIClient::deviceName());
    EXPECT_EQ(requests[1].path, "/v1/me");
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer " + accessToken().toUtf8());
    EXPECT_TRUE(service.violations().isEmpty()) << service.violations().join('\n').toStdString();

    // The same callback again finds no sign-in in progress.
    s.handleCallback(back);
    // Runs whatever the callback may have queued, so that the unchanged request count below means
    // something.
    drainEvents();
    EXPECT_EQ(service.requests().size(), 2);
    EXPECT_EQ(s.loginError(), std::nullopt);
    signOut();
}

TEST_F(AccountStoreTest, CallbackOpenedAgainDuringOrAfterItsExchangeIsIgnored)
{
    auto &s = makeStore();
    s.login();
    const QString back = service.signIn(desktop.opened.last());
    // Held back for a second so that the callback arrives again while its first exchange is still
    // under way.
    service.script("POST", "/v1/auth/token", Reply::delayedServiceAnswer(1s));
    s.handleCallback(back);
    ASSERT_TRUE(pumpUntil([&] { return service.requestCount("/v1/auth/token") == 1; }));
    s.handleCallback(back);
    drainEvents();
    clock.advance(1s);
    ASSERT_TRUE(pumpUntil([&] { return syncs == 1; }));
    EXPECT_TRUE(s.isLoggedIn());

    // Also after a new sign-in began: a used code is neither exchanged again nor reported as a mismatch.
    s.login();
    s.handleCallback(back);
    drainEvents();
    EXPECT_EQ(service.requestCount("/v1/auth/token"), 1);
    EXPECT_EQ(s.loginError(), std::nullopt);
    // The new sign-in is still waiting for its own page; the old callback must not end it.
    EXPECT_TRUE(s.loginPending());
    signOut();
}

TEST_F(AccountStoreTest, CallbacksThatDoNotMatchTheSignIn)
{
    // {tail}: what follows the scheme in the address the page returns to, with a valid code and the right state.
    struct Case {
        const char *name;
        QString url;
        bool rejected; // else ignored
    };
    const Case cases[] = {
        {"wrong state", "quillon://auth?code=c-1&state=x", true},
        {"no code", "quillon://auth?state={state}", true},
        {"empty code", "quillon://auth?code=&state={state}", true},
        {"upper-case scheme", "QUILLON{tail}", false},
        {"mixed-case scheme", "Quillon{tail}", false},
        {"another scheme", "https{tail}", false},
        {"no scheme", "auth?state={state}", false},
    };
    auto &s = makeStore();
    s.login();
    // Belongs to the first page. The logins in the loop replace its state, which makes it the
    // outdated callback used after the loop.
    const QString earlierPage = service.signIn(desktop.opened.last());
    for (const auto &c : cases) {
        s.login();
        const QString back = service.signIn(desktop.opened.last());
        ASSERT_TRUE(back.startsWith("quillon://auth?"));
        s.handleCallback(QString(c.url).replace("{tail}", back.mid(7)).replace("{state}", openedState()));
        drainEvents();
        // A rejected callback reports the mismatch and ends the pending flag; an ignored one
        // touches neither. The case after "empty code" expects no error although a rejection came
        // just before it, so login has to clear the earlier message.
        EXPECT_EQ(s.loginError(), c.rejected ? std::optional<QString>("登录校验失败，请重试") : std::nullopt) << c.name;
        EXPECT_EQ(s.loginPending(), !c.rejected) << c.name;
        EXPECT_FALSE(s.isLoggedIn()) << c.name;
    }
    EXPECT_TRUE(service.requests().isEmpty());

    // The callback of a page that an earlier login opened is refused; the latest page's own callback still signs
    // in, also after a refusal (the pending values stay).
    s.handleCallback(earlierPage);
    EXPECT_EQ(s.loginError(), "登录校验失败，请重试");
    s.handleCallback(service.signIn(desktop.opened.last()));
    ASSERT_TRUE(pumpUntil([&] { return syncs == 1; }));
    EXPECT_TRUE(s.isLoggedIn());
    signOut();
}

TEST_F(AccountStoreTest, CallbackWithoutSignInInProgressIsIgnored)
{
    auto &s = makeStore();
    // The service issued this code itself, so the lack of a sign-in in progress is what keeps it
    // from being exchanged.
    const QString code = service.issueCode("challenge");
    s.handleCallback("quillon://auth?code=" + code + "&state=s");
    drainEvents();
    EXPECT_EQ(s.loginError(), std::nullopt);
    EXPECT_FALSE(s.loginPending());
    EXPECT_TRUE(service.requests().isEmpty());
}

TEST_F(AccountStoreTest, CancelledSignInIgnoresItsLateCallback)
{
    auto &s = makeStore();
    QSignalSpy pending(&s, &AccountStore::loginPendingChanged);
    s.login();
    const QString callback = service.signIn(desktop.opened.last());
    s.cancelPendingLogin();
    EXPECT_FALSE(s.loginPending());
    // Two signals: pending set by the login and cleared by the cancellation.
    EXPECT_EQ(pending.count(), 2);
    s.handleCallback(callback);
    drainEvents();
    EXPECT_FALSE(s.isLoggedIn()) << "the browser finished a sign-in the user gave up";
    EXPECT_EQ(service.requestCount("/v1/auth/token"), 0);
    EXPECT_EQ(s.loginError(), std::nullopt);
}

TEST_F(AccountStoreTest, FailedExchangeShowsTheFailureAndTheSameCallbackRetries)
{
    // The wait is how far the clock must move before the failure shows: nothing for a reply that
    // arrives, the client's idle timeout for silence.
    struct Case {
        const char *name;
        Reply reply;
        Clock::Duration wait;
        QString text;
    };
    const Case cases[] = {
        {"code refused", Reply::error(401, "invalid_code", "登录码无效或已过期"), 0s, "登录码无效或已过期"},
        {"service failure", Reply::error(500, "busy", "服务繁忙"), 0s, "服务繁忙"},
        {"no answer", Reply::silence(), AccountAPIClient::kIdleTimeout, "请求超时"},
    };
    auto &s = makeStore();
    for (const auto &c : cases) {
        s.login();
        const QString back = service.signIn(desktop.opened.last());
        service.script("POST", "/v1/auth/token", c.reply);
        const int before = service.requestCount("/v1/auth/token");
        s.handleCallback(back);
        ASSERT_TRUE(pumpUntil([&] { return service.requestCount("/v1/auth/token") > before; })) << c.name;
        // Advanced only once the request has reached the service. Moving the clock earlier would
        // let the time pass before the timeout of this request had begun to count.
        clock.advance(c.wait);
        ASSERT_TRUE(pumpUntil([&] { return s.loginError().has_value(); })) << c.name;
        EXPECT_EQ(s.loginError(), c.text) << c.name;
        EXPECT_FALSE(s.loginPending()) << c.name;
        EXPECT_FALSE(s.isLoggedIn()) << c.name;
        EXPECT_TRUE(refreshToken().isEmpty()) << c.name;

        const int synced = syncs;
        // The scripted reply was used up by the first exchange, so this one gets the service's
        // normal answer. It works because a failed exchange keeps the sign-in's values and does
        // not mark the code as used, unlike a successful one.
        s.handleCallback(back);
        ASSERT_TRUE(pumpUntil([&] { return syncs > synced; })) << c.name;
        EXPECT_TRUE(s.isLoggedIn()) << c.name;
        // The next case expects to start signed out.
        signOut();
    }
    EXPECT_TRUE(service.violations().isEmpty()) << service.violations().join('\n').toStdString();
}

TEST_F(AccountStoreTest, StartReadsTheStoredSession)
{
    settings.setValue(AccountStore::kPhoneKey, "138****0000");
    settings.setValue(AccountStore::kAccessTokenKey, "legacy-token");

    // Signed out: the phone of the last user shows, a stale user identifier does not, nothing is asked.
    settings.setValue(AccountStore::kUserIDKey, "u-1001");
    makeStore();
    EXPECT_FALSE(store->isLoggedIn());
    EXPECT_EQ(store->userID(), "");
    EXPECT_EQ(store->phone(), "138****0000");
    EXPECT_EQ(store->statisticsScope(), std::nullopt);
    EXPECT_FALSE(settings.contains(AccountStore::kAccessTokenKey)) << "the legacy key goes at every start";
    drainEvents();
    EXPECT_TRUE(service.requests().isEmpty());

    // With a refresh token the user counts as signed in before any reply; the access token is only in memory, so
    // the profile load refreshes first.
    credentials.set(service.issueRefreshToken(), AccountStore::kRefreshTokenKey);
    // A second store over the same settings and credentials acts as the next start of the
    // application. The first store hid the stale user identifier but left it in the settings, and
    // this one takes "u-1001" from there.
    makeStore();
    EXPECT_TRUE(store->isLoggedIn());
    EXPECT_EQ(store->userID(), "u-1001");
    // The plan is not stored between starts, so it stays empty until the profile has loaded.
    EXPECT_EQ(store->planName(), "");
    EXPECT_EQ(store->statisticsScope(), (StatisticsScope{service.baseURL(), "u-1001"}));
    ASSERT_TRUE(pumpUntil([&] { return syncs == 1; }));
    EXPECT_EQ(store->planName(), "免费版");
    EXPECT_EQ(service.requestCount("/v1/auth/refresh"), 1);
    EXPECT_EQ(service.requestCount("/v1/me"), 1);
    signOut();
}

TEST_F(AccountStoreTest, ASlowKeyringSignsTheUserInOnceItAnswers)
{
    // Kept for the rest of the process: the store's worker may still be inside it when the test ends.
    auto *slow = new FakeSecretStore(true);
    // Put straight into the keyring, as if saved by an earlier run, and before the hold, so that
    // only the reading of it is delayed.
    slow->put(AccountStore::kRefreshTokenKey, service.issueRefreshToken());
    settings.setValue(AccountStore::kUserIDKey, "u-1001");
    slow->hold();
    // A credential store of its own, because the fixture's one is bound to the fast keyring.
    auto held = std::make_unique<CredentialStore>(dir.filePath("held"), settings, *slow, clock);
    store = std::make_unique<AccountStore>(client, *held, settings, clock, desktop);
    store->setStatisticsSync([this] { return countSync(&syncs); });
    EXPECT_FALSE(store->isLoggedIn()) << "nothing waits for the keyring";
    QSignalSpy loggedIn(store.get(), &AccountStore::loggedInChanged);

    slow->release();
    ASSERT_TRUE(pumpUntil([&] { return store->isLoggedIn(); }));
    EXPECT_EQ(loggedIn.count(), 1);
    EXPECT_EQ(store->userID(), "u-1001");
    ASSERT_TRUE(pumpUntil([&] { return syncs == 1; })) << "the profile loads as at any start";
    EXPECT_EQ(service.requestCount("/v1/auth/refresh"), 1);
    const int logouts = service.requestCount("/v1/auth/logout");
    store->logout();
    ASSERT_TRUE(pumpUntil([&] { return service.requestCount("/v1/auth/logout") > logouts; }));
    drainEvents();
    // The local credential store ends with this test body, while the fixture's pointer would keep
    // the account store alive beyond it. Resetting here makes sure the account store goes before
    // what it refers to.
    store.reset();
}

TEST_F(AccountStoreTest, StatisticsScopeWaitsForTheFirstRefreshWhenNoUserIsKnown)
{
    credentials.set(service.issueRefreshToken(), AccountStore::kRefreshTokenKey);
    makeStore();
    EXPECT_TRUE(store->isLoggedIn());
    // A scope needs a user as well as a service address. The refresh token alone makes the user
    // signed in but does not say who it is.
    EXPECT_EQ(store->statisticsScope(), std::nullopt);
    ASSERT_TRUE(pumpUntil([&] { return syncs == 1; })) << "the refresh tells the user, so the profile applies";
    EXPECT_EQ(store->statisticsScope(), (StatisticsScope{service.baseURL(), "u-1001"}));
    signOut();
}

// The limit is inclusive. A two-hour token lasts 7200 seconds: after 7109 seconds 91 are left and
// it is used as it is, after 7110 seconds 90 are left and it is refreshed first. A token without
// an expiry is used however old it is.
TEST_F(AccountStoreTest, TokenIsRefreshedWithinNinetySecondsOfItsExpiry)
{
    struct Case {
        const char *name;
        std::optional<Clock::Duration> lifetime;
        Clock::Duration wait;
        bool refreshes;
    };
    const Case cases[] = {
        {"91 s left", 2h, 2h - 91s, false},
        {"exactly 90 s left", 2h, 2h - 90s, true},
        {"expired", 2h, 3h, true},
        {"no \"exp\" in the token", std::nullopt, 24h * 30, false},
    };
    makeStore();
    for (const auto &c : cases) {
        // Must come before the sign-in, since it decides the lifetime of the token issued there.
        service.setAccessLifetime(c.lifetime);
        signIn();
        EXPECT_EQ(settings.contains(AccountStore::kAccessExpiresAtKey), c.lifetime.has_value()) << c.name;
        const QString before = accessToken();
        const int refreshes = service.requestCount("/v1/auth/refresh");
        clock.advance(c.wait);

        const auto token = runToEnd(store->validAccessToken());
        ASSERT_TRUE(token.value) << c.name;
        // A difference, because the service counts refreshes over all cases together.
        EXPECT_EQ(service.requestCount("/v1/auth/refresh") - refreshes, c.refreshes ? 1 : 0) << c.name;
        EXPECT_EQ(*token.value == before, !c.refreshes) << c.name;
        EXPECT_EQ(*token.value, accessToken()) << c.name;
        signOut();
    }
}

TEST_F(AccountStoreTest, TokenWithoutReadableExpiryIsUsedUntilRefreshed)
{
    makeStore();
    signIn();
    ASSERT_TRUE(settings.contains(AccountStore::kAccessExpiresAtKey));
    // The access token carries no expiry that could be read, while the refresh token is one the
    // service knows, so the session can still be signed out at the end.
    QJsonObject session{
        {"access_token", "opaque-token"}, {"refresh_token", service.issueRefreshToken()}, {"user", service.user}};
    service.script("POST", "/v1/auth/refresh", Reply::json(200, session));

    EXPECT_EQ(runToEnd(store->refreshAccessToken()).value, "opaque-token");
    // The expiry stored at sign-in has to go together with the old token. If it stayed, the year
    // that passes below would make the store refresh a token that it knows no expiry for.
    EXPECT_FALSE(settings.contains(AccountStore::kAccessExpiresAtKey));
    clock.advance(24h * 365);
    EXPECT_EQ(runToEnd(store->validAccessToken()).value, "opaque-token");
    EXPECT_EQ(service.requestCount("/v1/auth/refresh"), 1);
    signOut();
}

TEST_F(AccountStoreTest, ConcurrentCallersShareOneRefresh)
{
    makeStore();
    signIn();
    // Three hours are past the two-hour lifetime, so asking for a valid token requires a refresh.
    clock.advance(3h);
    service.script("POST", "/v1/auth/refresh", Reply::delayedServiceAnswer(1s));

    // The outcomes are declared before the tasks that fill them, so they are destroyed after them.
    TaskOutcome<QString> a, b, c;
    auto ta = startInto(store->validAccessToken(), a);
    auto tb = startInto(store->validAccessToken(), b);
    // Joins the refresh in flight as well, although a direct call asks for a new token whatever
    // the age of the old one.
    auto tc = startInto(store->refreshAccessToken(), c);
    ASSERT_TRUE(pumpUntil([&] { return service.requestCount("/v1/auth/refresh") == 1; }));
    clock.advance(1s);
    ASSERT_TRUE(pumpUntil([&] { return a.done && b.done && c.done; }));

    ASSERT_TRUE(a.value && b.value && c.value);
    EXPECT_FALSE(a.value->isEmpty());
    EXPECT_EQ(*b.value, *a.value);
    EXPECT_EQ(*c.value, *a.value);
    EXPECT_EQ(accessToken(), *a.value);
    EXPECT_EQ(service.requestCount("/v1/auth/refresh"), 1);

    // Once it ended, the next refresh is a new one.
    EXPECT_EQ(runToEnd(store->validAccessToken()).value, *a.value);
    // The token is still valid here, and the line above got it back without a request. The direct
    // refresh replaces it all the same, which brings the count to two.
    EXPECT_NE(runToEnd(store->refreshAccessToken()).value, *a.value);
    EXPECT_EQ(service.requestCount("/v1/auth/refresh"), 2);
    EXPECT_TRUE(service.violations().isEmpty()) << service.violations().join('\n').toStdString();
    signOut();
}

TEST_F(AccountStoreTest, SignOutDuringRefreshStoresNothing)
{
    makeStore();
    signIn();
    clock.advance(3h);
    // Kept now, because the sign-out clears it and the logout request is checked against it below.
    const QString oldRefreshToken = refreshToken();
    service.script("POST", "/v1/auth/refresh", Reply::delayedServiceAnswer(1s));

    TaskOutcome<QString> a, b;
    auto ta = startInto(store->validAccessToken(), a);
    auto tb = startInto(store->refreshAccessToken(), b);
    ASSERT_TRUE(pumpUntil([&] { return service.requestCount("/v1/auth/refresh") == 1; }));
    signOut();
    clock.advance(1s);
    ASSERT_TRUE(pumpUntil([&] { return a.done && b.done; }));

    // The service does answer with a new session, but the one that asked has ended. Its callers
    // are cancelled, and the late tokens, expiry and user must not be stored.
    EXPECT_TRUE(a.cancelled());
    EXPECT_TRUE(b.cancelled());
    EXPECT_FALSE(store->isLoggedIn());
    EXPECT_EQ(refreshToken(), "");
    EXPECT_EQ(accessToken(), "");
    EXPECT_FALSE(settings.contains(AccountStore::kAccessExpiresAtKey));
    EXPECT_FALSE(settings.contains(AccountStore::kUserIDKey));
    EXPECT_EQ(service.requests().last().json().value("refresh_token").toString(), oldRefreshToken);
}

TEST_F(AccountStoreTest, RefreshFailures)
{
    struct Case {
        const char *name;
        Reply reply;
        Clock::Duration wait;
        Kind kind;
        QString text;
        bool signsOut;
    };
    // The error code decides, not the status alone: a 401 with "invalid_refresh_token" ends the
    // session and shows the store's own text, while a 401 with "invalid_code" is an ordinary
    // service error. Where the reply carries a message it is passed on; the HTML page has none, so
    // the text is made from its status, 502.
    const Case cases[] = {
        {"refresh token refused", Reply::error(401, "invalid_refresh_token", "登录已失效"), 0s, Kind::unauthorized,
         "登录已过期，请重新登录", true},
        {"401 invalid_code", Reply::error(401, "invalid_code", "登录码无效"), 0s, Kind::server, "登录码无效", false},
        {"no answer", Reply::silence(), AccountAPIClient::kIdleTimeout, Kind::network, "请求超时", false},
        {"too frequent", Reply::error(429, "rate_limited", "请稍后"), 0s, Kind::tooFrequent, "请稍后", false},
        {"HTML error page", Reply{.status = 502, .body = "<html>"}, 0s, Kind::server, "服务返回 HTTP 502", false},
        {"malformed session", Reply::json(200, QJsonObject{{"access_token", 5}}), 0s, Kind::badResponse,
         "服务响应格式异常", false},
    };
    makeStore();
    for (const auto &c : cases) {
        signIn();
        service.script("POST", "/v1/auth/refresh", c.reply);
        const int before = service.requestCount("/v1/auth/refresh");

        // Two callers, to show that a failure is shared like a success: one request, and the same
        // error for both.
        TaskOutcome<QString> a, b;
        auto ta = startInto(store->refreshAccessToken(), a);
        auto tb = startInto(store->refreshAccessToken(), b);
        ASSERT_TRUE(pumpUntil([&] { return service.requestCount("/v1/auth/refresh") > before; })) << c.name;
        clock.advance(c.wait);
        ASSERT_TRUE(pumpUntil([&] { return a.done && b.done; })) << c.name;

        for (const auto *out : {&a, &b}) {
            ASSERT_TRUE(out->accountError()) << c.name;
            EXPECT_EQ(out->accountError()->kind(), c.kind) << c.name;
            EXPECT_EQ(out->accountError()->message(), c.text) << c.name;
        }
        EXPECT_EQ(service.requestCount("/v1/auth/refresh"), before + 1) << c.name;
        EXPECT_EQ(store->isLoggedIn(), !c.signsOut) << c.name;
        EXPECT_EQ(refreshToken().isEmpty(), c.signsOut) << c.name;
        // An automatic sign-out keeps what the views show of the plan and the phone.
        EXPECT_EQ(store->planName(), "免费版") << c.name;
        EXPECT_EQ(store->phone(), "138****0000") << c.name;
        // Already signed out, and a logout would then send no request, so the helper would wait
        // for one in vain.
        if (c.signsOut)
            continue;
        // The session stays and the next call tries again.
        const auto again = runToEnd(store->refreshAccessToken());
        EXPECT_TRUE(again.value) << c.name;
        signOut();
    }
}

TEST_F(AccountStoreTest, RefreshWithoutStoredRefreshTokenSignsOut)
{
    makeStore();
    signIn();
    // With the refresh token gone while the access token remains, a refresh has nothing to send.
    // The store ends the session by itself, without a request.
    credentials.set(QString(), AccountStore::kRefreshTokenKey);
    const auto out = runToEnd(store->refreshAccessToken());
    ASSERT_TRUE(out.accountError());
    EXPECT_EQ(out.accountError()->kind(), Kind::unauthorized);
    EXPECT_FALSE(store->isLoggedIn());
    EXPECT_EQ(accessToken(), "");
    EXPECT_EQ(service.requestCount("/v1/auth/refresh"), 0);
}

TEST_F(AccountStoreTest, RefusalOfAnEndedSessionDoesNotSignOutTheNextOne)
{
    makeStore();
    signIn();
    Reply refused = Reply::error(401, "invalid_refresh_token", "登录已失效");
    // The delay makes the refusal arrive after the user has signed out and in again. It holds back
    // this one reply, so the requests of the second sign-in are answered without moving the clock.
    refused.delay = 1s;
    service.script("POST", "/v1/auth/refresh", refused);

    TaskOutcome<QString> out;
    auto task = startInto(store->refreshAccessToken(), out);
    ASSERT_TRUE(pumpUntil([&] { return service.requestCount("/v1/auth/refresh") == 1; }));
    signOut();
    signIn();
    clock.advance(1s);
    ASSERT_TRUE(pumpUntil([&] { return out.done; }));

    ASSERT_TRUE(out.accountError());
    // The caller still learns that its refresh was refused, but the refusal concerns the first
    // session's token and must leave the tokens of the second alone.
    EXPECT_EQ(out.accountError()->kind(), Kind::unauthorized);
    EXPECT_TRUE(store->isLoggedIn());
    EXPECT_FALSE(refreshToken().isEmpty());
    EXPECT_FALSE(accessToken().isEmpty());
    signOut();
}

TEST_F(AccountStoreTest, ProfileReplyThatDoesNotApply)
{
    // These values differ from those of the signed-in user, so a reply applied by mistake would
    // show in the checks below.
    const QJsonObject otherUsage{{"plan_code", "pro"},
                                 {"plan_name", "专业版"},
                                 {"used_seconds", 1},
                                 {"limit_seconds", 2},
                                 {"remaining_seconds", 1}};
    const QJsonObject otherUser{{"id", "u-2002"}, {"phone", "139****1111"}, {"role", "user"}};
    struct Case {
        const char *name;
        Reply reply;
        bool signsOut;
    };
    // The malformed reply names the right user but has an empty usage, so a profile is applied
    // whole or not at all. The refused token is the one case that ends the session, and even then
    // the plan and phone stay visible.
    const Case cases[] = {
        {"another user", Reply::json(200, QJsonObject{{"user", otherUser}, {"usage", otherUsage}}), false},
        {"service failure", Reply::error(500, "busy", "服务繁忙"), false},
        {"malformed", Reply::json(200, QJsonObject{{"user", service.user}, {"usage", QJsonObject{}}}), false},
        {"token refused", Reply::error(401, "unauthorized", "未登录"), true},
    };
    makeStore();
    for (const auto &c : cases) {
        signIn();
        // Taken after the sign-in, whose own profile load has already raised the counter.
        const int synced = syncs;
        service.script("GET", "/v1/me", c.reply);
        runToEnd(store->refreshProfile());
        EXPECT_EQ(syncs, synced) << c.name << ": no statistics synchronisation";
        EXPECT_EQ(store->planName(), "免费版") << c.name;
        EXPECT_EQ(store->usedSeconds(), 120) << c.name;
        EXPECT_EQ(store->phone(), "138****0000") << c.name;
        EXPECT_EQ(store->isLoggedIn(), !c.signsOut) << c.name;
        EXPECT_EQ(store->userID(), c.signsOut ? "" : "u-1001") << c.name;
        // The refused token has signed the user out already, and the helper would wait for a
        // logout request that is not sent.
        if (!c.signsOut)
            signOut();
    }
}

TEST_F(AccountStoreTest, RefreshForAnotherUserDropsTheProfileLoadInFlight)
{
    makeStore();
    signIn();
    // Expires the access token, so the profile load has to refresh first. That refresh answers
    // with the user set below, which changes the user in the middle of the load.
    clock.advance(3h);
    service.user = QJsonObject{{"id", "u-2002"}, {"phone", "139****1111"}, {"role", "user"}};
    service.usage.insert("plan_name", "专业版");

    runToEnd(store->refreshProfile());
    EXPECT_EQ(store->userID(), "u-2002") << "the refresh stored the new user";
    EXPECT_EQ(store->planName(), "免费版") << "the profile reply belongs to the session before the change";
    EXPECT_EQ(syncs, 1);

    // This load starts under the new user and with a fresh token, so its reply applies and the
    // synchronisation follows.
    runToEnd(store->refreshProfile());
    EXPECT_EQ(store->planName(), "专业版");
    EXPECT_EQ(syncs, 2);
    signOut();
}

TEST_F(AccountStoreTest, LogoutClearsTheSessionAndTellsTheService)
{
    makeStore();
    signIn();
    QSignalSpy loggedIn(store.get(), &AccountStore::loggedInChanged);
    const QString oldRefreshToken = refreshToken();
    // Marks where the requests of the sign-in end; what follows this position belongs to the
    // sign-out.
    const qsizetype before = service.requests().size();

    signOut();
    EXPECT_FALSE(store->isLoggedIn());
    EXPECT_EQ(store->userID(), "");
    EXPECT_EQ(store->planName(), "");
    EXPECT_EQ(store->planCode(), "");
    EXPECT_EQ(store->usedSeconds(), 0);
    EXPECT_EQ(store->limitSeconds(), 0);
    EXPECT_EQ(store->remainingSeconds(), 0);
    EXPECT_EQ(store->statisticsScope(), std::nullopt);
    ASSERT_EQ(loggedIn.count(), 1);
    // The signal carries the new state, here signed out.
    EXPECT_EQ(loggedIn[0][0].toBool(), false);
    // The last number still shows; the tokens and the user are gone, also from the keyring.
    EXPECT_EQ(store->phone(), "138****0000");
    EXPECT_EQ(settings.stringValue(AccountStore::kPhoneKey), "138****0000");
    EXPECT_FALSE(settings.contains(AccountStore::kUserIDKey));
    EXPECT_FALSE(settings.contains(AccountStore::kAccessExpiresAtKey));
    EXPECT_EQ(refreshToken(), "");
    EXPECT_EQ(accessToken(), "");
    credentials.waitForPendingWrites();
    EXPECT_FALSE(secrets.items().contains(AccountStore::kRefreshTokenKey));

    const auto requests = service.requests().mid(before);
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].path, "/v1/auth/logout");
    EXPECT_EQ(requests[0].json().value("refresh_token").toString(), oldRefreshToken);
    EXPECT_TRUE(service.violations().isEmpty()) << service.violations().join('\n').toStdString();

    // Signed out, nobody is told again.
    store->logout();
    drainEvents();
    // Still the single logout request from before: without a session there is no refresh token to
    // report.
    EXPECT_EQ(service.requests().size(), before + 1);
}

TEST_F(AccountStoreTest, StoreGoneDuringRefreshCancelsItsCallers)
{
    makeStore();
    signIn();
    clock.advance(3h);
    service.script("POST", "/v1/auth/refresh", Reply::delayedServiceAnswer(1s));

    TaskOutcome<QString> out;
    auto task = startInto(store->validAccessToken(), out);
    ASSERT_TRUE(pumpUntil([&] { return service.requestCount("/v1/auth/refresh") == 1; }));
    // Destroys the store while a caller waits for its refresh. The caller must end as cancelled
    // once the reply is due, and neither hang nor receive a token.
    store.reset();
    clock.advance(1s);
    ASSERT_TRUE(pumpUntil([&] { return out.done; }));
    EXPECT_TRUE(out.cancelled());
}
