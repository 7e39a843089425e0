/*
 * Exercises the recognition part of a dictation: captured audio is stored and buffered until the
 * recognizer's task starts, then sent on, and connection or stream errors end the session, retry
 * it or deliver what was heard. connecting() opens a session, and the fixture adds one fake client
 * for each connection attempt, so client(i) counts attempts over the whole test, retries included.
 * Audio and recognizer events are handled by running tasks and not inside the call that pushes
 * them, so drainEvents() or an advance of the clock comes before the checks.
 */
#include "DictationFlowFixture.h"

#include "speech/ManagedProxyError.h"

#include <gtest/gtest.h>

namespace {

using State = AppController::DictationState;
using HUD = AppController::HUDPhase;

class DictationRecognitionTest : public ::testing::Test, public DictationFlowFixture {
protected:
    DictationRecognitionTest()
    {
        // Keeps the model out of these tests, so a delivered text is the recognizer's own.
        polishOff();
        translateOff();
    }
    // Leaves the session with a client that has not reported its task as started. The drain is
    // what creates that client, so client() may be used only after it.
    AsyncStream<QByteArray>::Ptr connecting()
    {
        auto audio = AsyncStream<QByteArray>::create();
        probe().begin();
        probe().run(audio);
        drainEvents();
        return audio;
    }
    // A letter per chunk makes the order of the sent audio visible; at 16 kHz, 16-bit mono, 3200
    // bytes are 100 ms.
    static QByteArray chunk(char c, int size = 3200) { return QByteArray(size, c); }
    // Signed in on the hosted service.
    void hosted() { credentials.set(QStringLiteral("rt-1"), QStringLiteral("account.refreshToken")); }
};

TEST_F(DictationRecognitionTest, StoredAudioStopsGrowingAtTheLimitWithTheCrossingChunkWhole)
{
    auto audio = connecting();
    // 6000 chunks of 3200 bytes would be exactly the limit; one byte short of it, the next chunk still goes in.
    audio->push(QByteArray(19'199'999, 'a'));
    // The total is compared with the limit before a chunk is added: 19,199,999 is still below
    // 19,200,000, so this one goes in whole and gives 19,203,199. The next finds the limit passed
    // and is not stored.
    audio->push(chunk('b'));
    audio->push(chunk('c'));
    drainEvents();
    EXPECT_EQ(probe().sessionAudioBytes(), 19'203'199);
    EXPECT_EQ(probe().sessionAudio().size(), 2);
    EXPECT_EQ(probe().pendingAudio().size(), 3); // the recognizer still gets everything
}

TEST_F(DictationRecognitionTest, NothingStoredWithoutRecording)
{
    auto audio = AsyncStream<QByteArray>::create();
    probe().begin();
    // Has to be set before run() starts the pump; begin() does not touch this field.
    probe().setRecordAudio(false);
    probe().run(audio);
    audio->push(chunk('a'));
    drainEvents();
    EXPECT_EQ(probe().sessionAudioBytes(), 0);
    // The recognizer's buffer is separate from the stored recording and fills either way.
    EXPECT_EQ(probe().pendingAudio().size(), 1);
}

TEST_F(DictationRecognitionTest, ChunksBeforeTheTaskStartedGoOutFirstInOrder)
{
    auto audio = connecting();
    audio->push(chunk('1'));
    audio->push(chunk('2'));
    audio->push(chunk('3'));
    drainEvents();
    // A chunk captured while the buffer is being flushed follows the buffered ones.
    client().onSend = [&](const QByteArray &sent) {
        if (sent == chunk('1'))
            audio->push(chunk('4'));
    };
    client().started();
    drainEvents();
    audio->push(chunk('5'));
    drainEvents();
    // Three chunks, since the fourth came only after the flush had begun.
    EXPECT_TRUE(log.contains("[Dictate] ASR task-started (缓冲 3 包)"));
    EXPECT_EQ(client().sent, (QList<QByteArray>{chunk('1'), chunk('2'), chunk('3'), chunk('4'), chunk('5')}));
    EXPECT_TRUE(probe().taskStarted());
    EXPECT_EQ(c().state(), State::streaming);
}

TEST_F(DictationRecognitionTest, StopBeforeTheTaskStartedFlushesDrainsAndFinishes)
{
    auto audio = connecting();
    audio->push(chunk('1'));
    drainEvents();
    audio->push(chunk('2', 1000)); // the stopped source's short tail
    // The task has not started, so stop() only notes the wish to finish. The client must not be
    // told to finish before it has been sent the buffered audio.
    probe().stop(audio);
    drainEvents();
    EXPECT_EQ(client().finishCalls, 0);
    client().started();
    drainEvents();
    EXPECT_EQ(client().sent, (QList<QByteArray>{chunk('1'), chunk('2', 1000)}));
    EXPECT_EQ(client().finishCalls, 1);
    EXPECT_EQ(c().state(), State::finishing);
    // Finishing now waits under the client's policy, not the 12 s of a session without a client.
    client().sentence(0, "说完了");
    // The sentence restarts the wait, and 10.6 s is past the policy's 10 s but short of 12 s, so
    // the check fails if the earlier timer is still the one in charge.
    advanceSeconds(10.6);
    EXPECT_TRUE(probe().asrDone());
    EXPECT_TRUE(log.text().contains("收尾放弃: 10s"));
}

TEST_F(DictationRecognitionTest, ExpiredHostedTokenIsRefreshedOnceAndRetriedOnce)
{
    hosted();
    // The one token the fake account session hands out for the refresh.
    session.refreshedTokens = {QStringLiteral("access-2")};
    auto audio = connecting();
    audio->push(chunk('1'));
    drainEvents();
    client(0).breakWith(ManagedProxyError(ManagedProxyError::Kind::unauthorized));
    drainEvents();
    EXPECT_EQ(session.refreshCalls, 1);
    // The refusal leads to a refresh, a cancel of the first client and a second connection, all
    // while the session stays in the connecting state.
    ASSERT_EQ(clients.size(), 2u);
    EXPECT_EQ(client(0).cancelCalls, 1);
    EXPECT_EQ(c().state(), State::connecting);
    client(1).started();
    drainEvents();
    EXPECT_EQ(client(1).sent, QList<QByteArray>{chunk('1')}); // the buffer goes to the new client

    // In the next session the reconnected client is refused too: that is the end.
    session.refreshedTokens = {QStringLiteral("access-3")};
    // The retry is counted per session, so this one may refresh again. Clients 2 and 3 belong to
    // it, which makes four clients and two refreshes in total.
    auto again = connecting();
    client(2).breakWith(ManagedProxyError(ManagedProxyError::Kind::unauthorized));
    drainEvents();
    ASSERT_EQ(clients.size(), 4u);
    client(3).breakWith(ManagedProxyError(ManagedProxyError::Kind::unauthorized));
    drainEvents();
    EXPECT_EQ(session.refreshCalls, 2);
    EXPECT_EQ(clients.size(), 4u);
    EXPECT_EQ(c().state(), State::idle);
    EXPECT_EQ(c().hud(), HUD::error("登录已过期，请重新登录"));
}

// The user is not signed in: a refused own key is not retried and is named as the key, with where to change it.
TEST_F(DictationRecognitionTest, OwnKeysAreNotRetried)
{
    const QString refused = QStringLiteral("服务商拒绝了你的 API Key，请在「设置 › 高级」里检查或更换");
    // With an own key, 401 and 403 both mean a refused key, while 402 is still reported as a
    // used-up quota.
    const struct {
        int status;
        QString message;
    } rows[] = {{401, refused}, {403, refused}, {402, "本月额度已用完，下月 1 号恢复"}};
    // Clients pile up over the rows, so i is the index of this row's client. The size check then
    // raises it by one, which also proves that no second connection was made.
    size_t i = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.status);
        auto audio = connecting();
        client(int(i)).breakWith(*ManagedProxyError::fromStatus(row.status));
        drainEvents();
        EXPECT_EQ(session.refreshCalls, 0);
        EXPECT_EQ(clients.size(), ++i);
        EXPECT_EQ(c().state(), State::idle);
        EXPECT_EQ(c().hud(), HUD::error(row.message));
    }
}

