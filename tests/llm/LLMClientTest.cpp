/*
 * Exercises the chat client against a scripted server: the request it posts, the calls it refuses
 * before sending, and how statuses, bodies, timeouts and cancellation become results or errors. A
 * test scripts the replies, takes a configuration from own() or hosted(), runs client.chat, then
 * compares the outcome with the requests the server recorded. The hosted path also draws on the
 * fake session, which supplies the bearer token and counts refreshes. Timeouts are reached by
 * advancing the fixture's clock, which the server and the client share.
 */
#include "FakeAccountSession.h"
#include "FakeChatServer.h"
#include "LogCapture.h"
#include "ModelAccessEnvironment.h"
#include "TaskOutcome.h"
#include "TestClock.h"

#include "account/AccountAPIClient.h"
#include "llm/LLMClient.h"
#include "llm/ModelCatalog.h"
#include "llm/ModelCatalogStore.h"
#include "speech/ManagedProxyError.h"
#include "stores/CredentialStore.h"
#include "support/Settings.h"
#include "support/Text.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Members are built in the order they are declared, and the base classes before them. The account
// must stay above the catalog, and the catalog and session above the client, because each is
// passed to the constructor of a later one.
class LLMClientTest : public ::testing::Test, public ModelAccessEnvironment {
protected:
    AccountAPIClient account{settings, clock, QStringLiteral("https://svc.example.com")};
    ModelCatalog catalog{settings, credentials, account};
    FakeAccountSession session;
    FakeChatServer server{clock};
    LLMClient client{catalog, session, clock};

    // An empty base means the fake server's address, so an empty Base URL cannot be tested through
    // this argument; it has to be assigned to the returned configuration.
    LLMClient::Config own(QString base = {}) const
    {
        LLMClient::Config config;
        config.baseURL = base.isEmpty() ? server.baseURL() : base;
        config.apiKey = QStringLiteral("sk-own");
        config.model = QStringLiteral("deepseek-v4-flash");
        return config;
    }
    // Differs from own() in the cleared key and the managed flag. It still points at the fake
    // server, and the bearer token then comes from the session.
    LLMClient::Config hosted() const
    {
        LLMClient::Config config = own();
        config.apiKey.clear();
        config.managed = true;
        return config;
    }
    // Leaves out the model on purpose: the client adds it, so tests build the expected request
    // from this body plus a model.
    static QJsonObject body()
    {
        return {{"messages", QJsonArray{QJsonObject{{"role", "user"}, {"content", "你好"}}}}, {"temperature", 0.2}};
    }
    TaskOutcome<QJsonObject> call(const LLMClient::Config &config, bool requireStop = false)
    {
        return runToEnd(client.chat(body(), config, requireStop, 15));
    }
    static QString message(const TaskOutcome<QJsonObject> &out)
    {
        try {
            // The outcome keeps its error as an exception pointer, and rethrowing is how its
            // message is reached. An exception that is not an AppError leaves this function and
            // fails the test.
            if (out.error)
                std::rethrow_exception(out.error);
        } catch (const AppError &e) {
            return e.message();
        }
        return QStringLiteral("<no error>");
    }
};

} // namespace

TEST_F(LLMClientTest, PostsTheBodyWithTheModelAndBearerToBaseWithoutOneSlash)
{
    struct Case {
        QString suffix;
        QString path;
    };
    // Exactly one trailing slash is removed. "/v1//" becomes "/v1/", and adding
    // "/chat/completions" gives the double slash in the last row.
    const Case cases[] = {
        {"/v1", "/v1/chat/completions"}, {"/v1/", "/v1/chat/completions"}, {"/v1//", "/v1//chat/completions"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.suffix.toStdString());
        QJsonObject withModel = body();
        // A model set by the caller is replaced by the one in the configuration, as the comparison
        // of the whole body below shows.
        withModel.insert("model", "caller-model");
        auto out = runToEnd(client.chat(withModel, own(server.origin() + c.suffix), false, 15));
        ASSERT_TRUE(out.done);
        const FakeHttpServer::Request request = server.requests().last();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.path, c.path);
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        EXPECT_EQ(request.header("Authorization"), "Bearer sk-own");
        QJsonObject expected = body();
        expected.insert("model", "deepseek-v4-flash");
        EXPECT_EQ(request.json(), expected);
    }
    auto out = call(own());
    ASSERT_TRUE(out.value) << message(out).toStdString();
    // The caller gets the assistant message itself, not the completion object that surrounds it.
    EXPECT_EQ(*out.value, (QJsonObject{{"role", "assistant"}, {"content", "好的"}}));
}

