#include "FakeDashScopeServer.h"
#include "LogCapture.h"
#include "TestClock.h"
#include "TestUtil.h"

#include "speech/DashScopeService.h"
#include "speech/HotwordSync.h"
#include "support/Hash.h"
#include "support/Settings.h"

#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

const QString kKey = QStringLiteral("sk-first-account");
const QString kModel = QStringLiteral("paraformer-realtime-v2");
// What the network layer says of a reply that ends before its Content-Length.
const QString kCutReplyError = QStringLiteral("Connection closed");

struct SyncRun {
    bool done = false;
    std::optional<QString> result;
};

QCoro::Task<void> runInto(HotwordSync &sync, QList<Hotword> hotwords, QString key, QString model, QUrl endpoint,
                          std::shared_ptr<SyncRun> run)
{
    run->result = co_await sync.sync(std::move(hotwords), std::move(key), std::move(model), std::move(endpoint));
    run->done = true;
}

QList<Hotword> words(const QStringList &texts)
{
    QList<Hotword> out;
    for (const QString &text : texts)
        out.append(Hotword::fromText(text));
    return out;
}

QJsonArray items(const QList<Hotword> &hotwords)
{
    QJsonArray out;
    for (const Hotword &h : hotwords)
        out.append(QJsonObject{{"text", h.text}, {"weight", h.weight}, {"lang", h.lang}});
    return out;
}

class HotwordSyncTest : public ::testing::Test {
protected:
    std::shared_ptr<SyncRun> start(const QList<Hotword> &hotwords, const QString &key = kKey,
                                   const QString &model = kModel, const QUrl &endpoint = {})
    {
        auto run = std::make_shared<SyncRun>();
        runInto(sync, hotwords, key, model,
                endpoint.isEmpty() ? server.url(DashScopeService::kRecognitionPath) : endpoint, run);
        return run;
    }
    std::optional<QString> syncNow(const QList<Hotword> &hotwords, const QString &key = kKey,
                                   const QString &model = kModel, const QUrl &endpoint = {})
    {
        auto run = start(hotwords, key, model, endpoint);
        EXPECT_TRUE(pumpUntil([&] { return run->done; }));
        return run->result;
    }
    QStringList actions() const
    {
        QStringList out;
        for (const QJsonObject &body : server.customizationRequests())
            out.append(body["input"].toObject()["action"].toString());
        return out;
    }
    // A vocabulary "vocab-old" for kKey and kModel, kept on the fake service.
    void storeOldVocabulary()
    {
        settings.setValue(HotwordSync::kVocabIdKey, "vocab-old");
        settings.setValue(HotwordSync::kVocabModelKey, kModel);
        settings.setValue(HotwordSync::kVocabKeyHashKey, sha256Hex(kKey.toUtf8()));
        settings.setValue(HotwordSync::kVocabServiceKey, server.httpUrl().adjusted(QUrl::RemovePath).toString());
    }
    // The four stored values, absent ones as null strings.
    QStringList stored() const
    {
        QStringList out;
        for (const QString &key : {HotwordSync::kVocabIdKey, HotwordSync::kVocabHashKey, HotwordSync::kVocabModelKey,
                                   HotwordSync::kVocabKeyHashKey})
            out.append(settings.stringValue(key).value_or(QString()));
        return out;
    }

    QTemporaryDir dir;
    Settings settings{dir.filePath("settings.json")};
    TestClock clock;
    FakeDashScopeServer server;
    HotwordSync sync{settings, clock};
    const QList<Hotword> list = words({"千问", "kubectl", "Quillon app"});
};

} // namespace

