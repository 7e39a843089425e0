/*
 * Tests the account client over real local HTTP against a scripted service: how it forms
 * addresses, headers and bodies, how it turns replies into records or typed errors, and how it
 * handles redirects, timeouts and cancels. A test typically scripts a reply for a method and path,
 * runs a request to its end, and then checks both the outcome and what the service recorded. The
 * timeout tests move the clock by hand, so they need no real waiting for the limit. The last test
 * walks through the endpoints with one signed-in session and also checks the log for secrets.
 */
#include "AccountTestSupport.h"
#include "FakeAccountService.h"
#include "LogCapture.h"
#include "TestClock.h"
#include "TestUtil.h"

#include "account/AccountAPIClient.h"
#include "account/AccountSignIn.h"
#include "account/AccountStatistics.h"
#include "llm/RemoteProviderCatalog.h"
#include "support/Settings.h"

#include <QJsonDocument>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Kind = AccountAPIError::Kind;
using Client = AccountAPIClient;

namespace {

// Gives each test its own settings, clock, service and client, so scripted replies and recorded
// requests do not carry over from one test to the next.
class AccountAPIClientTest : public ::testing::Test {
protected:
    // Sends one request and waits for its outcome. R cannot be deduced and must be named; it
    // decides how the reply is decoded. By default there is neither a body nor a token.
    template <typename R>
    TaskOutcome<R> call(const QString &method, const QString &path, std::optional<QJsonObject> json = std::nullopt,
                        std::optional<QByteArray> raw = std::nullopt, const QString &token = {})
    {
        return runToEnd(client.request<R>(method, path, json, raw, token));
    }

    // Members are built in this order and destroyed in reverse. The settings need the directory,
    // the service needs the clock, and the client needs all of them, so reordering would hand out
    // references to objects that do not exist yet.
    QTemporaryDir dir;
    Settings settings{dir.filePath("settings.json")};
    TestClock clock;
    FakeAccountService service{clock};
    Client client{settings, clock, service.baseURL()};
};

} // namespace

TEST_F(AccountAPIClientTest, BaseURLComesFromTheSettingOrTheBuiltInEndpoint)
{
    struct Case {
        std::optional<QString> setting;
        QString expected;
    };
    // Exactly one trailing slash is dropped, so two slashes leave one. An empty setting counts as
    // absent, whereas one of two spaces is taken as it stands.
    const Case cases[] = {
        {std::nullopt, "https://quillon.torvek.cn"},
        {"", "https://quillon.torvek.cn"},
        {"https://acc.example.com/", "https://acc.example.com"},
        {"https://acc.example.com//", "https://acc.example.com/"},
        {"  ", "  "},
    };
    // Made without the address that the fixture's client receives, so the built-in endpoint can
    // show through. The same client serves all cases, which also proves that the setting is read
    // anew on each call.
    Client builtIn(settings, clock);
    for (const auto &c : cases) {
        if (c.setting)
            settings.setValue(Client::kServerURLKey, *c.setting);
        else
            settings.remove(Client::kServerURLKey);
        EXPECT_EQ(builtIn.baseURL(), c.expected) << c.setting.value_or("(absent)").toStdString();
    }
}

TEST_F(AccountAPIClientTest, RequestURLIsTheBaseFollowedByThePath)
{
    struct Case {
        QString setting;
        QString pathSeen;
    };
    // The path begins with a slash of its own. A base ending in /api/ must therefore give
    // /api/v1/catalog/providers, not a doubled slash after api.
    const Case cases[] = {
        {service.baseURL(), "/v1/catalog/providers"},
        {service.baseURL() + "/", "/v1/catalog/providers"},
        {service.baseURL() + "/api/", "/api/v1/catalog/providers"},
    };
    for (const auto &c : cases) {
        settings.setValue(Client::kServerURLKey, c.setting);
        // The outcome is ignored on purpose: the service need not know the path under /api, and
        // what counts is the path it recorded.
        call<RemoteProviderCatalog>("GET", "/v1/catalog/providers");
        ASSERT_FALSE(service.requests().isEmpty());
        EXPECT_EQ(service.requests().last().path, c.pathSeen) << c.setting.toStdString();
    }
}

