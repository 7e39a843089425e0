/*
 * Checks a streaming speech recognition client at two levels: the exact bytes, headers and JSON it
 * produces, and its behaviour in whole sessions over a WebSocket against a local fake server. A
 * session test builds a client from the shared fixture, collects its events, waits for the started
 * event and only then lets the server send frames or ends the audio. Results come back as sentence
 * events, followed by finished or failed, and the stream's end is awaited before the list is
 * compared. Time comes from a test clock that moves only when a test advances it, so logged
 * durations are exact.
 */
#include "FakeVolcServer.h"
#include "LogCapture.h"
#include "SpeechTestSupport.h"
#include "StreamCollector.h"
#include "TestClock.h"
#include "TestUtil.h"

#include "speech/ManagedProxyError.h"
#include "speech/VolcASRStreamClient.h"
#include "support/Settings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The number in each word is its position, so a test can tell which words were kept and in what
// order. A count of 0 gives an empty list.
QList<Hotword> hotwords(int count)
{
    QList<Hotword> out;
    for (int i = 0; i < count; ++i)
        out.append(Hotword::fromText(QStringLiteral("词%1").arg(i)));
    return out;
}

// Taking ints lets a table write values such as 0x90 or 0xFF without a cast, since char may be
// signed and braces refuse narrowing. Bytes are appended one at a time, so zeros inside a frame
// are kept rather than ending it.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

// Gives each test its own settings file, clock and server. A client made by a test is a local
// variable of that test, so it is gone before these members are destroyed.
class VolcASRStreamClientTest : public ::testing::Test {
protected:
    // Each default stands for the ordinary case, so a test names only what it varies. No token
    // means the client signs in with its own key; an empty token is a separate input that the
    // endpoint test covers.
    std::unique_ptr<VolcASRStreamClient> makeClient(QUrl endpoint = {}, std::optional<QString> token = std::nullopt,
                                                    QList<Hotword> words = {}, QString model = "bigmodel-x",
                                                    QString resource = "res-1")
    {
        // The default path lacks the "_async" ending on purpose: the client adds it, and the
        // session test sees the rewritten path in the request line.
        if (endpoint.isEmpty())
            endpoint = server.url(QStringLiteral("/api/v3/sauc/bigmodel"));
        return std::make_unique<VolcASRStreamClient>("key-1", resource, endpoint, model, std::move(words), token,
                                                     settings, clock);
    }

    QTemporaryDir dir;
    // Must stay below dir: members are initialised in the order they are declared, and this path
    // is built from the directory.
    Settings settings{dir.filePath("settings.json")};
    TestClock clock;
    FakeVolcServer server;
};

ASREvent volcSentence(const QString &text, bool end)
{
    return ASREvent::makeSentence({0, text, end});
}

} // namespace

