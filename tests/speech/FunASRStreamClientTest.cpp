/*
 * Runs FunASRStreamClient against a fake WebSocket server in the same process and checks both
 * sides: the requests and close codes the server records, and the events and errors the client's
 * stream gives. A session goes from handshake to run-task, the started event, binary audio,
 * finish-task, results and a finished event. Tests set the server's behaviour and the settings
 * before they make a client, collect its stream, and wait for a count or the end. A failure
 * reported by the service arrives as an event, while a transport failure ends the stream with an
 * error. Time comes from a test clock, so timeouts need no real waiting.
 */
#include "FakeDashScopeServer.h"
#include "SpeechTestSupport.h"
#include "StreamCollector.h"
#include "TestClock.h"
#include "TestUtil.h"

#include "speech/DashScopeService.h"
#include "speech/FunASRStreamClient.h"
#include "speech/ManagedProxyError.h"
#include "speech/WebSocketConnection.h"
#include "support/Settings.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class FunASRStreamClientTest : public ::testing::Test {
protected:
    // Clients made in one test share the server, settings and clock, so whatever a client should
    // find there has to be set before this call.
    std::unique_ptr<FunASRStreamClient> makeClient(const QString &model = QStringLiteral("paraformer-realtime-v2"),
                                                   std::optional<QString> vocabularyID = std::nullopt)
    {
        return std::make_unique<FunASRStreamClient>(server.url(QStringLiteral("/api-ws/v1/inference")),
                                                    QStringLiteral("sk-key"), model, std::move(vocabularyID), settings,
                                                    clock);
    }

    // Declared ahead of settings, whose file lies in this directory, so that it outlives them.
    QTemporaryDir dir;
    Settings settings{dir.filePath("settings.json")};
    TestClock clock;
    FakeDashScopeServer server;
};

ASREvent sentence(qint64 id, const QString &text, bool end)
{
    return ASREvent::makeSentence({id, text, end});
}

} // namespace

TEST_F(FunASRStreamClientTest, WholeSessionOnTheWire)
{
    // The second sentence is not marked as ended; it must still come through with that flag
    // unchanged, before the finished event.
    server.finalResults = {{0, "你好", true}, {1, "世界", false}};
    auto client = makeClient();
    StreamCollector<ASREvent> events(client->events());
    ASSERT_TRUE(events.waitForCount(1));
    EXPECT_EQ(events.items().first(), ASREvent::makeStarted());

    const QByteArray first(3200, 'a');
    const QByteArray second(1600, 'b');
    // complete() gives the error text of the finished operation, so an empty string means success.
    EXPECT_EQ(complete(client->send(first)), "");
    EXPECT_EQ(complete(client->send(second)), "");
    EXPECT_EQ(complete(client->finish()), "");
    ASSERT_TRUE(events.waitForEnd());
    EXPECT_FALSE(events.endedWithError());
    EXPECT_EQ(events.items(), (QList<ASREvent>{ASREvent::makeStarted(), sentence(0, "你好", true),
                                               sentence(1, "世界", false), ASREvent::makeFinished()}));

    auto &connection = server.connection();
    EXPECT_EQ(connection.requestLine, "GET /api-ws/v1/inference HTTP/1.1");
    EXPECT_TRUE(connection.hasHeaderLine("Authorization", "bearer sk-key"));
    EXPECT_TRUE(connection.hasHeaderLine("user-agent", "Quillon3/1.0"));

    // One text message for run-task, two binary ones for the audio and one text message for
    // finish-task. Audio chunks are passed on one to one, neither joined nor split.
    ASSERT_EQ(connection.messages.size(), 4);
    EXPECT_FALSE(connection.messages[0].binary);
    EXPECT_TRUE(connection.messages[1].binary);
    EXPECT_EQ(connection.messages[1].data, first);
    EXPECT_EQ(connection.messages[2].data, second);
    const QString taskID = client->taskID();
    EXPECT_EQ(taskID, taskID.toLower());
    // 36 characters is the length of a UUID with its four hyphens and without braces. Both
    // commands must carry this same id.
    EXPECT_EQ(taskID.size(), 36);
    const QJsonObject header{{"action", "run-task"}, {"task_id", taskID}, {"streaming", "duplex"}};
    const QJsonObject parameters{{"format", "pcm"},
                                 {"sample_rate", 16000},
                                 {"disfluency_removal_enabled", true},
                                 {"punctuation_prediction_enabled", true},
                                 {"inverse_text_normalization_enabled", true}};
    // The objects are compared whole, so an added, missing or renamed field fails the test. The
    // empty input object is part of the message as well.
    const QJsonObject runTask{{"header", header},
                              {"payload", QJsonObject{{"task_group", "audio"},
                                                      {"task", "asr"},
                                                      {"function", "recognition"},
                                                      {"model", "paraformer-realtime-v2"},
                                                      {"parameters", parameters},
                                                      {"input", QJsonObject()}}}};
    // The binary messages are left out of this list, so index 1 is finish-task although it was the
    // fourth message sent.
    const auto json = server.jsonMessages(0);
    EXPECT_EQ(json[0], runTask);
    const QJsonObject finishTask{
        {"header", QJsonObject{{"action", "finish-task"}, {"task_id", taskID}, {"streaming", "duplex"}}},
        {"payload", QJsonObject{{"input", QJsonObject()}}}};
    EXPECT_EQ(json[1], finishTask);

    // After the finished event the client closes the connection by itself, with 1000, the code for
    // a normal closure.
    ASSERT_TRUE(server.waitForDisconnect(0));
    EXPECT_EQ(connection.closeCode, std::optional<quint16>(1000));

    EXPECT_EQ(complete(client->send(first)), "") << "a send after the end does nothing and succeeds";
    EXPECT_EQ(complete(client->finish()), "");
    // Gives a late message the chance to arrive; without this the count could be right merely
    // because it was read too early.
    drainEvents();
    EXPECT_EQ(connection.messages.size(), 4);
}