TEST_F(AccountAPIClientTest, UnusableServerAddressFailsWithInvalidURLAndSendsNothing)
{
    // In order: a space in the host, no scheme, a scheme other than HTTP, and no host.
    for (const QString setting : {"http://bad host", "not an address", "ftp://files.example", "http:///base"}) {
        settings.setValue(Client::kServerURLKey, setting);
        auto out = call<Client::Empty>("POST", "/v1/feedback", QJsonObject{{"kind", "bug"}});
        // An ASSERT, because the lines below dereference the error and would crash without one.
        ASSERT_TRUE(out.accountError()) << setting.toStdString();
        EXPECT_EQ(out.accountError()->kind(), Kind::invalidURL);
        EXPECT_EQ(out.accountError()->message(), "服务器地址无效");
    }
    // The fixture's client was built with the service's address, so falling back to it when the
    // setting is unusable would show up here as a request.
    EXPECT_TRUE(service.requests().isEmpty());
}

TEST_F(AccountAPIClientTest, HeadersAndBodies)
{
    // A GET without a body still says it speaks JSON; a bearer token goes only where one is given.
    service.script("GET", "/v1/me", FakeAccountService::Reply::json(200, QJsonObject{}));
    call<Client::Empty>("GET", "/v1/me", std::nullopt, std::nullopt, "tok-1");
    // The token is passed explicitly as an empty string, which must count the same as passing
    // none.
    call<Client::Empty>("POST", "/v1/feedback", QJsonObject{{"content", "a/b"}}, std::nullopt, "");
    // Both kinds of body are given, to show which of them is sent.
    call<Client::Empty>("POST", "/v1/feedback", QJsonObject{{"content", "ignored"}}, QByteArray("[1,2]"));

    const auto requests = service.requests();
    // Stops here if a request is missing, since the checks below index into the list.
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok-1");
    EXPECT_TRUE(requests[0].body.isEmpty());
    EXPECT_FALSE(requests[1].hasHeader("Authorization")) << "an empty token sends no header";
    EXPECT_EQ(requests[1].body, R"({"content":"a\/b"})") << "compact, slashes escaped";
    EXPECT_EQ(requests[2].body, "[1,2]") << "the raw body wins over the JSON object";
    EXPECT_TRUE(service.violations().isEmpty()) << service.violations().join('\n').toStdString();
}

TEST_F(AccountAPIClientTest, TokenCallsSendTheirBodiesWithoutAuthorization)
{
    // The service gets only the challenge derived from the verifier and ties the code to it. The
    // exchange later presents the verifier itself, so both steps must use the same one.
    const QString verifier = AccountSignIn::randomBase64URL(32);
    const QString code = service.issueCode(AccountSignIn::codeChallenge(verifier));

    auto session = runToEnd(client.exchangeCode(code, verifier));
    ASSERT_TRUE(session.value) << (session.accountError() ? session.accountError()->message().toStdString() : "");
    EXPECT_EQ(session.value->user.id, "u-1001");
    EXPECT_EQ(session.value->user.role, "user");
    // The token is valid for 7200 seconds from the service's clock. Equality can be exact because
    // nothing in this test moves that clock.
    EXPECT_EQ(AccountSignIn::accessTokenExpiry(session.value->accessToken),
              double(clock.now().toSecsSinceEpoch() + 7200));

    auto refreshed = runToEnd(client.refresh(session.value->refreshToken));
    ASSERT_TRUE(refreshed.value);
    // A refresh hands out a new refresh token, which is why the logout below uses the one from
    // refreshed and not the one from session.
    EXPECT_NE(refreshed.value->refreshToken, session.value->refreshToken);

    auto out = runToEnd(client.logout(refreshed.value->refreshToken));
    EXPECT_TRUE(out.value);

    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 3);
    // Built after the calls, as the expected bodies contain tokens that the service has just
    // issued. Logout is the one call without a device name.
    const struct {
        QString path;
        QJsonObject body;
    } expected[] = {
        {"/v1/auth/token", {{"code", code}, {"verifier", verifier}, {"device_name", Client::deviceName()}}},
        {"/v1/auth/refresh", {{"refresh_token", session.value->refreshToken}, {"device_name", Client::deviceName()}}},
        {"/v1/auth/logout", {{"refresh_token", refreshed.value->refreshToken}}},
    };
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(requests[i].method, "POST");
        EXPECT_EQ(requests[i].path, expected[i].path);
        // Compared as JSON objects, so the order of the members does not matter.
        EXPECT_EQ(requests[i].json(), expected[i].body) << expected[i].path.toStdString();
    }
    EXPECT_TRUE(service.violations().isEmpty()) << service.violations().join('\n').toStdString();
}