TEST_F(DictationRecognitionTest, StreamErrorsWithoutText)
{
    struct Row {
        std::exception_ptr error;
        QString message;
    };
    using K = ManagedProxyError::Kind;
    // On the hosted service a 403 reads as a used-up quota, unlike the same status with an own
    // key.
    const Row rows[] = {
        {std::make_exception_ptr(ManagedProxyError(K::quotaExceeded)), "本月额度已用完，下月 1 号恢复"},
        {std::make_exception_ptr(*ManagedProxyError::fromStatus(403)), "本月额度已用完，下月 1 号恢复"},
        {std::make_exception_ptr(ManagedProxyError(K::rateLimited)), "请求太频繁，请稍后再试"},
        {std::make_exception_ptr(ManagedProxyError(K::serviceUnavailable)), "听写服务暂不可用，请稍后再试"},
        {std::make_exception_ptr(AppError("socket closed")), "语音服务连接中断"},
    };
    hosted();
    int i = 0;
    for (const Row &row : rows) {
        auto audio = connecting();
        hostedInfo.clearFetchedAt();
        client(i).started();
        drainEvents();
        // The task has started, so the error arrives as a break of the running event stream and
        // not as a failed connection.
        client(i++).stream->finish(row.error);
        drainEvents();
        EXPECT_EQ(c().state(), State::idle);
        EXPECT_EQ(c().hud(), HUD::error(row.message));
        advanceSeconds(3.1);
        EXPECT_EQ(c().hud(), HUD::hidden());
    }
    // The raw error text goes to the log only; the HUD shows a general message for it.
    EXPECT_TRUE(log.text().contains("[Dictate] 流中断: socket closed (已有文本 0 字)"));
}