TEST_F(FunASRStreamClientTest, RunTaskParametersFollowCleanupSettingAndVocabulary)
{
    struct Case {
        std::optional<bool> cleanup;
        std::optional<QString> vocabulary;
        QStringList keys;
    };
    const QStringList cleanupKeys = {"disfluency_removal_enabled", "inverse_text_normalization_enabled",
                                     "punctuation_prediction_enabled"};
    // An absent setting means the same as true. When cleanup is off, the three flags are left out
    // of the request and not sent as false, and the vocabulary id appears only when one was given.
    const QList<Case> cases = {
        {std::nullopt, std::nullopt, QStringList{"format", "sample_rate"} + cleanupKeys},
        {false, std::nullopt, {"format", "sample_rate"}},
        {false, QStringLiteral("vocab-1"), {"format", "sample_rate", "vocabulary_id"}},
        {true, QStringLiteral("vocab-1"), QStringList{"format", "sample_rate", "vocabulary_id"} + cleanupKeys},
    };
    int index = 0;
    for (const Case &c : cases) {
        if (c.cleanup)
            settings.setValue("asr.serverSideCleanup", *c.cleanup);
        else
            settings.remove("asr.serverSideCleanup");
        auto client = makeClient(QStringLiteral("m"), c.vocabulary);
        StreamCollector<ASREvent> events(client->events());
        // Each case opens one new connection, so the case number is also the connection's index:
        // the third case reads connection 2. The index must therefore go up once per client.
        ASSERT_TRUE(server.waitForMessages(index, 1));
        const QJsonObject parameters = server.jsonMessages(index)[0]["payload"].toObject()["parameters"].toObject();
        QStringList keys = parameters.keys();
        keys.sort();
        // The expected keys are joined from separate lists and are not in alphabetical order, so
        // they are sorted before the comparison.
        QStringList expected = c.keys;
        expected.sort();
        EXPECT_EQ(keys, expected) << index;
        for (const QString &key : cleanupKeys) {
            if (parameters.contains(key)) {
                EXPECT_EQ(parameters[key], QJsonValue(true));
            }
        }
        if (c.vocabulary) {
            EXPECT_EQ(parameters["vocabulary_id"].toString(), *c.vocabulary);
        }
        client->cancel();
        ++index;
    }
}