// The code belongs to the challenge of a different verifier. The service's own code and message
// must reach the caller unchanged, not a general text for the status.
TEST_F(AccountAPIClientTest, AWrongVerifierIsRefusedInTheServicesWords)
{
    const QString code = service.issueCode(AccountSignIn::codeChallenge("the-real-verifier"));
    auto out = runToEnd(client.exchangeCode(code, "another-verifier"));
    ASSERT_TRUE(out.accountError());
    EXPECT_EQ(out.accountError()->kind(), Kind::server);
    EXPECT_EQ(out.accountError()->code(), "invalid_code");
    EXPECT_EQ(out.accountError()->message(), "登录码无效或已过期");
}

TEST_F(AccountAPIClientTest, FailingStatusesMapToTheirErrors)
{
    using Reply = FakeAccountService::Reply;
    // A reply whose body is sent as given, for bodies that are not the service's JSON error form.
    auto raw = [](int status, QByteArray body) { return Reply{.status = status, .body = std::move(body)}; };
    // Adds an authentication challenge to a reply. The case using it expects the same result as
    // the plain 401 with invalid_code, so the header must not keep the client from reading the
    // body.
    auto challenged = [](Reply reply) {
        reply.headers.append(qMakePair(QByteArray("WWW-Authenticate"), QByteArray(R"(Bearer realm="quillon")")));
        return reply;
    };
    struct Case {
        const char *name;
        Reply reply;
        Kind kind;
        QString code;
        QString text;
    };
    // Status 429 is tooFrequent with the service's message, a built-in text if that is empty, or
    // the HTTP status if the body is unreadable. Status 401 is unauthorized with a fixed text
    // unless the code is exactly invalid_code. Other failures keep the service's code and message,
    // even an empty message, but if either is missing or not a string the code becomes http_ plus
    // the status. A success whose body does not decode is a badResponse.
    const Case cases[] = {
        {"429 with message", Reply::error(429, "rate_limited", "请求过多，请一分钟后再试"), Kind::tooFrequent, "",
         "请求过多，请一分钟后再试"},
        {"429 empty message", Reply::error(429, "rate_limited", ""), Kind::tooFrequent, "", "操作太频繁，请稍后再试"},
        {"429 unreadable", raw(429, "slow down"), Kind::tooFrequent, "", "服务返回 HTTP 429"},
        {"401 invalid_code", Reply::error(401, "invalid_code", "验证码错误"), Kind::server, "invalid_code",
         "验证码错误"},
        {"401 other code", Reply::error(401, "token_expired", "过期"), Kind::unauthorized, "",
         "登录已过期，请重新登录"},
        {"401 code case matters", Reply::error(401, "INVALID_CODE", "x"), Kind::unauthorized, "",
         "登录已过期，请重新登录"},
        {"401 unreadable", raw(401, ""), Kind::unauthorized, "", "登录已过期，请重新登录"},
        {"401 with a bearer challenge", challenged(Reply::error(401, "invalid_code", "验证码错误")), Kind::server,
         "invalid_code", "验证码错误"},
        {"403 with body", Reply::error(403, "quota_exhausted", "额度已用完"), Kind::server, "quota_exhausted",
         "额度已用完"},
        {"404 empty message", Reply::error(404, "gone", ""), Kind::server, "gone", ""},
        {"500 HTML", raw(500, "<html><body>Bad Gateway</body></html>"), Kind::server, "http_500", "服务返回 HTTP 500"},
        {"503 empty", raw(503, ""), Kind::server, "http_503", "服务返回 HTTP 503"},
        {"400 inner message missing", Reply::json(400, QJsonObject{{"error", QJsonObject{{"code", "bad"}}}}),
         Kind::server, "http_400", "服务返回 HTTP 400"},
        {"400 code not a string", Reply::json(400, QJsonObject{{"error", QJsonObject{{"code", 7}, {"message", "m"}}}}),
         Kind::server, "http_400", "服务返回 HTTP 400"},
        {"422 array body", Reply::json(422, QJsonArray{1}), Kind::server, "http_422", "服务返回 HTTP 422"},
        {"200 not JSON", raw(200, "<html></html>"), Kind::badResponse, "", "服务响应格式异常"},
        {"200 empty body for a record", raw(200, ""), Kind::badResponse, "", "服务响应格式异常"},
        {"200 missing member", Reply::json(200, QJsonObject{{"protocol", "volc"}}), Kind::badResponse, "",
         "服务响应格式异常"},
    };
    for (const auto &c : cases) {
        service.script("GET", "/v1/proxy/asr/info", c.reply);
        auto out = call<Client::ASRInfo>("GET", "/v1/proxy/asr/info", std::nullopt, std::nullopt, "tok");
        // A missing error ends the whole test, while the EXPECTs below let the remaining cases
        // run; the case name tells which one failed.
        ASSERT_TRUE(out.accountError()) << c.name;
        EXPECT_EQ(out.accountError()->kind(), c.kind) << c.name;
        EXPECT_EQ(out.accountError()->code(), c.code) << c.name;
        EXPECT_EQ(out.accountError()->message(), c.text) << c.name;
    }
}