TEST_F(DictationRecognitionTest, QuotaAfterSentencesDeliversThem)
{
    keys.onSend = [] {};
    auto audio = connecting();
    client().started();
    client().sentence(0, "已经说了");
    // The sentence has to be in the transcript before the stream breaks, as that text decides
    // between delivering and showing an error.
    drainEvents();
    client().breakWith(ManagedProxyError(ManagedProxyError::Kind::quotaExceeded));
    drainEvents();
    EXPECT_EQ(c().rawText(), "已经说了");
    EXPECT_EQ(records().size(), 1);
    // Recognized text outweighs the error: it is delivered and recorded, and the quota message
    // must not take its place on the HUD.
    EXPECT_FALSE(c().hud() == HUD::error("本月额度已用完，下月 1 号恢复"));
}

TEST_F(DictationRecognitionTest, FailedWithoutTextShowsTheServersMessage)
{
    auto audio = connecting();
    client().started();
    // A failure reported as an event, not as a broken stream. The server's message reaches the log
    // and the HUD unchanged, markup included, and the error code is in neither.
    client().failed("InvalidParameter", "<b>坏参数</b>");
    drainEvents();
    EXPECT_TRUE(log.contains("[Dictate] ASR failed: <b>坏参数</b> (已有文本 0 字)"));
    EXPECT_EQ(c().state(), State::idle);
    EXPECT_EQ(c().hud(), HUD::error("识别失败：<b>坏参数</b>"));
}

TEST_F(DictationRecognitionTest, ConnectTimeout)
{
    auto audio = connecting();
    // A level above zero, so that the reset at the timeout can be seen.
    c().signals().setLevel(0.5f);
    // While the user has not stopped, the wait for the task start is 5 s: 4.9 s is inside it and
    // 5.1 s is past it.
    advanceSeconds(4.9);
    EXPECT_EQ(c().state(), State::connecting);
    advanceSeconds(0.2);
    EXPECT_TRUE(log.contains("[Dictate] 连接超时: task-started 5s 未到, 中止"));
    EXPECT_EQ(c().state(), State::idle);
    EXPECT_EQ(c().signals().level(), 0.0f);
    EXPECT_EQ(c().hud(), HUD::error("连接语音服务超时，请检查网络后重试"));
    drainEvents();
    EXPECT_EQ(client().cancelCalls, 1);
    advanceSeconds(3.1);
    EXPECT_EQ(c().hud(), HUD::hidden());
}

TEST_F(DictationRecognitionTest, SentencesFeedTheLiveTranscript)
{
    auto audio = connecting();
    client().started();
    client().sentence(0, "第一句", true);
    // This sentence has no text yet, so the transcript must still show the first one alone.
    client().sentence(1, "", false);
    drainEvents();
    EXPECT_EQ(c().liveTranscript(), (LiveTranscript{"第一句", ""}));
    // Each connection asks for the hotwords once, so one entry means a single connection.
    ASSERT_EQ(hotwordRequests.size(), 1);
}

} // namespace