TEST_F(FunASRStreamClientTest, ServerEventsWithTheirDefaultsAndMalformedOnesIgnored)
{
    auto client = makeClient();
    StreamCollector<ASREvent> events(client->events());
    ASSERT_TRUE(events.waitForCount(1));

    // Wraps a sentence at payload.output.sentence, where the client looks for it.
    const auto sentenceEvent = [](const QJsonObject &sentence) {
        return FakeDashScopeServer::event("result-generated", {},
                                          QJsonObject{{"output", QJsonObject{{"sentence", sentence}}}});
    };
    // A heartbeat is dropped, and so is a sentence whose text is missing or not a string; an empty
    // text is kept. A missing id or a fraction such as 1.5 becomes 0, and a sentence_end that is
    // not a boolean, such as "yes", becomes false. Broken JSON and unknown events are skipped
    // without ending the session. The final task-failed has no code or message, so it gets the
    // defaults UNKNOWN and 未知错误.
    const QList<QByteArray> messages = {
        sentenceEvent({{"text", "心跳"}, {"heartbeat", true}, {"sentence_id", 3}}),
        sentenceEvent({{"text", "无编号"}, {"sentence_end", true}}),
        sentenceEvent({{"text", ""}, {"sentence_id", 2}}),
        sentenceEvent({{"text", "小数编号"}, {"sentence_id", 1.5}, {"sentence_end", "yes"}}),
        sentenceEvent({{"text", "显式"}, {"sentence_id", 7}, {"heartbeat", false}, {"sentence_end", false}}),
        sentenceEvent({{"sentence_id", 4}}),
        sentenceEvent({{"text", 5}}),
        FakeDashScopeServer::event("result-generated", {}, QJsonObject{{"output", QJsonObject{{"sentence", 1}}}}),
        FakeDashScopeServer::event("result-generated"),
        "not json",
        "[1,2]",
        R"({"header":"task-started"})",
        R"({"header":{"event":5}})",
        R"({"payload":{}})",
        FakeDashScopeServer::event("something-else"),
        R"({"header":{"event":"task-failed"}})",
    };
    // A valid started event, but in a binary frame: the client must ignore it, which is why the
    // list below has just one started event.
    server.sendBinary(0, FakeDashScopeServer::taskStarted());
    for (const QByteArray &message : messages)
        server.sendText(0, message);
    ASSERT_TRUE(events.waitForEnd());
    // A failed task is the last event of a stream that ends normally, and the connection is closed
    // with 1000 as after a success.
    EXPECT_FALSE(events.endedWithError());
    EXPECT_EQ(events.items(),
              (QList<ASREvent>{ASREvent::makeStarted(), sentence(0, "无编号", true), sentence(2, "", false),
                               sentence(0, "小数编号", false), sentence(7, "显式", false),
                               ASREvent::makeFailed("UNKNOWN", "未知错误")}));
    ASSERT_TRUE(server.waitForDisconnect(0));
    EXPECT_EQ(server.connection().closeCode, std::optional<quint16>(1000));
}

TEST_F(FunASRStreamClientTest, TaskFailedCarriesItsCodeAndMessage)
{
    // Keeps the server from answering run-task by itself, so the failure is the first and only
    // event of the stream.
    server.startOnRunTask = false;
    auto client = makeClient();
    StreamCollector<ASREvent> events(client->events());
    // The connection has to exist and the request has to be in before the server can answer on it.
    ASSERT_TRUE(server.waitForMessages(0, 1));
    server.sendText(0, FakeDashScopeServer::taskFailed("InvalidParameter", "模型不存在"));
    ASSERT_TRUE(events.waitForEnd());
    EXPECT_FALSE(events.endedWithError());
    EXPECT_EQ(events.items(), QList<ASREvent>{ASREvent::makeFailed("InvalidParameter", "模型不存在")});
}

TEST_F(FunASRStreamClientTest, CancelClosesWithGoingAwayAndEndsTheStreamNormally)
{
    auto client = makeClient();
    StreamCollector<ASREvent> events(client->events());
    ASSERT_TRUE(events.waitForCount(1));
    client->cancel();
    // A second cancel must change nothing: still one normal end and one close code.
    client->cancel();
    ASSERT_TRUE(events.waitForEnd());
    EXPECT_FALSE(events.endedWithError());
    EXPECT_EQ(complete(client->send(QByteArray(3200, 'x'))), "");
    EXPECT_EQ(complete(client->finish()), "");
    ASSERT_TRUE(server.waitForDisconnect(0));
    // 1001 is "going away", which lets the service tell a cancelled session from a finished one,
    // closed with 1000.
    EXPECT_EQ(server.connection().closeCode, std::optional<quint16>(1001));
    EXPECT_EQ(server.connection().messages.size(), 1) << "only the run-task went out";
}

