/*
 * Runs a QwenOmniRealtimeClient against a fake server and checks both sides of the conversation:
 * the JSON messages that reached the server and the OmniEvents that came out of the client's
 * stream. A test builds a client on the fixture's clock, attaches a StreamCollector to events(),
 * then has the server answer, fail or drop the connection. The stream can end in two ways, and the
 * tests keep them apart: normally after response.done, a server error event or close(), and with
 * an exception when the transport fails or the endpoint is no URL.
 */
#include "FakeDashScopeServer.h"
#include "SpeechTestSupport.h"
#include "StreamCollector.h"
#include "TestClock.h"
#include "TestUtil.h"

#include "speech/ManagedProxyError.h"
#include "speech/QwenOmniRealtimeClient.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

const QByteArray kTools = R"([{"type":"function","function":{"name":"open_app","parameters":{}}}])";

// Clients are locals of the test bodies, so they are destroyed before the clock and server members
// they were built on.
class QwenOmniRealtimeClientTest : public ::testing::Test {
protected:
    std::unique_ptr<QwenOmniRealtimeClient>
    makeClient(const QByteArray &tools = kTools, std::optional<QString> transcription = "qwen3-asr-flash-realtime",
               const QString &endpoint = {})
    {
        // Tests isNull(), not isEmpty(): the default argument is a null string and selects the
        // fake server, while "" is empty but not null and reaches the client unchanged, which the
        // endpoint test relies on.
        return std::make_unique<QwenOmniRealtimeClient>(
            endpoint.isNull() ? server.url("/api-ws/v1/realtime").toString() : endpoint, "sk-omni",
            "qwen-omni-turbo-realtime", "你是语音指令助手", tools, transcription, clock);
    }
    // Opens a session and waits until the session update arrived; returns the connection's index.
    int open(QwenOmniRealtimeClient &client, std::unique_ptr<StreamCollector<OmniEvent>> &events)
    {
        // Read before the client connects, because the count so far is the index the new
        // connection will get: 0 for the first client of a test, 1 for the second. Tests that open
        // sessions in a loop depend on this.
        const int index = server.connectionCount();
        events = std::make_unique<StreamCollector<OmniEvent>>(client.events());
        // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and do not
        // compile in a function that returns int.
        EXPECT_TRUE(server.waitForMessages(index, 1));
        return index;
    }
    QStringList types(int index)
    {
        QStringList out;
        for (const QJsonObject &message : server.jsonMessages(index))
            out.append(message["type"].toString());
        return out;
    }

    TestClock clock;
    FakeDashScopeServer server;
};

} // namespace