TEST_F(AccountAPIClientTest, SuccessStatusesDecodeTheReply)
{
    using Reply = FakeAccountService::Reply;
    // A 203 shows that 200 is not the only status accepted, and the surplus member shows that
    // unknown members are ignored.
    service.script("GET", "/v1/proxy/asr/info",
                   Reply::json(203, QJsonObject{{"protocol", "volc"}, {"model", "bigmodel"}, {"extra", 1}}));
    auto info = call<Client::ASRInfo>("GET", "/v1/proxy/asr/info");
    ASSERT_TRUE(info.value);
    EXPECT_EQ(*info.value, (Client::ASRInfo{"volc", "bigmodel"}));

    // A reply that carries nothing the caller needs: an empty body or any JSON value, scalars included.
    for (const QByteArray body : {"", "{}", "[]", "\"ok\"", "5", "null"}) {
        service.script("POST", "/v1/feedback", Reply{.body = body});
        EXPECT_TRUE(call<Client::Empty>("POST", "/v1/feedback").value) << body.constData();
    }
    // A success without a body and with a status other than 200.
    service.script("POST", "/v1/feedback", Reply{.status = 204});
    EXPECT_TRUE(call<Client::Empty>("POST", "/v1/feedback").value);
    // Unlike an empty body, these hold something that is not one complete JSON value: a lone
    // space, an unclosed object, two values, and a bare word. They fail even though the caller
    // needs nothing from the reply.
    for (const QByteArray body : {" ", "{", "1,2", "ok"}) {
        service.script("POST", "/v1/feedback", Reply{.body = body});
        auto out = call<Client::Empty>("POST", "/v1/feedback");
        ASSERT_TRUE(out.accountError()) << body.constData();
        EXPECT_EQ(out.accountError()->kind(), Kind::badResponse) << body.constData();
    }
}