// The coordinator lets go of a client right after cancelling it: the close must still reach the service.
TEST_F(FunASRStreamClientTest, ACancelledClientDroppedAtOnceStillClosesWithGoingAway)
{
    auto client = makeClient();
    StreamCollector<ASREvent> events(client->events());
    ASSERT_TRUE(events.waitForCount(1));
    client->cancel();
    // The collector holds the stream and not the client, so it can still see the end after the
    // client is gone.
    client.reset();
    ASSERT_TRUE(events.waitForEnd());
    EXPECT_FALSE(events.endedWithError());
    ASSERT_TRUE(server.waitForDisconnect(0));
    EXPECT_EQ(server.connection().closeCode, std::optional<quint16>(1001));
}

TEST_F(FunASRStreamClientTest, CancelDuringTheHandshakeEndsNormallyAndLaterErrorsAreSwallowed)
{
    server.stallHandshakes();
    auto client = makeClient();
    StreamCollector<ASREvent> events(client->events());
    // Makes sure the handshake request has reached the server, so that the cancel falls in the
    // middle of it.
    ASSERT_TRUE(server.waitForRequests(1));
    client->cancel();
    ASSERT_TRUE(events.waitForEnd());
    EXPECT_FALSE(events.endedWithError());
    EXPECT_TRUE(events.items().isEmpty());
    // Goes well past the 60-second request timeout. A timer left running would fire here, and the
    // empty clock shows that cancel removed it.
    clock.advance(120s);
    drainEvents();
    EXPECT_EQ(clock.pendingCount(), 0);
}

TEST_F(FunASRStreamClientTest, RefusedHandshakeEndsWithTheProxyErrorOfItsStatus)
{
    // A status with a kind must surface as a ManagedProxyError of that kind. The others stay a
    // plain WebSocketError that keeps the HTTP status.
    for (const auto &[status, kind] : managedProxyStatusCases()) {
        server.refuseHandshakes(status);
        auto client = makeClient();
        StreamCollector<ASREvent> events(client->events());
        ASSERT_TRUE(events.waitForEnd()) << status;
        EXPECT_TRUE(events.items().isEmpty()) << status;
        const auto proxyError = events.errorAs<ManagedProxyError>();
        if (kind) {
            ASSERT_TRUE(proxyError.has_value()) << status;
            EXPECT_EQ(proxyError->kind(), *kind) << status;
        } else {
            EXPECT_FALSE(proxyError.has_value()) << status;
            const auto transport = events.errorAs<WebSocketError>();
            ASSERT_TRUE(transport.has_value()) << status;
            EXPECT_EQ(transport->httpStatus(), status);
        }
    }
}

TEST_F(FunASRStreamClientTest, TransportFailuresEndTheStreamWithAnError)
{
    // No answer to the handshake within the 60-second request timeout.
    server.stallHandshakes();
    auto silent = makeClient();
    StreamCollector<ASREvent> timedOut(silent->events());
    ASSERT_TRUE(server.waitForRequests(1));
    // Checks both sides of the limit: at 59 seconds the stream must still be open, and one more
    // second makes the full 60.
    clock.advance(59s);
    drainEvents();
    EXPECT_FALSE(timedOut.ended());
    clock.advance(1s);
    ASSERT_TRUE(timedOut.waitForEnd());
    ASSERT_TRUE(timedOut.errorAs<WebSocketError>().has_value());
    EXPECT_FALSE(timedOut.errorAs<ManagedProxyError>().has_value());

    // The server goes away in the middle of a session, by a close or by dropping the connection.
    server.acceptHandshakes();
    for (const bool drop : {false, true}) {
        auto client = makeClient();
        StreamCollector<ASREvent> events(client->events());
        ASSERT_TRUE(events.waitForCount(1));
        // Connections of earlier rounds still count, so the one just opened is the last. Waiting
        // for the started event first makes sure that it exists.
        const int index = server.connectionCount() - 1;
        if (drop)
            server.dropConnection(index);
        else
            server.closeConnection(index, 1011);
        ASSERT_TRUE(events.waitForEnd());
        EXPECT_TRUE(events.errorAs<WebSocketError>().has_value()) << drop;
        // Unlike a send that meets the failure itself, one made after the stream has ended reports
        // success.
        EXPECT_EQ(complete(client->send("x")), "") << "the session is closed: sends do nothing";
    }

    // A message beyond the cap is refused rather than buffered.
    auto client = makeClient();
    StreamCollector<ASREvent> events(client->events());
    ASSERT_TRUE(events.waitForCount(1));
    // One byte above the limit is the smallest message that has to be refused. The content does
    // not matter, since the size alone decides.
    server.sendText(server.connectionCount() - 1,
                    QByteArray(int(WebSocketConnection::kDefaultMaxMessageSize) + 1, ' '));
    ASSERT_TRUE(events.waitForEnd(10000));
    ASSERT_TRUE(events.errorAs<WebSocketError>().has_value());
}