TEST(HotwordFilterTest, KeepsWhatTheServiceAcceptsUnchanged)
{
    const QString ten = QStringLiteral("一二三四五六七八九十");
    const QString family = QStringLiteral("👨‍👩‍👧");
    struct Case {
        Hotword hotword;
        bool passes;
    };
    const QList<Case> cases = {
        {{ten + "十", 4, "zh"}, false},               // 11 Han characters
        {{ten + "abcdefghijk", 4, "zh"}, false},      // 10 Han, 21 characters
        {{ten + "abcdefghij", 7, "zh"}, true},        // 10 Han, 20 characters
        {{ten + family.repeated(10), 4, "zh"}, true}, // 20 user-perceived characters, many more code units
        {{"abc", 4, "zh"}, false},                    // no Han at all
        {{"𠀀", 4, "zh"}, false},                     // beyond the range counted
        {{ten + "十", 4, "ZH"}, true},                // not exactly "zh": counted as words
        {{"one two three four five", 2, "en"}, true},
        {{"one two three four five six", 4, "en"}, false},
        {{"  one  two   three four  five ", 4, "en"}, true}, // double spaces are no extra words
        {{"one\ttwo three four five six", 4, "en"}, true},   // only the space separates
        {{"   ", 4, "en"}, false},
        {{"", 4, "en"}, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(HotwordSync::normalize({c.hotword}), c.passes ? QList<Hotword>{c.hotword} : QList<Hotword>{})
            << c.hotword.text.toStdString();

    QList<Hotword> many;
    QList<Hotword> passing;
    for (int i = 0; i < 510; ++i) {
        many.append({QStringLiteral("drop me %1 a b c d").arg(i), 4, "en"});
        many.append({QStringLiteral("term%1").arg(i), i % 5, "en"});
        passing.append(many.last());
    }
    EXPECT_EQ(HotwordSync::normalize(many), passing.first(500));
}

TEST(HotwordFilterTest, FingerprintIsOrderBlindAndBoundToTheModel)
{
    // sha256sum of "Quillon app|3|en\nkubectl|5|en\n千问|4|zh##paraformer-realtime-v2".
    const QList<Hotword> list = {{"千问", 4, "zh"}, {"kubectl", 5, "en"}, {"Quillon app", 3, "en"}};
    EXPECT_EQ(HotwordSync::vocabularyHash(list, "paraformer-realtime-v2"),
              "63f2af484d0ddc1ea154ea4ccdccc934f2e344e5728d3241d975d3049e1b2c42");
    EXPECT_EQ(HotwordSync::vocabularyHash({list[2], list[0], list[1]}, "paraformer-realtime-v2"),
              "63f2af484d0ddc1ea154ea4ccdccc934f2e344e5728d3241d975d3049e1b2c42");
    EXPECT_EQ(HotwordSync::vocabularyHash(list, "paraformer-v2"),
              "dda129771ccf683cc62ec391f11f77047a6e1a97724b5e1e8595a92cb72bc46e");

    // Scalar order puts U+FF21 before U+20000; UTF-16 order would not.
    const QList<Hotword> wide = {{"𠀀", 4, "zh"}, {"Ａ", 4, "en"}};
    EXPECT_EQ(HotwordSync::vocabularyHash(wide, "m"), sha256Hex("Ａ|4|en\n𠀀|4|zh##m"));
    EXPECT_EQ(HotwordSync::vocabularyHash(wide, "m"),
              "8bbf7f815067a0489a2297aad6542736ed44344602c6df952554a2e2f3f4ea45");
}

TEST_F(HotwordSyncTest, NothingToSyncSendsNothing)
{
    settings.setValue(HotwordSync::kVocabIdKey, "vocab-old");
    settings.setValue(HotwordSync::kVocabHashKey, "hash-old");
    const QStringList before = stored();
    EXPECT_EQ(syncNow(list, ""), std::nullopt);
    EXPECT_EQ(syncNow(words({"one two three four five six"})), std::nullopt);
    EXPECT_EQ(syncNow({}), std::nullopt);
    drainEvents();
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_EQ(stored(), before);
}

TEST_F(HotwordSyncTest, CreatesUpdatesAndReplacesTheVocabulary)
{
    LogCapture log;
    EXPECT_EQ(syncNow(list), "vocab-1");
    ASSERT_EQ(server.requestCount(), 1);
    const auto &request = server.requests()[0];
    EXPECT_TRUE(request.hasHeaderLine("Authorization", "Bearer sk-first-account"));
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    const QJsonObject create{{"model", "speech-biasing"},
                             {"input", QJsonObject{{"action", "create_vocabulary"},
                                                   {"target_model", kModel},
                                                   {"prefix", "quillon"},
                                                   {"vocabulary", items(list)}}}};
    EXPECT_EQ(server.customizationRequests()[0], create);
    const QString keyHash = sha256Hex(kKey.toUtf8());
    EXPECT_EQ(stored(), (QStringList{"vocab-1", HotwordSync::vocabularyHash(list, kModel), kModel, keyHash}));
    EXPECT_FALSE(readFileBytes(settings.filePath()).contains(kKey.toUtf8())) << "the key itself is never stored";

    // The same words in another order: nothing to do.
    EXPECT_EQ(syncNow({list[2], list[1], list[0]}), "vocab-1");
    EXPECT_EQ(server.requestCount(), 1);

    // A changed list: updated in place; only the fingerprint changes.
    const QList<Hotword> changed = words({"千问", "kubectl"});
    EXPECT_EQ(syncNow(changed), "vocab-1");
    ASSERT_EQ(actions(), (QStringList{"create_vocabulary", "update_vocabulary"}));
    const QJsonObject update{
        {"model", "speech-biasing"},
        {"input",
         QJsonObject{{"action", "update_vocabulary"}, {"vocabulary_id", "vocab-1"}, {"vocabulary", items(changed)}}}};
    EXPECT_EQ(server.customizationRequests()[1], update);
    EXPECT_EQ(stored(), (QStringList{"vocab-1", HotwordSync::vocabularyHash(changed, kModel), kModel, keyHash}));

    // Another model: the old vocabulary is deleted (its failure ignored) and a new one created.
    server.customizationReplies = {{500, R"({"message":"gone"})"}};
    EXPECT_EQ(syncNow(changed, kKey, "fun-asr-realtime"), "vocab-2");
    ASSERT_EQ(actions().mid(2), (QStringList{"delete_vocabulary", "create_vocabulary"}));
    EXPECT_EQ(server.customizationRequests()[2]["input"].toObject(),
              (QJsonObject{{"action", "delete_vocabulary"}, {"vocabulary_id", "vocab-1"}}));
    EXPECT_EQ(server.customizationRequests()[3]["input"].toObject()["target_model"], "fun-asr-realtime");
    EXPECT_EQ(stored(), (QStringList{"vocab-2", HotwordSync::vocabularyHash(changed, "fun-asr-realtime"),
                                     "fun-asr-realtime", keyHash}));
    EXPECT_TRUE(log.lines().isEmpty()) << log.text().toStdString();
}

// A vocabulary belongs to the account whose key created it: another key never gets its id, and replaces it.
TEST_F(HotwordSyncTest, AnotherKeyReplacesTheVocabulary)
{
    EXPECT_EQ(syncNow(list), "vocab-1");
    const QString otherKey = QStringLiteral("sk-second-account");
    EXPECT_EQ(syncNow(list, otherKey), "vocab-2");
    EXPECT_EQ(actions(), (QStringList{"create_vocabulary", "delete_vocabulary", "create_vocabulary"}));
    EXPECT_TRUE(server.requests()[2].hasHeaderLine("Authorization", "Bearer sk-second-account"));
    EXPECT_EQ(stored()[3], sha256Hex(otherKey.toUtf8()));

    // An id stored without the key's fingerprint (by an earlier version) is replaced the same way.
    settings.remove(HotwordSync::kVocabKeyHashKey);
    EXPECT_EQ(syncNow(list, otherKey), "vocab-3");
    EXPECT_EQ(actions().mid(3), (QStringList{"delete_vocabulary", "create_vocabulary"}));

    // A failed create for another key falls back to no vocabulary, not to the other account's.
    server.customizationReplies = {{200, "{}"}, {401, R"({"message":"Invalid API-key provided."})"}};
    LogCapture log;
    EXPECT_EQ(syncNow(list, kKey), std::nullopt);
    EXPECT_EQ(log.lines(), QStringList{"[HotwordSync] 热词表同步失败, 本次不带热词: Invalid API-key provided."});
    EXPECT_EQ(stored()[0], "vocab-3");
}

TEST_F(HotwordSyncTest, FailuresAreLoggedOnceAndStoreNothing)
{
    struct Case {
        FakeWebSocketServer::HttpReply reply;
        QString description;
        bool failsUpdate; // an update needs no id in the reply
    };
    const QList<Case> cases = {
        {{401, R"({"message":"Invalid API-key provided.","code":"InvalidApiKey"})"}, "Invalid API-key provided.", true},
        {{500, "<html>oops</html>", "text/html"}, "HTTP 500", true},
        {{404, R"({"message":5})"}, "HTTP 404", true},
        {{200, R"({"code":"Throttling","message":"Requests throttled."})"}, "Requests throttled.", true},
        {{200, R"({"code":"Throttling"})"}, "Throttling", true},
        {{200, R"({"output":{}})"}, "未返回词表 ID", false},
        {{200, R"({"output":{"vocabulary_id":""}})"}, "未返回词表 ID", false},
        {{200, "[1,2]"}, "未返回词表 ID", false},
        {{200, QByteArray(HotwordSync::kMaxReplyBytes + 1, ' ')}, "响应过大", true},
        // The connection closes after 39 of 500 bytes: a valid body so far, but no whole reply.
        {{200, R"({"output":{"vocabulary_id":"vocab-ct"}})", "application/json", 500}, kCutReplyError, true},
    };
    for (const Case &c : cases) {
        for (const bool hasOld : {false, true}) {
            if (hasOld && !c.failsUpdate)
                continue;
            settings.remove(HotwordSync::kVocabIdKey);
            if (hasOld) {
                storeOldVocabulary();
            }
            const QStringList before = stored();
            server.customizationReplies = {c.reply};
            LogCapture log;
            const auto result = syncNow(list);
            const QString what = c.description + (hasOld ? " (update)" : " (create)");
            EXPECT_EQ(result, hasOld ? std::optional<QString>("vocab-old") : std::nullopt) << what.toStdString();
            EXPECT_EQ(log.lines(), QStringList{"[HotwordSync] 热词表同步失败, 本次" +
                                               QString(hasOld ? "沿用旧表" : "不带热词") + ": " + c.description})
                << what.toStdString();
            EXPECT_EQ(stored(), before) << what.toStdString();
            EXPECT_EQ(actions().last(), hasOld ? "update_vocabulary" : "create_vocabulary") << what.toStdString();
        }
    }
}

TEST_F(HotwordSyncTest, NoReplyWithinEightSecondsIsAFailure)
{
    storeOldVocabulary();
    server.holdHttpReplies = true;
    LogCapture log;
    auto run = start(list);
    ASSERT_TRUE(pumpUntil([&] { return server.heldHttpReplyCount() == 1; }));
    clock.advance(HotwordSync::kRequestTimeout - 1ms);
    drainEvents();
    EXPECT_FALSE(run->done);
    clock.advance(1ms);
    ASSERT_TRUE(pumpUntil([&] { return run->done; }));
    EXPECT_EQ(run->result, "vocab-old");
    EXPECT_EQ(log.lines(), QStringList{"[HotwordSync] 热词表同步失败, 本次沿用旧表: 请求超时"});
    EXPECT_FALSE(settings.contains(HotwordSync::kVocabHashKey));
}

// While one sync waits on the network another returns at once: the stored id only when it is for this model.
TEST_F(HotwordSyncTest, OverlappingSyncReturnsAtOnce)
{
    storeOldVocabulary();
    server.holdHttpReplies = true;
    auto first = start(list);
    ASSERT_TRUE(pumpUntil([&] { return server.heldHttpReplyCount() == 1; }));

    auto sameModel = start(words({"other"}));
    auto otherModel = start(words({"other"}), kKey, "fun-asr-realtime");
    auto otherKey = start(words({"other"}), "sk-second-account");
    EXPECT_TRUE(sameModel->done && otherModel->done && otherKey->done);
    EXPECT_EQ(sameModel->result, "vocab-old");
    EXPECT_EQ(otherModel->result, std::nullopt);
    EXPECT_EQ(otherKey->result, std::nullopt);

    server.releaseHttpReplies();
    ASSERT_TRUE(pumpUntil([&] { return first->done; }));
    EXPECT_EQ(first->result, "vocab-old");
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_EQ(settings.stringValue(HotwordSync::kVocabHashKey), HotwordSync::vocabularyHash(list, kModel));

    // The flag is cleared: the next sync talks to the service again.
    server.holdHttpReplies = false;
    EXPECT_EQ(syncNow(words({"other"})), "vocab-old");
    EXPECT_EQ(server.requestCount(), 2);
}

TEST(HotwordCustomizationTest, LivesOnTheHostOfTheRecognitionEndpoint)
{
    const struct {
        QString endpoint;
        QString customization;
    } cases[] = {
        {"wss://dashscope.aliyuncs.com/api-ws/v1/inference", DashScopeService::customizationURL().toString()},
        {"wss://asr.example.com:8443/ws?x=1#f", "https://asr.example.com:8443/api/v1/services/audio/asr/customization"},
        {"wss://user:pw@asr.example.com/ws", "https://asr.example.com/api/v1/services/audio/asr/customization"},
        {"ws://127.0.0.1:9000/inference", "http://127.0.0.1:9000/api/v1/services/audio/asr/customization"},
        {"ws://localhost/inference", "http://localhost/api/v1/services/audio/asr/customization"},
        // The socket would refuse to send the key in the clear; so does the customization request.
        {"ws://asr.example.com/inference", "https://asr.example.com/api/v1/services/audio/asr/customization"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(HotwordSync::customizationURL(QUrl(c.endpoint)).toString(), c.customization)
            << c.endpoint.toStdString();
}

// The user's key and terms go only to the host the recognizer was pointed at; a host without the customization API
// costs one logged failure and the session runs without hot words, never with a vocabulary kept elsewhere.
TEST_F(HotwordSyncTest, TalksOnlyToTheRecognizersHost)
{
    const QString service = server.httpUrl().adjusted(QUrl::RemovePath).toString();

    // A vocabulary an earlier version kept on the built-in service is not this service's: a new one is created here
    // and nothing is sent to delete the old one.
    settings.setValue(HotwordSync::kVocabIdKey, "vocab-builtin");
    settings.setValue(HotwordSync::kVocabModelKey, kModel);
    settings.setValue(HotwordSync::kVocabKeyHashKey, sha256Hex(kKey.toUtf8()));
    EXPECT_EQ(syncNow(list), "vocab-1");
    EXPECT_EQ(actions(), QStringList{"create_vocabulary"});
    EXPECT_EQ(settings.stringValue(HotwordSync::kVocabServiceKey), service);

    FakeWebSocketServer bare; // answers every plain request 404
    const QStringList before = stored();
    LogCapture log;
    EXPECT_EQ(syncNow(list, kKey, kModel, bare.url("/asr")), std::nullopt);
    ASSERT_EQ(bare.requestCount(), 1);
    EXPECT_EQ(bare.requests()[0].target, DashScopeService::kCustomizationPath.toUtf8());
    EXPECT_TRUE(bare.requests()[0].hasHeaderLine("Authorization", "Bearer sk-first-account"));
    EXPECT_EQ(log.lines(), QStringList{"[HotwordSync] 热词表同步失败, 本次不带热词: HTTP 404"});
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_EQ(stored(), before);

    // Back on the first host its vocabulary is still good, and nothing needs sending.
    EXPECT_EQ(syncNow(list), "vocab-1");
    EXPECT_EQ(server.requestCount(), 1);
}
