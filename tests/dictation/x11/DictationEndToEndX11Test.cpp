#include "DictationAppHarness.h"
#include "FakeWebSocketServer.h"
#include "SilenceWatch.h"
#include "TestUtil.h"

#include "dictation/AppController.h"
#include "platform/linux/X11FrontmostApplication.h"
#include "stores/HistoryStore.h"
#include "stores/StoreIO.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

#include <gtest/gtest.h>

namespace {

QJsonObject lastUserMessage(const FakeHttpServer::Request &request)
{
    const QJsonArray messages = request.json().value("messages").toArray();
    for (qsizetype i = messages.size() - 1; i >= 0; --i)
        if (messages[i].toObject().value("role").toString() == "user")
            return messages[i].toObject();
    return {};
}

} // namespace

// The whole way of a dictation through the composed application: a chord on the user's keyboard starts it, the
// microphone's recording streams to the recognition service, a second chord stops it, the transcript is polished,
// the polished text lands in the target window of another process, and history keeps the record and its audio.
TEST(DictationEndToEndX11Test, ChordToPolishedTextInTheTargetWithHistoryAndAudio)
{
    DictationAppHarness h;
    if (const std::optional<QString> failure = h.start())
        FAIL() << failure->toStdString();
    const QByteArray &pcm = h.pcm();
    ASSERT_GT(pcm.size(), 16000 * 2) << "at least a second of speech";
    const std::optional<FrontApplication> target = X11FrontmostApplication().frontmost();
    ASSERT_TRUE(target && target->pid == h.targetPid());

    // One record more (a fresh process starts with none; --gtest_repeat shares the data folder).
    const qsizetype recordsBefore = h.app().history().records().size();
    if (const std::optional<QString> failure = h.dictate(DictationAppHarness::kPolished))
        FAIL() << failure->toStdString();

    ASSERT_EQ(h.asr.connectionCount(), 1);
    EXPECT_EQ(h.asr.audio(0), pcm) << "the whole recording, in order";
    const QList<qsizetype> sizes = h.asr.audioMessageSizes(0);
    ASSERT_EQ(sizes.size(), (pcm.size() + 3199) / 3200);
    for (qsizetype i = 0; i + 1 < sizes.size(); ++i)
        ASSERT_EQ(sizes[i], 3200) << "frame " << i;
    EXPECT_EQ(sizes.last(), pcm.size() % 3200 == 0 ? 3200 : pcm.size() % 3200) << "an unpadded tail";
    const QList<QJsonObject> commands = h.asr.jsonMessages(0);
    ASSERT_FALSE(commands.isEmpty());
    EXPECT_EQ(commands.last().value("header").toObject().value("action").toString(), "finish-task");

    const QList<FakeHttpServer::Request> chats = h.chat.requests();
    ASSERT_EQ(chats.size(), 1);
    EXPECT_EQ(lastUserMessage(chats[0]).value("content").toString(), DictationAppHarness::kTranscript);
    EXPECT_EQ(chats[0].header("authorization"), "Bearer sk-polish");

    EXPECT_EQ(h.app().controller().state(), AppController::DictationState::idle);
    EXPECT_EQ(h.app().controller().hud(), AppController::HUDPhase::hidden());

    h.app().history().flush();
    const QJsonDocument history = QJsonDocument::fromJson(readFileBytes(appSupportDirectory() + "/history.json"));
    ASSERT_TRUE(history.isArray()) << "history.json is a list of records";
    ASSERT_EQ(history.array().size(), recordsBefore + 1);
    const QJsonObject record = history.array().first().toObject();
    EXPECT_EQ(record.value("schemaVersion").toInt(), 3);
    EXPECT_EQ(record.value("rawTextFromASR").toString(), DictationAppHarness::kTranscript);
    EXPECT_EQ(record.value("LLMRenderText").toString(), DictationAppHarness::kPolished);
    EXPECT_EQ(record.value("renderText").toString(), DictationAppHarness::kPolished);
    EXPECT_EQ(record.value("appName").toString(), target->name);
    EXPECT_FALSE(target->name.isEmpty());

    const QString audioFile = record.value("audioFile").toString();
    ASSERT_TRUE(audioFile.endsWith(".wav")) << audioFile.toStdString();
    EXPECT_EQ(QUuid::fromString(audioFile.chopped(4)).toString(QUuid::WithoutBraces).toUpper(), audioFile.chopped(4))
        << "named after an upper-case UUID";
    const QByteArray wav = readFileBytes(appSupportDirectory() + "/audio/" + audioFile);
    ASSERT_EQ(wav.size(), pcm.size() + 44);
    EXPECT_EQ(wav.left(4), "RIFF");
    EXPECT_EQ(qFromLittleEndian<quint32>(wav.constData() + 4), quint32(pcm.size() + 36));
    EXPECT_EQ(wav.mid(8, 4), "WAVE");
    EXPECT_EQ(wav.mid(36, 4), "data");
    EXPECT_EQ(qFromLittleEndian<quint32>(wav.constData() + 40), quint32(pcm.size()));
    EXPECT_EQ(wav.mid(44), pcm) << "the injected PCM as the data";
}

// A burst of a million empty pings (2 MB in one write) from the recognition service in the middle of a dictation:
// the composed application keeps answering while it reads them (the longest silence of its main thread is printed;
// the bound here is generous for a loaded machine and a sanitizer build, the burst used to take seconds), the burst
// gets a handful of pongs, the last one to its latest ping, and the dictation ends with its text in the target.
TEST(DictationEndToEndX11Test, APingBurstMidDictationNeitherFreezesTheApplicationNorCostsTheText)
{
    DictationAppHarness h;
    if (const std::optional<QString> failure = h.start())
        FAIL() << failure->toStdString();
    constexpr int kPings = 1000000;
    const QByteArray burst = FakeWebSocketServer::pingBurst(kPings);

    int pongs = 0;
    QByteArray lastPong;
    double longest = 0;
    h.beforeStop = [&]() -> std::optional<QString> {
        const int index = h.asr.connectionCount() - 1;
        QWebSocket *service = h.asr.connection(index).socket;
        if (!service)
            return QStringLiteral("the recognition connection is gone");
        QObject::connect(service, &QWebSocket::pong, [&](quint64, const QByteArray &payload) {
            ++pongs;
            lastPong = payload;
        });
        SilenceWatch watch;
        h.asr.sendRaw(index, burst);
        if (!pumpUntil([&] { return lastPong == "last"; }, 120000))
            return QStringLiteral("the burst was not answered (%1 pongs)").arg(pongs);
        longest = watch.longestMs();
        return std::nullopt;
    };
    if (const std::optional<QString> failure = h.dictate(DictationAppHarness::kPolished))
        FAIL() << failure->toStdString();
    std::printf("longest silence of the main thread while %d pings were read: %.1f ms (%d pongs)\n", kPings, longest,
                pongs);
    EXPECT_LT(longest, 1000);
    EXPECT_LE(pongs, 100) << "a burst is answered, not each of its pings";
    EXPECT_EQ(h.asr.connectionCount(), 1);
}