TEST_F(LLMClientTest, RefusesWithoutKeyOrUsableURLBeforeAnyTraffic)
{
    LLMClient::Config noKey = own();
    noKey.apiKey.clear();
    EXPECT_EQ(message(call(noKey)), "未配置 DeepSeek API Key");
    // In turn: empty, no scheme, a path alone, a scheme that is not HTTP, and a space in the host.
    for (const QString base : {"", "not a url", "/v1", "ftp://files.example.com/v1", "http://exa mple.com/v1"}) {
        SCOPED_TRACE(base.toStdString());
        LLMClient::Config config = own();
        // Assigned here because own("") would fall back to the server's address and the empty case
        // would go through.
        config.baseURL = base;
        auto out = call(config);
        EXPECT_TRUE(out.is<LLMError>());
        EXPECT_EQ(message(out), "Base URL 无效");
    }
    // Hosted with an empty token from the account.
    session.accessToken.clear();
    EXPECT_EQ(message(call(hosted())), "未配置 DeepSeek API Key");
    // One check at the end covers each refusal above, both the own-key calls and the hosted one.
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(LLMClientTest, FailingStatusesOnOwnKeyAndHosted)
{
    // 400 characters, some of them clusters of several code units: the excerpt keeps 300 characters.
    QString long400;
    // Each round adds four characters (accented e, 中, the emoji with its skin tone, x) in eight
    // UTF-16 units, so 100 rounds give 400 characters but 800 units. A cut by units would stop
    // much too early.
    for (int i = 0; i < 100; ++i)
        long400 += QStringLiteral("e\u0301中👍🏽x");
    ASSERT_EQ(Text::graphemeCount(long400), 400);
    QString first300;
    for (int i = 0; i < 75; ++i)
        first300 += QStringLiteral("e\u0301中👍🏽x");

    server.script(FakeHttpServer::Reply::raw(500, long400.toUtf8()));
    auto ownKey = call(own());
    EXPECT_EQ(message(ownKey), "服务返回 HTTP 500：" + first300);

    // The length is explicit: four readable bytes and two that are not valid UTF-8. The body is
    // not quoted in part; the excerpt is empty, even though "bad " could be read.
    server.script(FakeHttpServer::Reply::raw(502, QByteArray("bad \xff\xfe", 6)));
    EXPECT_EQ(message(call(own())), "服务返回 HTTP 502：");

    server.script(FakeHttpServer::Reply::raw(500, "down"));
    // On the hosted path a 500 becomes the service-unavailable error and the server's text "down"
    // is not shown. The 404 below has no such mapping and is reported as with an own key.
    auto hosted500 = call(hosted());
    ASSERT_TRUE(hosted500.is<ManagedProxyError>());
    EXPECT_EQ(message(hosted500), ManagedProxyError(ManagedProxyError::Kind::serviceUnavailable).message());

    server.script(FakeHttpServer::Reply::raw(404, "no such path"));
    auto hosted404 = call(hosted());
    ASSERT_TRUE(hosted404.is<LLMError>());
    EXPECT_EQ(message(hosted404), "服务返回 HTTP 404：no such path");

    // Quota and rate refusals are not retried.
    server.script(FakeHttpServer::Reply::raw(429, ""));
    EXPECT_TRUE(call(hosted()).is<ManagedProxyError>());
    // The count belongs to this test's session, so zero covers the hosted 500 and 404 as well as
    // the 429.
    EXPECT_EQ(session.refreshCalls, 0);
}

// A refused or unreadable answer of many megabytes gives its first 300 characters as fast as a short one: the
// characters are looked for at its start, the rest is never split (which took tens of seconds and gigabytes).
TEST_F(LLMClientTest, AHugeAnswerIsQuotedByItsFirstCharactersAlone)
{
    const QString unit = QStringLiteral("e\u0301中👍🏽x");
    QString first300;
    for (int i = 0; i < 75; ++i)
        first300 += unit;
    // The unit is 15 bytes in UTF-8. Whole-number division repeats it 1,398,101 times, just under
    // 20 MB, and the body ends on a complete character.
    QByteArray huge = unit.toUtf8().repeated(20 * 1024 * 1024 / unit.toUtf8().size());
    // One character of 3,001 code points reaches past any first look at the start: it is quoted whole.
    const QString longCluster = QString(299, QLatin1Char('a')) + QStringLiteral("e") + QString(3000, QChar(0x0301));
    struct Case {
        const char *name;
        int status;
        QByteArray body;
        QString expected;
    };
    // The long text is 299 letters plus one cluster, exactly 300 characters, so "tail" begins at
    // character 301 and must not appear in the message.
    const Case cases[] = {
        {"refused", 500, huge, "服务返回 HTTP 500：" + first300},
        {"not JSON", 200, huge, "响应格式异常：" + first300},
        {"long character, refused", 500, longCluster.toUtf8() + "tail", "服务返回 HTTP 500：" + longCluster},
        {"long character, not JSON", 200, longCluster.toUtf8() + "tail", "响应格式异常：" + longCluster},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.script(FakeHttpServer::Reply::raw(c.status, c.body));
        // Real time, not the fixture's clock, because the work done by the client is what is
        // measured.
        QElapsedTimer timer;
        timer.start();
        auto out = call(own());
        ASSERT_TRUE(out.is<LLMError>());
        EXPECT_EQ(message(out), c.expected);
        // Sending the 20 MB takes about 1.5 s on a loaded machine; splitting them took 15 s and more.
        EXPECT_LT(timer.elapsed(), 10000);
    }
}

TEST_F(LLMClientTest, MalformedRepliesAreBadResponses)
{
    struct Case {
        const char *name;
        QByteArray body;
        QString expected;
    };
    // In the second row 0xC3 opens a two-byte sequence that 0x28 cannot continue, so there is no
    // text to quote and a fixed phrase takes its place. The other rows are readable, and the
    // message repeats the body as it was sent, even where it is valid JSON of the wrong shape.
    const Case cases[] = {
        {"not JSON", "<html>busy</html>", "响应格式异常：<html>busy</html>"},
        {"not UTF-8", QByteArray("\xc3\x28 oops", 7), "响应格式异常：无响应"},
        {"array", "[]", "响应格式异常：[]"},
        {"no choices", "{}", "响应格式异常：{}"},
        {"empty choices", R"({"choices":[]})", R"(响应格式异常：{"choices":[]})"},
        {"choice not an object", R"({"choices":[1]})", R"(响应格式异常：{"choices":[1]})"},
        {"message not an object", R"({"choices":[{"message":"x"}]})", R"(响应格式异常：{"choices":[{"message":"x"}]})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.script(FakeHttpServer::Reply::raw(200, c.body));
        auto out = call(own());
        ASSERT_TRUE(out.is<LLMError>());
        EXPECT_EQ(message(out), c.expected);
    }
}

TEST_F(LLMClientTest, FinishReasonIsCheckedOnlyWhenAsked)
{
    const QJsonObject reply{{"role", "assistant"}, {"content", "半句"}};
    // Must exist before the call, whose log line is checked below.
    LogCapture log;
    server.script(FakeChatServer::completion(reply, QStringLiteral("length")));
    EXPECT_EQ(message(call(own(), true)), "响应格式异常：模型未完整返回正文，请重试");
    EXPECT_TRUE(log.contains("[PostProcess] stage=response result=incomplete"));

    server.script(FakeChatServer::completion(reply, QStringLiteral("length")));
    // The same cut-off reply is accepted when the caller does not ask for a complete one.
    EXPECT_EQ(call(own(), false).value, reply);
    server.script(FakeChatServer::completion(reply, std::nullopt));
    // A reply without a finish reason passes even when the check is on, so servers that leave the
    // field out still work.
    EXPECT_EQ(call(own(), true).value, reply);
    server.script(FakeChatServer::completion(reply, QStringLiteral("stop")));
    EXPECT_EQ(call(own(), true).value, reply);
}

TEST_F(LLMClientTest, HostedUnauthorizedRefreshesOnceAndRetriesOnce)
{
    // Two tokens for the two refreshes that succeed below. The third refresh finds none left,
    // which is how its failure is brought about.
    session.refreshedTokens = {"access-2", "access-3"};
    server.script(FakeHttpServer::Reply::raw(401, ""));
    // One 401 is scripted, so the retry gets the server's ordinary answer.
    auto recovered = call(hosted());
    ASSERT_TRUE(recovered.value) << message(recovered).toStdString();
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer access-1");
    EXPECT_EQ(server.requests()[1].header("Authorization"), "Bearer access-2");
    EXPECT_EQ(session.refreshCalls, 1);

    // Two refusals in a row: the first leads to a refresh and a retry, the second ends the call.
    // That makes four requests and two refreshes so far, where a client that kept trying would
    // show more.
    server.script(FakeHttpServer::Reply::raw(401, ""));
    server.script(FakeHttpServer::Reply::raw(401, ""));
    auto failed = call(hosted());
    ASSERT_TRUE(failed.is<ManagedProxyError>()) << message(failed).toStdString();
    EXPECT_EQ(message(failed), ManagedProxyError(ManagedProxyError::Kind::unauthorized).message());
    EXPECT_EQ(session.refreshCalls, 2);
    EXPECT_EQ(server.requests().size(), 4);

    // A failed refresh is the call's failure; no second request.
    server.script(FakeHttpServer::Reply::raw(401, ""));
    auto refreshFailed = call(hosted());
    EXPECT_TRUE(refreshFailed.accountError());
    EXPECT_EQ(server.requests().size(), 5);

    // Own-key 401 is a plain HTTP failure.
    server.script(FakeHttpServer::Reply::raw(401, "invalid key"));
    // With an own key there is no token to renew, so the server's text is quoted instead of a
    // sign-in error.
    EXPECT_EQ(message(call(own())), "服务返回 HTTP 401：invalid key");
}

TEST_F(LLMClientTest, TimeoutIsOursCappedAtTheResourceLimit)
{
    struct Case {
        double asked;
        std::chrono::seconds firesAt;
    };
    // 15 seconds is used as asked, while 300 is cut to 120.
    for (const Case c : {Case{15, 15s}, Case{300, 120s}}) {
        SCOPED_TRACE(c.asked);
        server.script(FakeHttpServer::Reply::silence());
        // Requests add up over both rows, so the wait below compares with the count before this
        // call; a test for "not empty" would pass at once in the second row.
        const int before = int(server.requests().size());
        TaskOutcome<QJsonObject> out;
        auto running = startInto(client.chat(body(), own(), false, c.asked), out);
        // The clock may move only after the request has arrived; otherwise the time could pass
        // before the call is under way.
        ASSERT_TRUE(pumpUntil([&] { return server.requests().size() > before; }));
        // Stops one second short, at 14 s and 119 s. Draining the events gives a timeout that
        // fires too early the chance to show itself before the check.
        clock.advance(c.firesAt - 1s);
        drainEvents();
        EXPECT_FALSE(out.done);
        clock.advance(1s);
        ASSERT_TRUE(pumpUntil([&] { return out.done; }));
        ASSERT_TRUE(out.is<LLMError>());
        EXPECT_EQ(message(out), "请求超时");
    }
}

TEST_F(LLMClientTest, CancelEndsTheCallAsCancelled)
{
    server.script(FakeHttpServer::Reply::silence());
    CancelToken token;
    TaskOutcome<QJsonObject> out;
    auto running = startInto(client.chat(body(), own(), false, 15, token), out);
    // Makes sure the token is cancelled while the call waits for an answer, not before it has
    // begun.
    ASSERT_TRUE(pumpUntil([&] { return !server.requests().isEmpty(); }));
    token.cancel();
    ASSERT_TRUE(pumpUntil([&] { return out.done; }));
    EXPECT_TRUE(out.cancelled());

    // A token cancelled before the call gives the same outcome, so callers need not check it
    // first.
    CancelToken early;
    early.cancel();
    EXPECT_TRUE(runToEnd(client.chat(body(), own(), false, 15, early)).cancelled());
}

TEST_F(LLMClientTest, ApplyThinking)
{
    struct Case {
        std::optional<ThinkingMode> mode;
        std::optional<ProviderKind> kind;
        QJsonObject added;
    };
    const QJsonObject enabled{{"thinking", QJsonObject{{"type", "enabled"}}}};
    const QJsonObject disabled{{"thinking", QJsonObject{{"type", "disabled"}}}};
    // Without a mode the body stays as it is, whatever the provider. With one, dashscope takes a
    // plain boolean under its own key, and the others, a missing provider included, take the
    // "thinking" object.
    const Case cases[] = {
        {std::nullopt, std::nullopt, {}},
        {std::nullopt, ProviderKind::dashscope, {}},
        {std::nullopt, ProviderKind::openAICompatible, {}},
        {std::nullopt, ProviderKind::volcengine, {}},
        {ThinkingMode::on, ProviderKind::dashscope, {{"enable_thinking", true}}},
        {ThinkingMode::off, ProviderKind::dashscope, {{"enable_thinking", false}}},
        {ThinkingMode::on, ProviderKind::openAICompatible, enabled},
        {ThinkingMode::off, ProviderKind::openAICompatible, disabled},
        {ThinkingMode::on, ProviderKind::volcengine, enabled},
        {ThinkingMode::on, std::nullopt, enabled},
        {ThinkingMode::off, std::nullopt, disabled},
    };
    for (const Case &c : cases) {
        QJsonObject b = body();
        LLMClient::applyThinking(c.mode, c.kind, b);
        QJsonObject expected = body();
        // Expected is the untouched body plus the added keys, so the comparison also fails on a
        // key that should not be there.
        for (auto it = c.added.begin(); it != c.added.end(); ++it)
            expected.insert(it.key(), it.value());
        EXPECT_EQ(b, expected);
    }
}

TEST_F(LLMClientTest, ConfigOfASlot)
{
    ModelCatalogStore store(settings, credentials);
    credentials.set("k-ds", "llm.apiKey.deepseek");
    // No session is stored yet, so the slot uses the user's own key and the default endpoint.
    const LLMClient::Config polish = client.config(ModelSlot::polish);
    EXPECT_EQ(polish, (LLMClient::Config{ModelCatalog::kDefaultChatEndpoint, "k-ds", "deepseek-v4-flash", 15,
                                         ProviderKind::openAICompatible, std::nullopt, false}));

    storeSession("at-1");
    // The own key is still stored, yet the session now decides: the token replaces the key, the
    // address is built on the account service, and the provider kind is empty.
    const LLMClient::Config hostedPolish = client.config(ModelSlot::polish);
    EXPECT_EQ(hostedPolish, (LLMClient::Config{"https://svc.example.com/v1/proxy/openai", "at-1", "polish", 15,
                                               std::nullopt, std::nullopt, true}));
    // Polish became hosted with the session alone; search is read with this setting turned on as
    // well.
    settings.setValue(ModelCatalog::kAgentUseManagedKey, true);
    // Hosted search has no model name: the default stands in.
    EXPECT_EQ(client.config(ModelSlot::search).model, "deepseek-v4-flash");
    EXPECT_EQ(client.config(ModelSlot::search).baseURL, "https://svc.example.com/v1/proxy/search");
}
