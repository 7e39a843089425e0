#include "FakeAudioInput.h"
#include "FakeDashScopeServer.h"
#include "SpeechTestSupport.h"
#include "SpokenRecording.h"
#include "StreamCollector.h"
#include "TestClock.h"
#include "TestUtil.h"

#include "audio/AudioCaptureEngine.h"
#include "speech/FunASRStreamClient.h"
#include "support/Settings.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Sends every captured chunk once the recognizer has started, then ends the audio, as the dictation pump does.
QCoro::Task<void> pump(AsyncStream<QByteArray>::Ptr capture, FunASRStreamClient *client, std::shared_ptr<bool> done)
{
    while (auto chunk = co_await capture->next())
        co_await client->send(*chunk);
    co_await client->finish();
    *done = true;
}

} // namespace

// A real recording: espeak-ng speaks a sentence, sox turns it into 16 kHz mono 16-bit PCM, the capture engine cuts
// it into chunks and the DashScope client streams them to the fake service, which must get the whole PCM in order.
TEST(LiveSpeechTest, SpokenSentenceReachesTheServiceWhole)
{
    QString error;
    const QByteArray pcm = spokenPcm("Quillon turns speech into text on the Linux desktop.", &error);
    ASSERT_FALSE(pcm.isEmpty()) << error.toStdString();
    ASSERT_GT(pcm.size(), 16000 * 2) << "at least a second of speech";

    QTemporaryDir dir;
    Settings settings(dir.filePath("settings.json"));
    TestClock clock;
    FakeDashScopeServer server;
    server.finalResults = {{0, "Quillon turns speech into text on the Linux desktop.", true}};
    FakeAudioInput input;
    AudioCaptureEngine engine(input, settings);
    float loudest = 0.0f;
    engine.setOnLevel([&](float level) { loudest = std::max(loudest, level); });

    FunASRStreamClient client(server.url("/api-ws/v1/inference"), "sk-test", "paraformer-realtime-v2", std::nullopt,
                              settings, clock);
    StreamCollector<ASREvent> events(client.events());
    ASSERT_TRUE(events.waitForCount(1));
    ASSERT_EQ(events.items().first(), ASREvent::makeStarted());

    auto capture = engine.start();
    auto done = std::make_shared<bool>(false);
    pump(capture, &client, done);
    input.injectInBuffers(pcm, 4096);
    engine.stop();
    ASSERT_TRUE(pumpUntil([&] { return *done; }, 10000));
    ASSERT_TRUE(events.waitForEnd(10000));
    EXPECT_FALSE(events.endedWithError());
    EXPECT_EQ(events.items().last(), ASREvent::makeFinished());

    const QList<qsizetype> sizes = server.audioMessageSizes(0);
    ASSERT_FALSE(sizes.isEmpty());
    for (qsizetype i = 0; i + 1 < sizes.size(); ++i)
        ASSERT_EQ(sizes[i], 3200) << i;
    EXPECT_EQ(sizes.last(), pcm.size() % 3200 == 0 ? 3200 : pcm.size() % 3200) << "an unpadded tail";
    EXPECT_EQ(server.audio(0), pcm) << "the whole recording, in order";
    EXPECT_GT(loudest, 0.035f) << "speech is audible on the level meter";
}