// A server that refuses a session by closing it (an invalid key, say) may do so in the packet that accepts the
// upgrade, before the opening request could go out: its code and reason are kept either way.
TEST_F(FunASRStreamClientTest, ServerCloseKeepsItsCodeAndReason)
{
    // When the close comes along with the upgrade there is no started event to wait for, so only
    // the other round waits for one before closing. Both rounds must end with the same code,
    // reason and text.
    for (const bool atOnce : {true, false}) {
        if (atOnce)
            server.acceptAndCloseHandshakes(4001, "invalid api-key");
        else
            server.acceptHandshakes();
        auto client = makeClient();
        StreamCollector<ASREvent> events(client->events());
        if (!atOnce) {
            ASSERT_TRUE(events.waitForCount(1));
            server.closeConnection(server.connectionCount() - 1, 4001, QStringLiteral("invalid api-key"));
        }
        ASSERT_TRUE(events.waitForEnd()) << atOnce;
        const auto error = events.errorAs<WebSocketError>();
        ASSERT_TRUE(error.has_value()) << atOnce;
        EXPECT_EQ(error->closeCode(), 4001) << atOnce;
        EXPECT_EQ(error->closeReason(), "invalid api-key") << atOnce;
        EXPECT_EQ(error->detail(), "连接被服务器关闭 (4001: invalid api-key)") << atOnce;
    }
}

TEST_F(FunASRStreamClientTest, SendOnABrokenConnectionFailsWithTheTransportError)
{
    // The handshake is refused with 404, so no session ever starts. A send on this client has to
    // report the failure and must not pass for the harmless send after an end.
    server.startOnRunTask = false;
    server.refuseHandshakes(404);
    auto client = makeClient();
    auto stream = client->events();
    EXPECT_NE(complete(client->send(QByteArray(3200, 'x'))), "");
}

TEST(FunASRStreamClientStaticTest, DefaultEndpoint)
{
    // Checks that the built-in address uses TLS and the same path that the other tests ask the
    // fake server for.
    EXPECT_EQ(FunASRStreamClient::defaultEndpoint().scheme(), "wss");
    EXPECT_EQ(FunASRStreamClient::defaultEndpoint().path(), "/api-ws/v1/inference");
}

// The hot-word customisation API is plain HTTPS on the same service: the fake records and answers it too.
TEST(FakeDashScopeServerTest, AnswersRestRequestsOnTheSamePort)
{
    FakeDashScopeServer server;
    // Answers anything but POST with 405, so a wrong method would show up in the status checked
    // below.
    server.httpHandler = [](const FakeWebSocketServer::Request &request) {
        if (request.method != "POST")
            return FakeWebSocketServer::HttpReply{405, {}};
        return FakeWebSocketServer::HttpReply{200, R"({"output":{"vocabulary_id":"vocab-1"}})"};
    };
    QNetworkAccessManager network;
    QNetworkRequest request(server.httpUrl(DashScopeService::kCustomizationPath));
    request.setRawHeader("Authorization", DashScopeService::bearerAuthorization("sk-key"));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    // The caller owns the reply. Being declared after the manager, it is destroyed before it.
    std::unique_ptr<QNetworkReply> reply(network.post(request, R"({"input":{"action":"create_vocabulary"}})"));
    ASSERT_TRUE(pumpUntil([&] { return reply->isFinished(); }));
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    EXPECT_EQ(reply->readAll(), R"({"output":{"vocabulary_id":"vocab-1"}})");
    ASSERT_EQ(server.requestCount(), 1);
    const auto &recorded = server.requests().first();
    EXPECT_EQ(recorded.method, "POST");
    EXPECT_EQ(recorded.target, "/api/v1/services/audio/asr/customization");
    // The REST call writes "Bearer" with a capital, while the WebSocket handshake above expects
    // "bearer".
    EXPECT_TRUE(recorded.hasHeaderLine("Authorization", "Bearer sk-key"));
    EXPECT_EQ(recorded.body, R"({"input":{"action":"create_vocabulary"}})");
    // A plain HTTP request is recorded as a request but does not count as a WebSocket connection,
    // so the connection indexes used by the session tests are unaffected by it.
    EXPECT_EQ(server.connectionCount(), 0);
}