TEST_F(QwenOmniRealtimeClientTest, QueuedAudioAndFinishFollowTheSessionUpdate)
{
    // The test sends no server event itself, so the response.done that completes the stream has to
    // be set up here, before the client connects.
    server.responseEvents = {FakeDashScopeServer::omniEvent("response.done")};
    auto client = std::make_unique<QwenOmniRealtimeClient>(
        server.url("/api-ws/v1/realtime").toString() + "?model=other&x=1", "sk-omni", "qwen-omni-turbo-realtime",
        "你是语音指令助手", kTools, "qwen3-asr-flash-realtime", clock);
    // Bytes whose standard base64 holds "+" and "/".
    const QList<QByteArray> chunks = {QByteArray("\xfb\xff\xbf", 3), QByteArray(3200, 'a'), QByteArray(5, '\0')};
    // Sent before events() has been called, so this chunk has to be kept and still arrive after
    // the session update. The later chunks must then follow it in the order of the calls.
    EXPECT_EQ(complete(client->send(chunks[0])), "");
    StreamCollector<OmniEvent> events(client->events());
    EXPECT_EQ(complete(client->send(chunks[1])), "");
    EXPECT_EQ(complete(client->send(chunks[2])), "");
    EXPECT_EQ(complete(client->finish()), "");
    EXPECT_EQ(complete(client->finish()), "") << "a second finish does nothing";
    ASSERT_TRUE(events.waitForEnd());
    EXPECT_FALSE(events.endedWithError());
    // One Submitted although finish() was called twice, followed by the Completed that
    // response.done causes.
    EXPECT_EQ(events.items(), (QList<OmniEvent>{OmniEvent::makeSubmitted(), OmniEvent::makeCompleted()}));

    auto &connection = server.connection();
    // The query given in the endpoint is replaced as a whole: model=other gives way to the
    // client's own model, and x=1 disappears.
    EXPECT_EQ(connection.requestLine, "GET /api-ws/v1/realtime?model=qwen-omni-turbo-realtime HTTP/1.1");
    EXPECT_TRUE(connection.hasHeaderLine("Authorization", "Bearer sk-omni"));
    EXPECT_TRUE(connection.hasHeaderLine("user-agent", "Quillon3/1.0"));

    // turn_detection has to be present with the value null; an object that lacks the key would not
    // compare equal.
    const QJsonObject session{
        {"modalities", QJsonArray{"text"}},
        {"input_audio_format", "pcm"},
        {"instructions", "你是语音指令助手"},
        {"turn_detection", QJsonValue()},
        {"tools", QJsonDocument::fromJson(kTools).array()},
        {"input_audio_transcription", QJsonObject{{"model", "qwen3-asr-flash-realtime"}}},
    };
    // The whole conversation in order, one append per chunk with none merged or split. The bytes
    // fb ff bf give the 6-bit values 62, 63, 62, 63, hence "+/+/", and five zero bytes give seven
    // "A" and one "=". The 9600 zero bytes are no chunk of the test: finish() adds them ahead of
    // the commit. A second finish() that did anything would show up as an extra message.
    const QList<QJsonObject> expected = {
        {{"event_id", "evt_session"}, {"type", "session.update"}, {"session", session}},
        {{"type", "input_audio_buffer.append"}, {"audio", "+/+/"}},
        {{"type", "input_audio_buffer.append"}, {"audio", QString::fromLatin1(chunks[1].toBase64())}},
        {{"type", "input_audio_buffer.append"}, {"audio", "AAAAAAA="}},
        {{"type", "input_audio_buffer.append"}, {"audio", QString::fromLatin1(QByteArray(9600, '\0').toBase64())}},
        {{"type", "input_audio_buffer.commit"}},
        {{"type", "response.create"}},
    };
    // Waiting for the disconnect first means the message list and the close code are final when
    // they are compared.
    ASSERT_TRUE(server.waitForDisconnect(0));
    EXPECT_EQ(server.jsonMessages(0), expected);
    for (const auto &message : connection.messages)
        EXPECT_FALSE(message.data.contains('\n')) << "one compact line per message";
    EXPECT_EQ(connection.closeCode, std::optional<quint16>(1000));

    EXPECT_EQ(complete(client->send("late")), "") << "a send after the end is dropped without an error";
    // Gives a message sent by mistake the chance to arrive, so that the count below, still 7,
    // means something.
    drainEvents();
    EXPECT_EQ(connection.messages.size(), expected.size());
}

TEST_F(QwenOmniRealtimeClientTest, SessionUpdateCarriesToolsAndTranscriptionAsGiven)
{
    struct Case {
        QByteArray tools;
        std::optional<QString> transcription;
        QJsonValue expectedTools;
    };
    // Text that yields neither a JSON array nor an object becomes an empty array, so the key is
    // still sent. A lone object goes through as it is and is not wrapped in an array. Without a
    // transcription model its key is left out altogether.
    const QList<Case> cases = {
        {"", std::nullopt, QJsonArray()},
        {"not json", "m", QJsonArray()},
        {"\"text\"", "m", QJsonArray()},
        {R"({"type":"function"})", std::nullopt, QJsonObject{{"type", "function"}}},
    };
    for (const Case &c : cases) {
        auto client = makeClient(c.tools, c.transcription);
        std::unique_ptr<StreamCollector<OmniEvent>> events;
        const int index = open(*client, events);
        const QJsonObject session = server.jsonMessages(index)[0]["session"].toObject();
        EXPECT_EQ(session["tools"], c.expectedTools) << c.tools.toStdString();
        EXPECT_EQ(session.contains("input_audio_transcription"), c.transcription.has_value()) << c.tools.toStdString();
        EXPECT_TRUE(session.contains("turn_detection") && session["turn_detection"].isNull());
    }
}