TEST_F(VolcASRStreamClientTest, FramesAreByteExact)
{
    // 3200 bytes is 0x0C80, so the size field reads 00 00 0C 80, high byte first. Four header
    // bytes, four size bytes and the payload make 3208.
    const QByteArray chunk(3200, 'p');
    const QByteArray audio = VolcASRStreamClient::frame(VolcASRStreamClient::kAudioOnlyRequest, chunk);
    ASSERT_EQ(audio.size(), 3208);
    EXPECT_EQ(audio.left(8), bytes({0x11, 0x20, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x80}));
    EXPECT_EQ(audio.mid(8), chunk);
    // The last packet carries no audio but still has its size field, set to 0.
    EXPECT_EQ(VolcASRStreamClient::frame(VolcASRStreamClient::kLastAudioRequest, {}),
              bytes({0x11, 0x22, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(VolcASRStreamClient::frame(VolcASRStreamClient::kFullClientRequest, "{}"),
              bytes({0x11, 0x10, 0x10, 0x00, 0x00, 0x00, 0x00, 0x02, '{', '}'}));
}

TEST_F(VolcASRStreamClientTest, EndpointRewritingSecondPassAndHeaders)
{
    struct Case {
        QString path;
        std::optional<QString> token;
        QString requestPath;
        bool secondPass;
    };
    // The plain path gains "_async", while the "_nostream" and proxy paths stay as given. Without
    // a token the second pass follows the async path; on the proxy path a token turns it on, and
    // an empty token counts as none.
    const QList<Case> cases = {
        {"/api/v3/sauc/bigmodel", std::nullopt, "/api/v3/sauc/bigmodel_async", true},
        {"/api/v3/sauc/bigmodel_async", std::nullopt, "/api/v3/sauc/bigmodel_async", true},
        {"/api/v3/sauc/bigmodel_nostream", std::nullopt, "/api/v3/sauc/bigmodel_nostream", false},
        {"/v1/proxy/asr", std::nullopt, "/v1/proxy/asr", false},
        {"/v1/proxy/asr", QString("tok"), "/v1/proxy/asr", true},
        {"/v1/proxy/asr", QString(""), "/v1/proxy/asr", false},
    };
    for (const Case &c : cases) {
        QUrl endpoint("wss://asr.example.com");
        endpoint.setPath(c.path);
        // The query must survive the path rewriting, so it is checked for each case.
        endpoint.setQuery("scene=code");
        auto client = makeClient(endpoint, c.token);
        EXPECT_EQ(client->requestURL().path(), c.requestPath) << c.path.toStdString();
        EXPECT_EQ(client->requestURL().query(), "scene=code");
        EXPECT_EQ(client->useSecondPass(), c.secondPass) << c.path.toStdString();
        // When the second pass is off the key must be absent, not merely false.
        EXPECT_EQ(client->fullRequest()["request"].toObject().contains("enable_nonstream"), c.secondPass);
    }

    // Keeps the order of the headers, so the comparisons below fix their sequence as well as their
    // presence.
    const auto names = [](const WebSocketConnection::Headers &headers) {
        QList<QByteArray> out;
        for (const auto &h : headers)
            out.append(h.first);
        return out;
    };
    // An empty resource falls back to the built-in resource id, whereas "res-1" further down is
    // passed through unchanged.
    auto own = makeClient({}, std::nullopt, {}, "m", "");
    EXPECT_EQ(names(own->requestHeaders()),
              (QList<QByteArray>{"X-Api-Key", "X-Api-Resource-Id", "X-Api-Request-Id", "X-Api-Connect-Id"}));
    EXPECT_EQ(own->requestHeaders()[0].second, "key-1");
    EXPECT_EQ(own->requestHeaders()[1].second, "volc.bigasr.sauc.duration");
    // 36 characters are a UUID's 32 hex digits and four hyphens, without the braces that QUuid's
    // default text form adds. Parsing it back rejects any other text of that length.
    for (int i : {2, 3}) {
        const QByteArray id = own->requestHeaders()[i].second;
        EXPECT_EQ(id.size(), 36);
        EXPECT_EQ(id, id.toUpper());
        EXPECT_FALSE(QUuid::fromString(QString::fromLatin1(id)).isNull());
    }
    EXPECT_NE(own->requestHeaders()[2].second, own->requestHeaders()[3].second);
    EXPECT_EQ(makeClient()->requestHeaders()[1].second, "res-1");

    // With a token, one Authorization header takes the place of both the key and the resource id;
    // the two request ids stay.
    auto hosted = makeClient({}, QString("tok-9"));
    EXPECT_EQ(names(hosted->requestHeaders()),
              (QList<QByteArray>{"Authorization", "X-Api-Request-Id", "X-Api-Connect-Id"}));
    EXPECT_EQ(hosted->requestHeaders()[0].second, "bearer tok-9");
    EXPECT_EQ(VolcASRStreamClient::defaultEndpoint().path(), "/api/v3/sauc/bigmodel_async");
}

TEST_F(VolcASRStreamClientTest, FullRequestJson)
{
    // 75 words exceed the limit of 60. The client keeps the first 60 in order, so the list ends at
    // number 59.
    auto client = makeClient({}, std::nullopt, hotwords(75));
    const QJsonObject request = client->fullRequest();
    EXPECT_EQ(request["user"].toObject(), (QJsonObject{{"uid", "quillon"}}));
    EXPECT_EQ(request["audio"].toObject(),
              (QJsonObject{{"format", "pcm"}, {"rate", 16000}, {"bits", 16}, {"channel", 1}, {"codec", "raw"}}));
    const QJsonObject inner = request["request"].toObject();
    // Comparing the whole remaining object also catches an unexpected extra key, which single
    // lookups would miss.
    QJsonObject withoutCorpus = inner;
    withoutCorpus.remove("corpus");
    EXPECT_EQ(withoutCorpus, (QJsonObject{{"model_name", "bigmodel-x"},
                                          {"enable_itn", true},
                                          {"enable_punc", true},
                                          {"result_type", "full"},
                                          {"show_utterances", true},
                                          {"enable_nonstream", true},
                                          {"enable_ddc", true}}));
    // The context is itself a JSON document held in a string, so it has to be parsed a second time
    // to reach the words.
    const QString context = inner["corpus"].toObject()["context"].toString();
    const QJsonArray words = QJsonDocument::fromJson(context.toUtf8()).object()["hotwords"].toArray();
    ASSERT_EQ(words.size(), 60);
    EXPECT_EQ(words.first().toObject(), (QJsonObject{{"word", "词0"}}));
    EXPECT_EQ(words.last().toObject(), (QJsonObject{{"word", "词59"}}));

    // The request above had enable_ddc with this setting untouched, so cleanup is on by default.
    // Switched off, the key disappears; an empty word list likewise drops the corpus, and an empty
    // model name becomes "bigmodel".
    settings.setValue("asr.serverSideCleanup", false);
    const QJsonObject plain = makeClient({}, std::nullopt, {}, "")->fullRequest()["request"].toObject();
    EXPECT_FALSE(plain.contains("corpus"));
    EXPECT_FALSE(plain.contains("enable_ddc"));
    EXPECT_EQ(plain["model_name"].toString(), "bigmodel");
}

TEST_F(VolcASRStreamClientTest, SessionAgainstTheServer)
{
    LogCapture log;
    server.finalText = "你好世界";
    auto client = makeClient({}, std::nullopt, hotwords(3));
    StreamCollector<ASREvent> events(client->events());
    ASSERT_TRUE(events.waitForCount(1));
    EXPECT_EQ(events.items().first(), ASREvent::makeStarted());
    ASSERT_TRUE(server.waitForMessages(0, 1));
    auto &connection = server.connection();
    EXPECT_EQ(connection.requestLine, "GET /api/v3/sauc/bigmodel_async HTTP/1.1");
    EXPECT_TRUE(connection.hasHeaderLine("X-Api-Key", "key-1"));
    EXPECT_TRUE(connection.hasHeaderLine("X-Api-Resource-Id", "res-1"));
    EXPECT_TRUE(connection.messages[0].binary);
    EXPECT_EQ(connection.messages[0].data.left(4), bytes({0x11, 0x10, 0x10, 0x00}));
    EXPECT_EQ(server.fullRequest(0), client->fullRequest());

    // The same partial text is sent twice because repeats must not be merged: each response gives
    // its own event.
    server.sendBinary(0, FakeVolcServer::serverResponse({{"result", QJsonObject{{"text", "你好"}}}}, false));
    server.sendBinary(0, FakeVolcServer::serverResponse({{"result", QJsonObject{{"text", "你好"}}}}, false));
    // Started plus two sentences. Both results must have arrived before the clock moves, or the
    // log's time since the last result would not be 1.5s.
    ASSERT_TRUE(events.waitForCount(3));
    const QByteArray chunk(3200, 'a');
    EXPECT_EQ(complete(client->send(chunk)), "");
    EXPECT_EQ(complete(client->send(QByteArray(800, 'b'))), "");
    clock.advance(1500ms);
    EXPECT_EQ(complete(client->finish()), "");
    ASSERT_TRUE(events.waitForEnd());
    EXPECT_FALSE(events.endedWithError());
    EXPECT_EQ(events.items(),
              (QList<ASREvent>{ASREvent::makeStarted(), volcSentence("你好", false), volcSentence("你好", false),
                               volcSentence("你好世界", true), ASREvent::makeFinished()}));
    // The full request, two audio frames and the empty last packet.
    ASSERT_EQ(connection.messages.size(), 4);
    EXPECT_EQ(connection.messages[1].data, VolcASRStreamClient::frame(VolcASRStreamClient::kAudioOnlyRequest, chunk));
    EXPECT_EQ(connection.messages[3].data, bytes({0x11, 0x22, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(server.audio(0), chunk + QByteArray(800, 'b'));
    // 3200 + 800 bytes is 4000. At 16000 samples a second, 2 bytes each on one channel, that is
    // 4000 / 32000 = 0.125 s, shown as 0.1s.
    EXPECT_TRUE(log.contains("[VolcASR] 末包已发出 (上行 4 KB ≈ 0.1s 音频, send 耗时 0.0s, 距上条结果 1.5s)"))
        << log.text().toStdString();
    EXPECT_TRUE(log.contains("[VolcASR] 收到末包 (距末包发出 0.0s)")) << log.text().toStdString();
    ASSERT_TRUE(server.waitForDisconnect(0));
    EXPECT_EQ(connection.closeCode, std::optional<quint16>(1000));
}

TEST_F(VolcASRStreamClientTest, FinishBeforeAnyResultLogsMinusOne)
{
    LogCapture log;
    // Keeps the server from answering by itself, so the test can log the finish first and then
    // send its own last response.
    server.answerLastPacket = false;
    auto client = makeClient();
    StreamCollector<ASREvent> events(client->events());
    ASSERT_TRUE(events.waitForCount(1));
    EXPECT_EQ(complete(client->finish()), "");
    // No result has come yet, so there is no time to measure from and the log shows -1.0s instead.
    EXPECT_TRUE(log.contains("[VolcASR] 末包已发出 (上行 0 KB ≈ 0.0s 音频, send 耗时 0.0s, 距上条结果 -1.0s)"))
        << log.text().toStdString();
    server.sendBinary(0, FakeVolcServer::serverResponse({{"result", QJsonObject{{"text", ""}}}}, true));
    ASSERT_TRUE(events.waitForEnd());
    EXPECT_EQ(events.items(), (QList<ASREvent>{ASREvent::makeStarted(), ASREvent::makeFinished()}))
        << "a last response with empty text only finishes";
}

TEST_F(VolcASRStreamClientTest, ErrorFramesBecomeFailedWithTheirCodeAndMessage)
{
    struct Case {
        QByteArray frame;
        QString code;
        QString message;
    };
    // The code in the JSON wins over the one in the frame ("E1" over 1), and "error" wins over
    // "message". A missing code or a message that is not a string gives the defaults, as does a
    // frame cut off after two bytes.
    const QList<Case> cases = {
        {FakeVolcServer::errorFrame(45000001, {{"code", 45000001}, {"message", "音频格式错误"}}), "45000001",
         "音频格式错误"},
        {FakeVolcServer::errorFrame(1, {{"code", "E1"}, {"error", "鉴权失败"}, {"message", "ignored"}}), "E1",
         "鉴权失败"},
        {FakeVolcServer::errorFrame(1, {{"message", 5}}), "UNKNOWN", "火山识别错误"},
        {bytes({0x11, 0xF0}), "UNKNOWN", "火山识别错误"},
    };
    // Each client opens a new connection to the same server, so the loop count is also the
    // connection's index.
    int index = 0;
    for (const Case &c : cases) {
        auto client = makeClient();
        StreamCollector<ASREvent> events(client->events());
        ASSERT_TRUE(events.waitForCount(1));
        server.sendBinary(index, c.frame);
        ASSERT_TRUE(events.waitForEnd());
        // An error reported by the service is an ordinary last event, after which the stream ends
        // normally. A refused handshake instead ends the stream with an error.
        EXPECT_FALSE(events.endedWithError());
        EXPECT_EQ(events.items().last(), ASREvent::makeFailed(c.code, c.message)) << index;
        ASSERT_TRUE(server.waitForDisconnect(index));
        EXPECT_EQ(server.connection(index).closeCode, std::optional<quint16>(1000));
        ++index;
    }
}

TEST_F(VolcASRStreamClientTest, MalformedServerFramesNeverCrashAndFollowTheLenientRule)
{
    auto client = makeClient();
    StreamCollector<ASREvent> events(client->events());
    ASSERT_TRUE(events.waitForCount(1));
    const QByteArray json = R"({"result":{"text":"宽松"}})";
    // Only the third frame yields a sentence: its size is unusable, but a JSON object can still be
    // found in the bytes. The others must pass without an event and without ending the session.
    const QList<QByteArray> frames = {
        bytes({0x11}),                                                   // one byte: ignored
        bytes({0x11, 0x30, 0x10, 0x00, 0, 0, 0, 2}) + "{}",              // another type: ignored
        bytes({0x11, 0x90, 0x10, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}) + json,  // size runs past the end
        bytes({0x11, 0x90, 0x10, 0x00, 0, 0, 0, 0}) + "no brace",        // size 0 and no JSON
        bytes({0x1F, 0x90, 0x10}),                                       // header claims 60 bytes
        bytes({0x11, 0x90, 0x10, 0x00, 0x7F, 0xFF, 0xFF}),               // truncated size
        bytes({0x11, 0x90, 0x10, 0x00, 0, 0, 0, 3}) + "[1]",             // not an object
        bytes({0x11, 0x91, 0x10, 0x00, 0, 0, 0, 1, 0, 0, 0, 3}) + "{\"", // sequence number, broken JSON
    };
    for (const QByteArray &frame : frames)
        server.sendBinary(0, frame);
    // A text message counts by its UTF-8 bytes: U+8410 encodes as E8 90 90, a type-9 header with a long header size.
    server.sendText(0, QStringLiteral("\u8410{\"text\":\"文本\"}").toUtf8());
    // A well-formed last response shows that the client still works after all the bad frames, and
    // it ends the stream.
    server.sendBinary(0, FakeVolcServer::serverResponse({{"result", QJsonObject{{"text", "完"}}}}, true));
    ASSERT_TRUE(events.waitForEnd());
    EXPECT_FALSE(events.endedWithError());
    EXPECT_EQ(events.items(),
              (QList<ASREvent>{ASREvent::makeStarted(), volcSentence("宽松", false), volcSentence("文本", false),
                               volcSentence("完", true), ASREvent::makeFinished()}));
}

TEST(VolcFrameParsingTest, ParseFrameAndExtractText)
{
    const auto frame = [](std::initializer_list<int> head, const QByteArray &payload) -> QByteArray {
        return bytes(head) + payload;
    };
    struct Case {
        const char *name;
        QByteArray bytes;
        bool strict;
        bool lenient;
    };
    // Strict parsing needs a size that fits the payload; lenient parsing also accepts a zero or
    // oversized one if an object can be found. In "sequence" the flag in 0x91 puts four bytes
    // before the size, and in "long header" 0x12 means 2 * 4 = 8 header bytes, so the nines are
    // skipped.
    const QList<Case> cases = {
        {"empty", {}, false, false},
        {"three bytes", bytes({0x11, 0x90, 0x10}), false, false},
        {"good", frame({0x11, 0x90, 0x10, 0x00, 0, 0, 0, 2}, "{}"), true, true},
        {"sequence", frame({0x11, 0x91, 0x10, 0x00, 0, 0, 0, 7, 0, 0, 0, 2}, "{}"), true, true},
        {"long header", frame({0x12, 0x90, 0x10, 0x00, 9, 9, 9, 9, 0, 0, 0, 2}, "{}"), true, true},
        {"size zero", frame({0x11, 0x90, 0x10, 0x00, 0, 0, 0, 0}, "{}"), false, true},
        {"size too large", frame({0x11, 0x90, 0x10, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, "{}"), false, true},
        {"array", frame({0x11, 0x90, 0x10, 0x00, 0, 0, 0, 2}, "[]"), false, false},
        {"no brace", frame({0x11, 0x90, 0x10, 0x00, 0, 0, 0, 4}, "abcd"), false, false},
        {"broken JSON after brace", frame({0x11, 0x90, 0x10, 0x00, 0, 0, 0, 5}, "{abc}"), false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(VolcASRStreamClient::parseFrame(c.bytes).has_value(), c.strict) << c.name;
        EXPECT_EQ(VolcASRStreamClient::parseFrameLenient(c.bytes).has_value(), c.lenient) << c.name;
    }

    // Text is looked up in order: the result's own text, then its utterances joined, then the
    // top-level text. A result that is an array has its entries joined. Entries without a string
    // text are skipped, so the second case gives 甲乙, and finding nothing gives an empty string.
    const QList<std::pair<const char *, QString>> texts = {
        {R"({"result":{"text":"整句","utterances":[{"text":"x"}]}})", "整句"},
        {R"({"result":{"text":"","utterances":[{"text":"甲"},{"text":1},{"other":"y"},{"text":"乙"}]}})", "甲乙"},
        {R"({"result":[{"text":"丙"},{"text":"丁"},"x"]})", "丙丁"},
        {R"({"result":{"text":""},"text":"顶层"})", "顶层"},
        {R"({"result":5,"text":"顶层"})", "顶层"},
        {R"({"text":7})", ""},
        {R"({})", ""},
    };
    for (const auto &[json, expected] : texts)
        EXPECT_EQ(VolcASRStreamClient::extractText(QJsonDocument::fromJson(json).object()), expected) << json;
}

TEST_F(VolcASRStreamClientTest, RefusedHandshakeEndsWithTheProxyError)
{
    // Must be set before the client is made, so that its first handshake already meets the 402,
    // which is reported as an exceeded quota.
    server.refuseHandshakes(402);
    auto refused = makeClient({}, QString("tok"));
    StreamCollector<ASREvent> refusedEvents(refused->events());
    ASSERT_TRUE(refusedEvents.waitForEnd());
    ASSERT_TRUE(refusedEvents.errorAs<ManagedProxyError>().has_value());
    EXPECT_EQ(refusedEvents.errorAs<ManagedProxyError>()->kind(), ManagedProxyError::Kind::quotaExceeded);
    EXPECT_TRUE(refusedEvents.items().isEmpty()) << "no started before the request went out";
}