TEST_F(AccountAPIClientTest, RedirectsStayWithinTheServicesOrigin)
{
    using Reply = FakeAccountService::Reply;
    // A second service listening at its own port, and a different port on the same host is already
    // a different origin.
    FakeAccountService elsewhere(clock);
    const QString path = "/v1/proxy/asr/info";
    service.script("GET", path,
                   Reply{.status = 307, .headers = {{"Location", (service.baseURL() + "/moved").toUtf8()}}});
    service.script("GET", "/moved", Reply::json(200, QJsonObject{{"protocol", "volc"}, {"model", "m"}}));
    auto same = call<Client::ASRInfo>("GET", path, std::nullopt, std::nullopt, "tok");
    // The moved path is scripted with a valid record, so a value here means that the redirect was
    // followed.
    ASSERT_TRUE(same.value);
    // The last request is the one to the new path; within the origin the token goes along.
    EXPECT_EQ(service.requests().last().header("Authorization"), "Bearer tok");

    service.script("GET", path, Reply{.status = 307, .headers = {{"Location", (elsewhere.baseURL() + path).toUtf8()}}});
    auto foreign = call<Client::ASRInfo>("GET", path, std::nullopt, std::nullopt, "tok");
    ASSERT_TRUE(foreign.accountError());
    EXPECT_EQ(foreign.accountError()->kind(), Kind::network) << foreign.accountError()->message().toStdString();
    // Gives a request that was wrongly sent the chance to arrive before the other service's list
    // is checked; without it the check could pass too early.
    drainEvents();
    EXPECT_TRUE(elsewhere.requests().isEmpty()) << "the token went to another origin";
}

TEST_F(AccountAPIClientTest, LogoutNeverFails)
{
    // First a service that answers with an error, then below one that cannot be reached. Signing
    // out must succeed for the caller in both cases.
    service.script("POST", "/v1/auth/logout", FakeAccountService::Reply::error(500, "boom", "坏了"));
    EXPECT_TRUE(runToEnd(client.logout("rt-x")).value);

    // Port 0 lets the system choose a free port. Closing the server again leaves an address at
    // which nothing listens, so the connection fails without any outside network.
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const quint16 port = closed.serverPort();
    closed.close();
    settings.setValue(Client::kServerURLKey, QStringLiteral("http://127.0.0.1:%1").arg(port));
    EXPECT_TRUE(runToEnd(client.logout("rt-x")).value);
}

TEST_F(AccountAPIClientTest, ANetworkFailureCarriesTheSystemsDescription)
{
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const quint16 port = closed.serverPort();
    closed.close();
    settings.setValue(Client::kServerURLKey, QStringLiteral("http://127.0.0.1:%1").arg(port));

    auto out = call<Client::Empty>("GET", "/v1/me");
    ASSERT_TRUE(out.accountError());
    EXPECT_EQ(out.accountError()->kind(), Kind::network);
    // A refused connection and a timeout share the kind network, so callers tell them apart by
    // this flag.
    EXPECT_FALSE(out.accountError()->isTimeout());
    EXPECT_TRUE(out.accountError()->message().startsWith("网络错误：")) << out.accountError()->message().toStdString();
    // Longer than the prefix alone, so some description follows it. Its wording comes from the
    // system and is not compared.
    EXPECT_GT(out.accountError()->message().size(), QString("网络错误：").size());
}