TEST_F(QwenOmniRealtimeClientTest, ServerEventsBecomeOmniEvents)
{
    using E = OmniEvent;
    const auto event = [](const QString &type, const QJsonObject &fields = {}) {
        return FakeDashScopeServer::omniEvent(type, fields);
    };
    const QString delta = "conversation.item.input_audio_transcription.delta";
    const QString completed = "conversation.item.input_audio_transcription.completed";
    const QString call = "response.function_call_arguments.done";
    // Pairs a server message with the event it must produce, nullopt meaning none. A delta
    // transcript is text followed by stash; a missing or non-string part counts as empty, and if
    // nothing remains there is no event. A function call is reported even with no fields, its
    // arguments then being "{}". Unknown types, a non-string type, a JSON array and text that is
    // not JSON are skipped without ending the stream.
    const QList<std::pair<QByteArray, std::optional<OmniEvent>>> rows = {
        {event(delta, {{"text", "打开"}, {"stash", "微信"}}), E::makeInputTranscript("打开微信")},
        {event(delta, {{"stash", "微"}}), E::makeInputTranscript("微")},
        {event(delta, {{"text", ""}, {"stash", 3}}), std::nullopt},
        {event(delta), std::nullopt},
        {event(completed, {{"transcript", "打开微信"}}), E::makeInputTranscript("打开微信")},
        {event(completed, {{"transcript", ""}}), std::nullopt},
        {event(completed, {{"transcript", true}}), std::nullopt},
        {event("response.text.delta", {{"delta", "好的"}}), E::makeTextDelta("好的")},
        {event("response.text.delta", {{"delta", QJsonValue()}}), std::nullopt},
        {event(call, {{"name", "open_app"}, {"arguments", R"({"app":"微信"})"}, {"call_id", "c1"}}),
         E::makeFunctionCall("open_app", R"({"app":"微信"})", "c1")},
        {event(call), E::makeFunctionCall("", "{}", "")},
        {event("response.created"), std::nullopt},
        {R"({"type":7})", std::nullopt},
        {R"(["response.done"])", std::nullopt},
        {"response.done", std::nullopt},
        {"", std::nullopt},
    };
    auto client = makeClient();
    std::unique_ptr<StreamCollector<OmniEvent>> events;
    const int index = open(*client, events);
    QList<OmniEvent> expected;
    // The rows share one session, so a row that wrongly produced an event or ended the stream
    // would upset the list compared at the end.
    for (const auto &[message, result] : rows) {
        server.sendText(index, message);
        if (result)
            expected.append(*result);
    }
    server.sendBinary(index, FakeDashScopeServer::omniEvent("response.done"));
    server.sendText(index, event("response.done"));
    // Follows response.done directly, so it must not appear: Completed is the last item.
    server.sendText(index, event("response.text.delta", {{"delta", "too late"}}));
    expected.append(E::makeCompleted());
    ASSERT_TRUE(events->waitForEnd());
    EXPECT_FALSE(events->endedWithError());
    EXPECT_EQ(events->items(), expected);
    ASSERT_TRUE(server.waitForDisconnect(index));
    EXPECT_EQ(server.connection(index).closeCode, std::optional<quint16>(1000));
}

TEST_F(QwenOmniRealtimeClientTest, ServerErrorIsAFailedEventAndANormalEnd)
{
    // The message is looked up in error.message first, then in the outer message, and a fixed text
    // stands in when neither exists. In the third row error is a plain string, which is not used
    // as the message.
    const QList<std::pair<QJsonObject, QString>> cases = {
        {{{"error", QJsonObject{{"message", "Invalid audio"}}}, {"message", "outer"}}, "Invalid audio"},
        {{{"error", QJsonObject{{"code", "x"}}}, {"message", "outer"}}, "outer"},
        {{{"error", "flat"}}, "未知错误"},
        {{}, "未知错误"},
    };
    for (const auto &[fields, message] : cases) {
        auto client = makeClient();
        std::unique_ptr<StreamCollector<OmniEvent>> events;
        const int index = open(*client, events);
        server.sendText(index, FakeDashScopeServer::omniEvent("error", fields));
        ASSERT_TRUE(events->waitForEnd());
        // An error reported by the server arrives as a Failed item, not as an exception, and the
        // socket is still closed with the normal code 1000.
        EXPECT_FALSE(events->endedWithError());
        EXPECT_EQ(events->items(), QList<OmniEvent>{OmniEvent::makeFailed(message)});
        ASSERT_TRUE(server.waitForDisconnect(index));
        EXPECT_EQ(server.connection(index).closeCode, std::optional<quint16>(1000));
    }
}

