/*
 * Drives the end of a dictation on virtual time, from the user's stop, through the wait for the
 * recognizer's last results, to the paste, the history record or an error on the HUD. A session
 * comes either from streaming(), which goes through the capture stream and a connected fake
 * client, or from finishingWith(), which writes the session fields directly and starts no timers.
 * The tests place an event just before or after a limit by mixing advanceSeconds() with client
 * events. The WAV test stands apart and checks a recording's header byte by byte.
 */
#include "DictationFlowFixture.h"

#include "dictation/PendingDelivery.h"

#include <QtEndian>

#include <gtest/gtest.h>

namespace {

using State = AppController::DictationState;
using HUD = AppController::HUDPhase;

class DictationFinishingTest : public ::testing::Test, public DictationFlowFixture {
protected:
    DictationFinishingTest()
    {
        // With both switches off the raw transcript is delivered as it is, so pasted text can be
        // compared with the sentences. ModelTable sets the switches again for each row.
        polishOff();
        translateOff();
    }

    std::shared_ptr<FakeASRSession> fake(ASRFinalizationPolicy p) { return std::make_shared<FakeASRSession>(p); }
    // A session whose recognizer's task has started, its capture stream open.
    AsyncStream<QByteArray>::Ptr streaming()
    {
        // The first drain lets the session task connect, and until then client() has no element to
        // return. The second handles the start event, so that a later stop() sees a started task
        // and takes the path that drains the audio.
        auto audio = AsyncStream<QByteArray>::create();
        probe().begin();
        probe().run(audio);
        drainEvents();
        client().started();
        drainEvents();
        return audio;
    }
    // The texts pasted, from the keys' clipboard at each paste chord.
    QStringList pasted;
    // Fills this class's own list, which hides the fixture's member of the same name that
    // targetGeditAndNotePastes() appends to.
    void watchPastes()
    {
        keys.onSend = [this] { pasted.append(clipboard.text().value_or(QString())); };
    }
};

// Reads without a bounds check, so the caller must know that four bytes follow the offset; the
// test asserts the file's size first.
quint32 le32(const QByteArray &bytes, int offset)
{
    return qFromLittleEndian<quint32>(bytes.constData() + offset);
}

quint16 le16(const QByteArray &bytes, int offset)
{
    return qFromLittleEndian<quint16>(bytes.constData() + offset);
}

TEST(MakeWAVTest, HeaderAroundThePCMInChunkOrder)
{
    const QByteArray a(3200, 'a');
    const QByteArray b("\x01\x02\x03\x04", 4);
    // The empty chunk in the middle must add nothing: 3200 + 4 bytes give n = 3204.
    const auto wav = makeWAV({a, QByteArray(), b}, 16000);
    ASSERT_TRUE(wav);
    const quint32 n = 3204;
    ASSERT_EQ(wav->size(), qsizetype(n + 44));
    EXPECT_EQ(wav->left(4), "RIFF");
    // The RIFF size leaves out its own first 8 bytes, so it is 44 - 8 + 3204 = 3240.
    EXPECT_EQ(le32(*wav, 4), n + 36);
    EXPECT_EQ(wav->mid(8, 8), "WAVEfmt ");
    EXPECT_EQ(le32(*wav, 16), 16u);
    EXPECT_EQ(le16(*wav, 20), 1);
    EXPECT_EQ(le16(*wav, 22), 1);
    EXPECT_EQ(le32(*wav, 24), 16000u);
    // One 16-bit channel takes 2 bytes a frame, and 16000 frames a second make 32000 bytes.
    EXPECT_EQ(le32(*wav, 28), 32000u);
    EXPECT_EQ(le16(*wav, 32), 2);
    EXPECT_EQ(le16(*wav, 34), 16);
    EXPECT_EQ(wav->mid(36, 4), "data");
    EXPECT_EQ(le32(*wav, 40), n);
    EXPECT_EQ(wav->mid(44), a + b);

    // Without any PCM there is no file at all, not a bare header.
    EXPECT_FALSE(makeWAV({}, 16000));
    EXPECT_FALSE(makeWAV({QByteArray(), QByteArray()}, 16000));
}

TEST_F(DictationFinishingTest, IdleFallbackDeliversAfterTheQuietPeriod)
{
    watchPastes();
    auto client = fake(ASRFinalizationPolicy::idleFallback(2.0, 8.0));
    probe().finishingWith(client, {"你好世界"});
    // finishingWith() only sets fields, so the wait has to be started here.
    c().beginFinishing(client);

    // 1.9 s is inside the 2.0 s quiet period and 2.1 s is past it, well before the 8 s hard
    // timeout.
    advanceSeconds(1.9);
    EXPECT_FALSE(probe().asrDone());
    advanceSeconds(0.2);
    EXPECT_TRUE(probe().asrDone());
    EXPECT_TRUE(log.contains("[Dictate] 收尾静默 2.0s 无新结果, 提前交付 (已有 4 字)"));
    EXPECT_EQ(c().rawText(), "你好世界");
    drainEvents();
    EXPECT_EQ(client->cancelCalls, 1);
    advanceSeconds(0.2);
    EXPECT_EQ(pasted, QStringList{"你好世界"});
    EXPECT_EQ(c().state(), State::idle);
}

TEST_F(DictationFinishingTest, SentencesHoldBothTimersUntilTheDeadline)
{
    // Must come before streaming(), because the policy is handed to the fake client when it is
    // created.
    policy = ASRFinalizationPolicy::idleFallback(2.0, 8.0);
    auto audio = streaming();
    client().sentence(0, "开始");
    probe().stop(audio);
    drainEvents();
    ASSERT_EQ(c().state(), State::finishing);
    // A sentence every 1.5 s restarts the settle timer and the hard timeout; only the 60 s deadline ends the wait.
    for (int i = 1; i <= 41; ++i) {
        // 1.5 s is shorter than the 2.0 s quiet period, so neither timer can run out. The last
        // check is at 39 × 1.5 = 58.5 s; the round at exactly 60.0 s is left unchecked.
        advanceSeconds(1.5);
        if (i * 1.5 < 60.0) {
            ASSERT_FALSE(probe().asrDone()) << "after " << i * 1.5 << " s";
        }
        client().sentence(i, "句");
    }
    advanceSeconds(0.6);
    EXPECT_TRUE(probe().asrDone());
    // The log line names the policy's 8 s even though the deadline ended the wait.
    EXPECT_TRUE(log.text().contains("[Dictate] 收尾放弃: 8s 无新结果, 中止 ASR 强制交付"));
    EXPECT_EQ(client().cancelCalls, 1);
}

TEST_F(DictationFinishingTest, ExplicitFinalGivesUpAfterTheHardTimeout)
{
    auto audio = streaming();
    client().sentence(0, "最后一句");
    probe().stop(audio);
    drainEvents();
    advanceSeconds(3.0);
    client().sentence(1, "又一句");
    // The sentence at 3.0 s restarts the 10 s wait: 12.9 s after the stop it still holds, and 10.5
    // s after the sentence it has ended.
    advanceSeconds(9.9);
    EXPECT_FALSE(probe().asrDone());
    advanceSeconds(0.6);
    EXPECT_TRUE(probe().asrDone());
    EXPECT_TRUE(log.contains("[Dictate] 收尾放弃: 10s 无新结果, 中止 ASR 强制交付 (已有 7 字)"));
    EXPECT_EQ(client().cancelCalls, 1);
    EXPECT_EQ(c().rawText(), "最后一句又一句");
}

TEST_F(DictationFinishingTest, FinishedRacingTheTimersDeliversOnce)
{
    watchPastes();
    policy = ASRFinalizationPolicy::idleFallback(2.0, 8.0);
    auto audio = streaming();
    client().sentence(0, "一次");
    probe().stop(audio);
    drainEvents();
    // The final event comes 50 ms before the quiet period ends. The 10 s that follow pass both
    // limits, so a timer left running would deliver a second time.
    advanceSeconds(1.95);
    client().finished();
    advanceSeconds(10);
    EXPECT_EQ(pasted, QStringList{"一次"});
    EXPECT_EQ(records().size(), 1);
    EXPECT_EQ(log.lines().filter("[Dictate] 交付").size(), 1);
}

TEST_F(DictationFinishingTest, NothingRecognizedAfterTheTaskStarted)
{
    auto audio = streaming();
    probe().stop(audio);
    drainEvents();
    client().finished();
    drainEvents();
    EXPECT_EQ(c().state(), State::idle);
    // The task had started, so the silence is put down to the speech and not to the connection.
    EXPECT_EQ(c().hud(), HUD::error("没有识别到内容"));
    advanceSeconds(2.1);
    EXPECT_EQ(c().hud(), HUD::hidden());
    EXPECT_TRUE(records().isEmpty());
}

// A stop before the recognizer's task started, and the task never starts: the connection failed, not the speech.
TEST_F(DictationFinishingTest, StoppedBeforeATaskStartThatNeverComes)
{
    // Built by hand because streaming() would report the task as started.
    auto audio = AsyncStream<QByteArray>::create();
    probe().begin();
    probe().run(audio);
    audio->push(QByteArray(3200, 'x'));
    drainEvents();
    probe().stop(audio);
    // A stop without a started task passes no client to beginFinishing(), and the wait is then 12
    // s: 11.9 s is still inside, 12.5 s is past it.
    advanceSeconds(11.9);
    EXPECT_EQ(c().state(), State::finishing);
    advanceSeconds(0.6);
    EXPECT_EQ(c().state(), State::idle);
    EXPECT_TRUE(log.text().contains("[Dictate] 收尾放弃: 12s 无新结果"));
    EXPECT_EQ(c().hud(), HUD::error("连接语音服务超时，请检查网络后重试"));
    EXPECT_EQ(client().cancelCalls, 1);
    advanceSeconds(3.1);
    EXPECT_EQ(c().hud(), HUD::hidden());
}

// Whether the model runs, by the two switches and whether a model is usable.
TEST_F(DictationFinishingTest, ModelTable)
{
    struct Row {
        bool translate;
        bool polish;
        bool usable;
        bool postProcesses;
        std::optional<QString> note;
    };
    const QString noModel = "请先登录或配置润色/翻译模型";
    // Translation without a usable model leaves a note in the record, while polishing without one
    // falls back to the raw text silently. In the last row a usable model goes uncalled because
    // both switches are off.
    const Row rows[] = {
        {true, true, true, true, std::nullopt},    {true, false, false, false, noModel},
        {false, true, true, true, std::nullopt},   {false, true, false, false, std::nullopt},
        {false, false, true, false, std::nullopt},
    };
    const QString keyRef = store.assignment(ModelSlot::polish)->provider.keyRef;
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << row.translate << row.polish << row.usable);
        settings.setValue(PostProcess::kTranslateEnabledKey, row.translate);
        settings.setValue(PostProcess::kPolishEnabledKey, row.polish);
        credentials.set(row.usable ? QStringLiteral("sk-polish") : QString(), keyRef);
        server.defaultReply = FakeChatServer::assistant("润色后");
        auto client = fake(ASRFinalizationPolicy::explicitFinal(10.0));
        probe().finishingWith(client, {"原文"});
        // Skips the wait for the recognizer, so the state can be checked right after the call.
        c().finishTranscript();
        EXPECT_EQ(c().state() == State::postProcessing, row.postProcesses);
        ASSERT_TRUE(pumpUntil([&] { return probe().delivered(); }));
        // Records pile up over the rows, so this relies on history listing the newest first.
        const DictationRecord record = records().first();
        EXPECT_EQ(record.polishFailureReason, row.note);
        EXPECT_EQ(record.renderText, row.postProcesses ? "润色后" : "原文");
        // Lets the row's remaining work run before the next finishingWith() resets the session
        // fields.
        advanceSeconds(1);
    }
}

} // namespace