TEST_F(AccountAPIClientTest, NoDataForTheIdleLimitTimesOutButACancelDoesNot)
{
    // The service accepts the request and sends nothing back, so just the idle limit can end the
    // call.
    service.script("GET", "/v1/me", FakeAccountService::Reply::silence());
    TaskOutcome<Client::Empty> timedOut;
    auto first = startInto(client.request<Client::Empty>("GET", "/v1/me"), timedOut);
    // The clock may move only once the request has arrived; moving it earlier would not measure
    // the wait for a reply.
    ASSERT_TRUE(pumpUntil([&] { return service.requestCount("/v1/me") == 1; }));
    // Checks both sides of the limit: one millisecond short of it the call is still running, and
    // the next millisecond ends it.
    clock.advance(Client::kIdleTimeout - 1ms);
    drainEvents();
    EXPECT_FALSE(timedOut.done);
    clock.advance(1ms);
    ASSERT_TRUE(pumpUntil([&] { return timedOut.done; }));
    ASSERT_TRUE(timedOut.accountError());
    EXPECT_EQ(timedOut.accountError()->kind(), Kind::network);
    EXPECT_EQ(timedOut.accountError()->message(), "请求超时");

    service.script("GET", "/v1/me", FakeAccountService::Reply::silence());
    CancelToken token;
    TaskOutcome<Client::Empty> cancelled;
    auto second =
        startInto(client.request<Client::Empty>("GET", "/v1/me", std::nullopt, std::nullopt, {}, token), cancelled);
    // The count covers the whole test, so 2 means that this second request has arrived and the
    // cancel meets a call in progress.
    ASSERT_TRUE(pumpUntil([&] { return service.requestCount("/v1/me") == 2; }));
    token.cancel();
    ASSERT_TRUE(pumpUntil([&] { return cancelled.done; }));
    EXPECT_TRUE(cancelled.cancelled());
    EXPECT_FALSE(cancelled.accountError()) << "a cancel is no network failure";
    clock.advance(Client::kIdleTimeout * 2);
    drainEvents();
    // Covers both calls above, the one that timed out and the one that was cancelled.
    EXPECT_EQ(clock.pendingCount(), 0) << "no timer outlives its request";

    // Cancelled before the call starts, unlike the token above. The count staying at 2 shows that
    // no third request left the client.
    CancelToken already;
    already.cancel();
    auto before = runToEnd(client.request<Client::Empty>("GET", "/v1/me", std::nullopt, std::nullopt, {}, already));
    EXPECT_TRUE(before.cancelled());
    EXPECT_EQ(service.requestCount("/v1/me"), 2) << "a cancelled call sends nothing";
}

TEST_F(AccountAPIClientTest, DataArrivingRestartsTheIdleLimit)
{
    // Headers and half the body at 10 s, the rest at 20 s: never 15 s without data.
    service.script(
        "GET", "/v1/proxy/asr/info",
        FakeAccountService::Reply{.body = R"({"protocol":"volc","model":"m"})", .delay = 10s, .bodyDelay = 10s});
    TaskOutcome<Client::ASRInfo> out;
    auto running = startInto(client.request<Client::ASRInfo>("GET", "/v1/proxy/asr/info"), out);
    ASSERT_TRUE(pumpUntil([&] { return service.requestCount("/v1/proxy/asr/info") == 1; }));
    clock.advance(10s);
    // A bounded wait whose result is ignored: it lets the first part of the reply come in, and the
    // call is expected to be unfinished afterwards.
    pumpUntil([&] { return out.done; }, 100);
    EXPECT_FALSE(out.done);
    // Now 20 s have passed since the start, more than the limit of 15 s, but just 10 s since the
    // last data. A limit counted from the start would have failed the call.
    clock.advance(10s);
    ASSERT_TRUE(pumpUntil([&] { return out.done; }));
    ASSERT_TRUE(out.value) << out.accountError()->message().toStdString();
    EXPECT_EQ(out.value->protocol_, "volc");
}

TEST_F(AccountAPIClientTest, AnOversizedReplyIsNotRead)
{
    // The filler alone is as long as the limit, and the JSON around it adds 27 bytes. The text is
    // a valid record, so its size is the one reason left for refusing it.
    const QByteArray huge = "{\"protocol\":\"" + QByteArray(Client::kMaxReplyBytes, 'x') + "\",\"model\":\"m\"}";
    service.script("GET", "/v1/proxy/asr/info", FakeAccountService::Reply{.body = huge});
    auto out = call<Client::ASRInfo>("GET", "/v1/proxy/asr/info");
    ASSERT_TRUE(out.accountError());
    EXPECT_EQ(out.accountError()->kind(), Kind::badResponse);

    // With a failing status the size changes nothing about the kind of result: the body goes
    // unused and the code is formed from the status, as for an unreadable error.
    service.script("GET", "/v1/proxy/asr/info", FakeAccountService::Reply{.status = 502, .body = huge});
    out = call<Client::ASRInfo>("GET", "/v1/proxy/asr/info");
    ASSERT_TRUE(out.accountError());
    EXPECT_EQ(out.accountError()->code(), "http_502");
}