TEST_F(QwenOmniRealtimeClientTest, CloseEndsTheStreamNormallyOnce)
{
    auto client = makeClient();
    std::unique_ptr<StreamCollector<OmniEvent>> events;
    const int index = open(*client, events);
    client->close();
    ASSERT_TRUE(events->waitForEnd());
    EXPECT_FALSE(events->endedWithError());
    // Once closed, a further close(), send() or finish() must neither fail nor reach the server,
    // which is why the session update remains the sole message below.
    client->close();
    EXPECT_EQ(complete(client->send("x")), "");
    EXPECT_EQ(complete(client->finish()), "");
    ASSERT_TRUE(server.waitForDisconnect(index));
    // 1001 is WebSocket's "going away": leaving early through close() is told apart from a
    // finished session, which closes with 1000.
    EXPECT_EQ(server.connection(index).closeCode, std::optional<quint16>(1001));
    EXPECT_EQ(types(index), QStringList{"session.update"});
}

TEST_F(QwenOmniRealtimeClientTest, TransportFailuresEndTheStreamWithAnError)
{
    server.refuseHandshakes(402);
    auto refused = makeClient();
    // open() cannot be used here: it waits for a session update, and a refused handshake never
    // gets that far. The 402 has to surface as a quota error from the stream.
    StreamCollector<OmniEvent> quota(refused->events());
    ASSERT_TRUE(quota.waitForEnd());
    const auto proxyError = quota.errorAs<ManagedProxyError>();
    ASSERT_TRUE(proxyError.has_value());
    EXPECT_EQ(proxyError->kind(), ManagedProxyError::Kind::quotaExceeded);

    server.acceptHandshakes();
    auto client = makeClient();
    std::unique_ptr<StreamCollector<OmniEvent>> events;
    const int index = open(*client, events);
    EXPECT_EQ(complete(client->send("x")), "");
    // Two messages, the session update and the audio, show that the session was running before the
    // drop.
    ASSERT_TRUE(server.waitForMessages(index, 2));
    server.dropConnection(index);
    ASSERT_TRUE(events->waitForEnd());
    EXPECT_TRUE(events->errorAs<WebSocketError>().has_value());
    // A connection lost in mid-session must not be mistaken for a refusal by the proxy.
    EXPECT_FALSE(events->errorAs<ManagedProxyError>().has_value());
}

// Only an empty endpoint takes the built-in one; text that is no URL ends the stream before anything is sent.
TEST_F(QwenOmniRealtimeClientTest, EndpointTextDecidesWhereTheKeyGoes)
{
    // events() is never called on this client; only the address it would use is compared.
    auto builtIn = makeClient(kTools, std::nullopt, "");
    EXPECT_EQ(builtIn->url(), QUrl("wss://dashscope.aliyuncs.com/api-ws/v1/realtime?model=qwen-omni-turbo-realtime"));

    // An unclosed IPv6 bracket and a port that is not a number: QUrl rejects both, so url() is
    // empty.
    for (const QString &endpoint : {QStringLiteral("wss://[::1/api-ws/v1/realtime"),
                                    QStringLiteral("wss://example.com:port/api-ws/v1/realtime")}) {
        auto client = makeClient(kTools, std::nullopt, endpoint);
        EXPECT_TRUE(client->url().isEmpty()) << endpoint.toStdString();
        // send() does not report the bad endpoint; the error comes out of the event stream
        // instead.
        EXPECT_EQ(complete(client->send("x")), "");
        StreamCollector<OmniEvent> events(client->events());
        ASSERT_TRUE(events.waitForEnd());
        EXPECT_TRUE(events.errorAs<WebSocketError>().has_value()) << endpoint.toStdString();
    }
    drainEvents();
    EXPECT_EQ(server.requestCount(), 0);
}