TEST_F(AccountAPIClientTest, EndpointsOfTheServiceAndTheirReplies)
{
    // Starts before the first request, so that the sign-in, where the tokens first appear, is
    // captured as well.
    LogCapture log;
    const QString verifier = AccountSignIn::randomBase64URL(32);
    auto session = runToEnd(client.exchangeCode(service.issueCode(AccountSignIn::codeChallenge(verifier)), verifier));
    ASSERT_TRUE(session.value);
    // Kept for the calls below that need a signed-in user. It stays usable throughout because the
    // clock does not move.
    const QString token = session.value->accessToken;

    auto info = call<Client::AccountInfo>("GET", "/v1/me", std::nullopt, std::nullopt, token);
    ASSERT_TRUE(info.value);
    EXPECT_EQ(info.value->user.phone, "138****0000");
    // The numbers belong together: 120 and 3480 add up to 3600.
    EXPECT_EQ(info.value->usage, (Client::UsageSummary{"free", "免费版", 120, 3600, 3480}));

    // The same path without a token, which shows that the service does check it and that the
    // success above was due to the token.
    auto anonymous = call<Client::AccountInfo>("GET", "/v1/me");
    ASSERT_TRUE(anonymous.accountError());
    EXPECT_EQ(anonymous.accountError()->kind(), Kind::unauthorized);

    auto stats = call<AccountStatistics>("GET", "/v1/statistics", std::nullopt, std::nullopt, token);
    ASSERT_TRUE(stats.value);
    EXPECT_EQ(stats.value->consumedMS, 6000);

    Client::Batch batch;
    batch.events.append(StatisticsEvent{QUuid::fromString(QStringLiteral("1b4e28ba-2fa1-11d2-883f-0016d3cca427")),
                                        "2026-01-01T08:15:30Z", 1500, 12});
    // The batch goes out as a raw body, so the check below can ask for the very bytes that
    // encoded() produced.
    auto uploaded = call<AccountStatistics>("POST", "/v1/statistics/dictations", std::nullopt, batch.encoded(), token);
    ASSERT_TRUE(uploaded.value);
    EXPECT_EQ(service.requests().last().body, batch.encoded());
    // The id was given in lower case and must be sent in upper case; the other fields keep their
    // values.
    EXPECT_EQ(service.requests().last().json(),
              QJsonObject({{"events", QJsonArray{QJsonObject{{"id", "1B4E28BA-2FA1-11D2-883F-0016D3CCA427"},
                                                             {"characters", 12},
                                                             {"occurred_at", "2026-01-01T08:15:30Z"},
                                                             {"duration_ms", 1500}}}}}));

    auto catalog = call<RemoteProviderCatalog>("GET", "/v1/catalog/providers");
    ASSERT_TRUE(catalog.value);
    ASSERT_EQ(catalog.value->providers.size(), 1);
    EXPECT_EQ(catalog.value->providers[0].models[0].capabilities, QStringList{"chat"});

    auto asr = call<Client::ASRInfo>("GET", "/v1/proxy/asr/info", std::nullopt, std::nullopt, token);
    ASSERT_TRUE(asr.value);
    EXPECT_EQ(asr.value->model, "fun-asr-realtime");

    auto refreshed = runToEnd(client.refresh(session.value->refreshToken));
    ASSERT_TRUE(refreshed.value);
    // Uses the token that the call above has already spent, not the one it returned.
    auto stale = runToEnd(client.refresh(session.value->refreshToken));
    ASSERT_TRUE(stale.accountError());
    EXPECT_EQ(stale.accountError()->kind(), Kind::unauthorized) << "a used refresh token is refused";
    runToEnd(client.logout(refreshed.value->refreshToken));

    EXPECT_TRUE(service.violations().isEmpty()) << service.violations().join('\n').toStdString();
    // Without a secret to look for, the loop below would pass without having checked anything.
    ASSERT_FALSE(service.secrets().isEmpty());
    for (const QString &secret : service.secrets())
        EXPECT_FALSE(log.text().contains(secret)) << "the log holds a secret";
}
