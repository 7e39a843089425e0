/*
 * Checks how BLEMicManager turns the Opus notifications of a simulated microphone into PCM chunks,
 * levels, counters, raw recordings and link reports. Each fixture test goes through ready(), which
 * connects the microphone and records levels and interruptions; audio() and control() then deliver
 * payloads and settle the event loop, so results can be read on the next line. Time is virtual, so
 * waits started with startInto() progress when a test advances the clock. The sizes fit together:
 * a 60-byte frame is 320 samples or 640 bytes of PCM, and five frames fill one 3200-byte chunk.
 */
#include "BLEMicFixture.h"
#include "StreamCollector.h"
#include "TaskOutcome.h"

#include "device/E73OTAError.h"

#include <QtEndian>

#include <opus.h>

#include <cmath>
#include <limits>

using namespace std::chrono_literals;

namespace {

constexpr quint64 kMax = std::numeric_limits<quint64>::max();

// Frames as the microphone makes them: 16 kHz mono, 20 ms, constant 24 kbit/s, so every frame is 60 bytes.
class OpusFrames {
public:
    OpusFrames()
    {
        int error = 0;
        m_encoder = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &error);
        // 24000 bit/s over 20 ms is 480 bits, or 60 bytes. With variable bitrate off, each packet
        // keeps that size, which the fixed 60-byte steps in referencePCM() and in the tests depend
        // on.
        opus_encoder_ctl(m_encoder, OPUS_SET_BITRATE(24000));
        opus_encoder_ctl(m_encoder, OPUS_SET_VBR(0));
    }
    ~OpusFrames() { opus_encoder_destroy(m_encoder); }
    // The object owns the raw encoder and destroys it, so a copy would destroy the same encoder
    // twice.
    OpusFrames(const OpusFrames &) = delete;
    OpusFrames &operator=(const OpusFrames &) = delete;

    // The next count frames of a loud 440 Hz tone, concatenated.
    QByteArray tone(int count)
    {
        QByteArray out;
        for (int f = 0; f < count; ++f) {
            opus_int16 pcm[320];
            // m_phase runs on across frames and calls, so the results of successive tone() calls
            // join without a jump in the wave. The peak of 30000 stays inside the 16-bit range.
            for (int i = 0; i < 320; ++i, ++m_phase)
                pcm[i] = opus_int16(30000 * std::sin(2 * M_PI * 440 * m_phase / 16000.0));
            unsigned char packet[200];
            const int size = opus_encode(m_encoder, pcm, 320, packet, sizeof packet);
            EXPECT_EQ(size, 60);
            out.append(reinterpret_cast<const char *>(packet), size);
        }
        return out;
    }

private:
    OpusEncoder *m_encoder = nullptr;
    long m_phase = 0;
};

// A 60-byte frame the decoder refuses: code-3 packet announcing zero frames.
QByteArray rejectedFrame()
{
    QByteArray frame(60, '\0');
    // The low two bits of the first byte hold the Opus packet code, and for code 3 the second byte
    // holds the frame count, here zero. libopus answers with OPUS_INVALID_PACKET, the -4 that a
    // test below expects in the log.
    frame[0] = char(0x03);
    return frame;
}

// The PCM a fresh decoder makes of these frames, as little-endian bytes.
QByteArray referencePCM(const QByteArray &frames)
{
    int error = 0;
    // Opus decoding depends on the frames that came before. Pass frames in order from the start of
    // a stream; a slice from the middle would give samples that differ from those of a decoder
    // that heard the whole stream.
    OpusDecoder *decoder = opus_decoder_create(16000, 1, &error);
    QByteArray out;
    for (qsizetype at = 0; at < frames.size(); at += 60) {
        opus_int16 pcm[320];
        const int n =
            opus_decode(decoder, reinterpret_cast<const unsigned char *>(frames.constData() + at), 60, pcm, 320, 0);
        EXPECT_EQ(n, 320);
        for (opus_int16 sample : pcm) {
            char bytes[2];
            qToLittleEndian<qint16>(sample, bytes);
            out.append(bytes, 2);
        }
    }
    opus_decoder_destroy(decoder);
    return out;
}

class BLEMicAudioTest : public BLEMicManagerTest {
protected:
    // A verified link; onLevel and onInterruption recorded.
    BLEMicManager &ready()
    {
        auto &m = make();
        m.onLevel = [this](float level) { levels << level; };
        m.onInterruption = [this] { ++interruptions; };
        connectByUser();
        return m;
    }
    void audio(const QByteArray &payload) { notify(BLEMicManager::audioUuid(), payload); }
    void control(const QByteArray &text) { notify(BLEMicManager::controlUuid(), text); }
    QStringList sent() const { return mic.writes; }
    // A microphone that never showed it sends the end-of-stream tail: no board information on its service.
    void withoutTailSupport() { mic.characteristics.removeAll(BLEMicManager::boardInfoUuid()); }

    // Waits for a tail that never comes (audio arriving every 200 ms when streaming): the incomplete report comes
    // at 40 s, not before.
    void expectIncompleteAfter40Seconds(bool streaming)
    {
        // The steps add up to 199 x 200 ms = 39.8 s, then 39.9 s at the first check and 40.1 s at
        // the second, so the limit is caught between the two checks.
        auto &m = ready();
        m.startAudio();
        TaskOutcome<void> out;
        auto task = startInto(m.finishUtterance(), out);
        for (int i = 0; i < 199; ++i) {
            clock.advance(200ms);
            if (streaming)
                audio(frames.tone(1));
        }
        clock.advance(100ms);
        EXPECT_FALSE(out.done) << "still waiting at 39.9 s";
        EXPECT_EQ(m.lastLinkReport(), std::nullopt);
        advance(200ms);
        ASSERT_TRUE(out.done);
        // One frame arrives per step, so a streaming device delivers 199 x 320 = 63680 samples.
        // With no tail to give the device's own count, the report repeats the received count as
        // the sent count and is marked not completed.
        const quint64 samples = streaming ? 199 * 320 : 0;
        EXPECT_EQ(m.lastLinkReport(), (LinkReport{samples, samples, 0, false, 0}));
        EXPECT_EQ(log.lines().last(), "[BLEMic] 未收到完整尾标，不能确认本句音频完整");
    }

    // The encoder keeps its state through a whole test, so the order of tone() calls decides the
    // bytes they return.
    OpusFrames frames;
    QList<float> levels;
    int interruptions = 0;
};

// Four frames make 4 x 640 = 2560 bytes, short of a chunk, so neither PCM nor a level may appear
// yet. The fifth brings 3200 bytes and releases both at once, which leaves stopAudio() nothing to
// flush.
TEST_F(BLEMicAudioTest, FramesBecomeExactChunksOfDecodedPCM)
{
    auto &m = ready();
    StreamCollector<QByteArray> pcm(m.startAudio());
    const QByteArray five = frames.tone(5);
    for (int i = 0; i < 4; ++i)
        audio(five.mid(i * 60, 60));
    EXPECT_TRUE(pcm.items().isEmpty());
    EXPECT_TRUE(levels.isEmpty());
    audio(five.mid(240, 60));
    ASSERT_EQ(pcm.items().size(), 1);
    EXPECT_EQ(pcm.items()[0], referencePCM(five)) << "one 3200-byte chunk, little-endian samples";
    EXPECT_EQ(m.sessionSamples(), 1600u);
    EXPECT_EQ(levels.size(), 1);

    m.stopAudio();
    ASSERT_TRUE(pcm.waitForEnd());
    EXPECT_EQ(pcm.items().size(), 1) << "nothing was left over";
    EXPECT_EQ(sent().last(), "0003 STOP");
}

// A payload that is not a whole, non-zero number of frames is dropped undecoded and counted as one
// bad packet.
TEST_F(BLEMicAudioTest, PayloadLengths)
{
    struct Row {
        const char *name;
        QByteArray payload;
        quint64 samples;
        qint64 badPackets;
        qsizetype pcmBytes; // the last block at stop
        const char *log;    // expected last line, or nullptr for none
    };
    // The 130-byte row still counts samples although no PCM comes out: 130 / 60 gives two whole
    // frames, so 2 x 320 = 640. The empty payload holds no frame and adds 0, yet it is a bad
    // packet too.
    const Row rows[] = {
        {"two frames", frames.tone(2), 640, 0, 1280, nullptr},
        {"130 bytes", frames.tone(2) + "0123456789", 640, 1, 0, "[BLEMic] 音频包长度 130 不是 60 的整数倍, 丢弃"},
        {"empty", QByteArray(), 0, 1, 0, "[BLEMic] 音频包长度 0 不是 60 的整数倍, 丢弃"},
    };
    auto &m = ready();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Starting a stream resets the counters, so each row expects its own numbers and not a
        // running total.
        StreamCollector<QByteArray> pcm(m.startAudio());
        const auto lines = log.lines().size();
        audio(row.payload);
        m.stopAudio();
        ASSERT_TRUE(pcm.waitForEnd());
        EXPECT_EQ(m.sessionSamples(), row.samples);
        EXPECT_EQ(m.decStatBadPackets(), row.badPackets);
        EXPECT_EQ(m.decStatErrors(), 0);
        if (row.pcmBytes == 0) {
            EXPECT_TRUE(pcm.items().isEmpty());
        } else {
            ASSERT_EQ(pcm.items().size(), 1);
            EXPECT_EQ(pcm.items()[0].size(), row.pcmBytes);
        }
        if (row.log) {
            EXPECT_EQ(log.lines().mid(lines), QStringList{QString::fromUtf8(row.log)});
        } else {
            EXPECT_EQ(log.lines().size(), lines);
        }
    }
}

// A frame that fails to decode keeps its place in time: the 1920-byte block holds 640 decoded
// bytes, 640 zero bytes and 640 decoded bytes. Leaving the frame out would shift the audio after
// it.
TEST_F(BLEMicAudioTest, RejectedFrameBecomesSilenceAndTheLastBlockHasNoLevel)
{
    auto &m = ready();
    StreamCollector<QByteArray> pcm(m.startAudio());
    const QByteArray good = frames.tone(2);
    audio(good.left(60) + rejectedFrame() + good.mid(60));
    EXPECT_EQ(m.decStatErrors(), 1);
    EXPECT_EQ(m.sessionSamples(), 960u);
    EXPECT_TRUE(log.text().contains("[BLEMic] opus_decode 返回 -4, 该帧按静音处理"));
    m.stopAudio();
    ASSERT_TRUE(pcm.waitForEnd());
    ASSERT_EQ(pcm.items().size(), 1);
    const QByteArray block = pcm.items()[0];
    ASSERT_EQ(block.size(), 1920);
    EXPECT_EQ(block.left(640), referencePCM(good.left(60)));
    EXPECT_EQ(block.mid(640, 640), QByteArray(640, '\0'));
    EXPECT_NE(block.mid(1280), QByteArray(640, '\0')) << "the frame after it still decodes";
    EXPECT_TRUE(levels.isEmpty()) << "the shorter last block updates no level";
}

// The expected values fit a level capped at 1 and weighted 0.65 against 0.35 for the previous
// value: 0.65 x 1 + 0.35 x 0 = 0.65 for the loud chunk, then 0.65 x 0 + 0.35 x 0.65 = 0.2275 for
// the silent one.
TEST_F(BLEMicAudioTest, LevelIsCappedAndSmoothed)
{
    auto &m = ready();
    StreamCollector<QByteArray> pcm(m.startAudio());
    audio(frames.tone(5));
    QByteArray silence;
    // Five rejected frames decode to five silent ones, 3200 zero bytes, which is exactly one chunk
    // with level 0.
    for (int i = 0; i < 5; ++i)
        silence += rejectedFrame();
    audio(silence);
    ASSERT_EQ(levels.size(), 2);
    EXPECT_FLOAT_EQ(levels[0], 0.65f);
    EXPECT_FLOAT_EQ(levels[1], 0.2275f);
    EXPECT_FLOAT_EQ(m.smoothedLevel(), 0.2275f);

    m.stopAudio();
    m.startAudio();
    audio(silence);
    // If the smoothed value survived the restart, this would be 0.35 x 0.2275, about 0.08, and not
    // 0.
    EXPECT_FLOAT_EQ(levels.last(), 0.0f) << "every start begins from silence";
}

// Without a decoder the stream still opens and counts: three payloads of two frames give 6 errors
// and 6 x 320 = 1920 samples. Unlike a single rejected frame, nothing is replaced by silence, so
// the stream ends with no PCM at all.
TEST_F(BLEMicAudioTest, DecoderThatCannotBeCreated)
{
    auto &m = ready();
    // Set before startAudio(), because the stream start is where the decoder is created and the
    // failure logged.
    m.createDecoder = [](int *error) -> OpusDecoder * {
        *error = OPUS_ALLOC_FAIL;
        return nullptr;
    };
    StreamCollector<QByteArray> pcm(m.startAudio());
    EXPECT_TRUE(log.contains("[BLEMic] opus_decoder_create 失败 err=-7"));
    EXPECT_TRUE(m.delivering());
    for (int i = 0; i < 3; ++i)
        audio(frames.tone(2));
    EXPECT_EQ(m.decStatErrors(), 6);
    EXPECT_EQ(m.sessionSamples(), 1920u);
    m.stopAudio();
    ASSERT_TRUE(pcm.waitForEnd());
    EXPECT_TRUE(pcm.items().isEmpty());
}

// The microphone has one streaming switch for both users. While the recorder tap is active,
// stopAudio() ends its own PCM stream, flushes the single frame left in it, and keeps STOP back so
// that the recording goes on receiving.
TEST_F(BLEMicAudioTest, StopSendsStopOnlyForAnOpenStreamAndNotDuringARecording)
{
    auto &m = ready();
    const auto writes = sent().size();
    m.stopAudio();
    settle();
    EXPECT_EQ(sent().size(), writes) << "nothing open, nothing sent";

    StreamCollector<QByteArray> recording(m.recorderStream());
    StreamCollector<QByteArray> pcm(m.startAudio());
    audio(frames.tone(1));
    m.stopAudio();
    ASSERT_TRUE(pcm.waitForEnd());
    EXPECT_EQ(pcm.items().size(), 1);
    EXPECT_EQ(sent().size(), writes);
    EXPECT_EQ(log.lines().last(), "[BLEMic] 演讲录音进行中, 抑制 STOP (设备只有一个推流开关)");
    EXPECT_FALSE(recording.ended());
}

// stopStream() sends STOP when neither an audio stream nor a recording is open. The first call is
// declined because of the audio stream and the second because of the recording; the third goes out
// once the tap has stopped.
TEST_F(BLEMicAudioTest, StopStreamOnlyWhenNothingUsesTheDeviceStream)
{
    auto &m = ready();
    m.startAudio();
    m.stopStream();
    m.stopAudio();
    EXPECT_EQ(sent(), QStringList{"0003 STOP"}) << "from stopAudio only";
    m.recorderStream();
    const auto lines = log.lines().size();
    m.stopStream();
    EXPECT_EQ(sent().size(), 1);
    EXPECT_EQ(log.lines().size(), lines) << "declined silently";
    m.recorderTap().stop();
    m.stopStream();
    EXPECT_EQ(sent(), (QStringList{"0003 STOP", "0003 STOP"}));
}

// The two entry points refuse in different ways: startAudio() throws, while recorderStream()
// returns a stream that is already finished and leaves the tap inactive.
TEST_F(BLEMicAudioTest, FirmwareUpdateRefusesAudioAndRecording)
{
    auto &m = ready();
    m.startAudio();
    audio(frames.tone(1));
    m.stopAudio();
    m.setFirmwareUpdating(true);
    const auto generation = m.deliveryGeneration();
    try {
        m.startAudio();
        ADD_FAILURE() << "started during an update";
    } catch (const E73OTAError &error) {
        EXPECT_EQ(error.message(), "设备正在升级，请稍后录音");
    }
    // The refusal has to come before any state changes, so the generation, the delivering flag and
    // the 320 samples of the earlier stream are as they were.
    EXPECT_EQ(m.deliveryGeneration(), generation);
    EXPECT_FALSE(m.delivering());
    EXPECT_EQ(m.sessionSamples(), 320u) << "the last stream's counters stay";

    auto recording = m.recorderStream();
    EXPECT_TRUE(recording->isFinished());
    EXPECT_FALSE(m.recorderTap().isActive());
}

// The open stream is flushed and ended before the new one begins: its two frames come out as a
// 1280-byte block, and the counter goes back to 0. The next five frames then fill a clean
// 3200-byte chunk with nothing carried over.
TEST_F(BLEMicAudioTest, StartingAgainEndsTheOpenStreamFirst)
{
    auto &m = ready();
    StreamCollector<QByteArray> first(m.startAudio());
    audio(frames.tone(2));
    StreamCollector<QByteArray> second(m.start());
    ASSERT_TRUE(first.waitForEnd());
    ASSERT_EQ(first.items().size(), 1);
    EXPECT_EQ(first.items()[0].size(), 1280);
    EXPECT_TRUE(sent().isEmpty()) << "the device keeps streaming for the new stream";
    EXPECT_TRUE(m.delivering());
    EXPECT_EQ(m.sessionSamples(), 0u);
    audio(frames.tone(5));
    ASSERT_TRUE(second.waitForCount(1));
    EXPECT_EQ(second.items()[0].size(), 3200);
}

// The recording gets the raw notifications, one item per payload, before any length check. The
// 130-byte and the empty payload, which the PCM path drops, must therefore appear here as well.
TEST_F(BLEMicAudioTest, EveryPayloadReachesTheRecordingUnchanged)
{
    auto &m = ready();
    StreamCollector<QByteArray> recording(m.recorderStream());
    m.startAudio();
    const QList<QByteArray> payloads{frames.tone(1), QByteArray(130, 'x'), QByteArray(), frames.tone(2)};
    for (const auto &payload : payloads)
        audio(payload);
    m.recorderTap().stop();
    ASSERT_TRUE(recording.waitForEnd());
    EXPECT_EQ(recording.items(), payloads);
}

// ---- end of an utterance ----

TEST_F(BLEMicAudioTest, TailLatchedShortlyBeforeFinishCompletesAtOnce)
{
    auto &m = ready();
    m.startAudio();
    audio(frames.tone(5));
    control("EOS 32000 16");
    advance(1s);
    TaskOutcome<void> out;
    auto task = startInto(m.finishUtterance(), out);
    EXPECT_TRUE(out.done);
    EXPECT_EQ(sent().last(), "0003 FINISH");
    EXPECT_EQ(m.lastLinkReport(), (LinkReport{32000, 1600, 16, true, 0}));
    EXPECT_EQ(log.lines().last(), "[BLEMic] 收尾: 设备 32000 / 收到 1600 / 设备丢弃 16 / 解码失败 0");
}

// A tail that is two seconds old when finishUtterance() begins belongs to the past and is cleared;
// the wait then needs a new one.
TEST_F(BLEMicAudioTest, StaleTailIsDiscardedAndTheWaitGoesOn)
{
    auto &m = ready();
    m.startAudio();
    control("EOS 100");
    advance(2s);
    audio(frames.tone(1) + rejectedFrame());
    // Seven bytes hold no whole frame, so the sample count stays at 640, but the drop alone is
    // enough to keep the report from being completed.
    audio(QByteArray(7, 'x'));
    TaskOutcome<void> out;
    auto task = startInto(m.finishUtterance(), out);
    EXPECT_FALSE(out.done);
    EXPECT_EQ(m.eosSamples(), std::nullopt);
    advance(500ms);
    control("EOS 640");
    advance(60ms);
    ASSERT_TRUE(out.done);
    // Counts agree, but a notification was dropped, so completeness cannot be claimed.
    EXPECT_EQ(m.lastLinkReport(), (LinkReport{640, 640, 0, false, 320}));
    EXPECT_EQ(m.lastLinkReport()->userMessage(), "蓝牙音频未接收完整，请重试");
    EXPECT_EQ(log.lines().last(), "[BLEMic] 收尾: 设备 640 / 收到 640 / 设备丢弃 0 / 解码失败 1");
}

TEST_F(BLEMicAudioTest, StreamingDeviceWithoutTailSupportGivesUpAfter40Seconds)
{
    // The characteristic has to be gone before ready() connects, since support is judged from what
    // the connection finds.
    withoutTailSupport();
    expectIncompleteAfter40Seconds(true);
}

TEST_F(BLEMicAudioTest, DeviceThatNeverSendsItsTailGivesUpAfter40Seconds)
{
    expectIncompleteAfter40Seconds(false);
}

// With no tail to expect and no audio coming in, a short pause is taken as the end: still waiting
// at 240 ms, finished by 300 ms, and no report is written. The streaming variant above waits
// longer because its audio keeps arriving.
TEST_F(BLEMicAudioTest, QuietDeviceWithoutTailSupportEndsAfterAShortPause)
{
    withoutTailSupport();
    auto &m = ready();
    EXPECT_FALSE(m.supportsEOS());
    m.startAudio();
    audio(frames.tone(1));
    advance(1s);
    TaskOutcome<void> out;
    auto task = startInto(m.finishUtterance(), out);
    advance(240ms);
    EXPECT_FALSE(out.done);
    advance(60ms);
    EXPECT_TRUE(out.done);
    EXPECT_EQ(m.lastLinkReport(), std::nullopt);
}

// One tail proves support, and the device's identifier is saved in settings. The second tail must
// not add it again. After reconnecting, the per-connection flag is cleared, so support can come
// from the saved list alone.
TEST_F(BLEMicAudioTest, TailSupportIsRememberedPerDevice)
{
    withoutTailSupport();
    auto &m = ready();
    EXPECT_FALSE(m.supportsEOS());
    control("EOS 1");
    EXPECT_TRUE(m.supportsEOS());
    control("EOS 2");
    EXPECT_EQ(settings.stringListValue("ble.eosDevices"), QStringList{BLEMicManager::identifierText(mic.id)});
    central().dropConnection(mic);
    settle();
    EXPECT_FALSE(m.peripheral());
    EXPECT_FALSE(m.supportsEOS()) << "no peripheral while the silent search runs";
    central().advertise(mic);
    settle();
    ASSERT_TRUE(m.connected());
    EXPECT_FALSE(m.eosSeenThisConnection());
    EXPECT_TRUE(m.supportsEOS()) << "listed in ble.eosDevices";
}

// The second startAudio() makes the pending wait obsolete. The tail that follows belongs to the
// new stream, so the old wait finishes without writing a report from it.
TEST_F(BLEMicAudioTest, NewStreamEndsTheWaitWithoutAReport)
{
    auto &m = ready();
    m.startAudio();
    TaskOutcome<void> out;
    auto task = startInto(m.finishUtterance(), out);
    advance(120ms);
    m.startAudio();
    control("EOS 0");
    advance(60ms);
    EXPECT_TRUE(out.done);
    EXPECT_EQ(m.lastLinkReport(), std::nullopt);
}

// Eight frames were received, so 8 x 320 = 2560 samples. They leave as a full 3200-byte chunk and
// a 1920-byte remainder of three frames, and the rejected frame accounts for the 320 in the
// report.
TEST_F(BLEMicAudioTest, LinkLossDuringAStreamWritesTheIncompleteReport)
{
    auto &m = ready();
    StreamCollector<QByteArray> pcm(m.startAudio());
    audio(frames.tone(7) + rejectedFrame());
    TaskOutcome<void> out;
    auto task = startInto(m.finishUtterance(), out);
    central().dropConnection(mic);
    settle();
    EXPECT_EQ(interruptions, 1);
    EXPECT_FALSE(m.delivering());
    ASSERT_TRUE(pcm.waitForEnd());
    ASSERT_EQ(pcm.items().size(), 2);
    EXPECT_EQ(pcm.items()[1].size(), 1920) << "the remainder is still delivered";
    const LinkReport incomplete{2560, 2560, 0, false, 320};
    EXPECT_EQ(m.lastLinkReport(), incomplete);
    EXPECT_TRUE(log.contains("[BLEMic] 未收到完整尾标，不能确认本句音频完整"));
    // The wait notices the lost link on its next turn and must leave the report, already written
    // by the disconnection, as it is.
    advance(60ms);
    EXPECT_TRUE(out.done);
    EXPECT_EQ(m.lastLinkReport(), incomplete) << "the wait ends silently";
    EXPECT_EQ(interruptions, 1);
}

TEST_F(BLEMicAudioTest, FinishWithoutStreamOrDeviceReturnsAtOnce)
{
    auto &m = ready();
    TaskOutcome<void> out;
    auto task = startInto(m.finishUtterance(), out);
    EXPECT_TRUE(out.done);
    EXPECT_TRUE(sent().isEmpty());
}

// ---- the device's stream shared with a speaker recording ----

TEST_F(BLEMicAudioTest, CommandTailDuringARecordingCountsOnlyNewDrops)
{
    struct Row {
        QByteArray tail;
        quint64 lost;
    };
    const Row rows[] = {{"EOS 90000 1600", 960}, {"EOS 90000 320", 0}};
    auto &m = ready();
    m.recorderStream();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.tail.toStdString());
        // This tail comes before startAudio(), so it supplies the baseline but cannot end the wait
        // that follows.
        control("EOS 50000 640");
        m.startAudio();
        EXPECT_EQ(m.recordingLostBaseline(), 640u);
        audio(frames.tone(3));
        const auto writes = sent().size();
        TaskOutcome<void> out;
        auto task = startInto(m.finishUtterance(), out);
        advance(120ms);
        EXPECT_FALSE(out.done);
        control(row.tail);
        advance(60ms);
        ASSERT_TRUE(out.done);
        EXPECT_EQ(sent().size(), writes) << "no FINISH while the recording streams";
        // The device's total of 90000 also covers the recording, so the received count, 3 x 320 =
        // 960, stands on both sides of the report.
        EXPECT_EQ(m.lastLinkReport(), (LinkReport{960, 960, row.lost, true, 0}));
        EXPECT_EQ(log.lines().last(), "[BLEMic] 命令尾音已到齐 (演讲录音继续), 设备累计 90000 样本");
        m.stopAudio();
    }
}

// The wait ends on a tail that arrives after it began, then stops the tap. Passing false sends no
// FINISH; passing true sends it, as the next test shows, unless no recording is active.
TEST_F(BLEMicAudioTest, FinishSpeakerStreamWaitsForTheNextTail)
{
    auto &m = ready();
    StreamCollector<QByteArray> recording(m.recorderStream());
    control("EOS 100");
    TaskOutcome<void> out;
    auto task = startInto(m.finishSpeakerStream(false), out);
    advance(600ms);
    EXPECT_FALSE(out.done) << "an earlier tail does not end the recording";
    EXPECT_TRUE(sent().isEmpty());
    audio(frames.tone(1));
    control("EOS 420");
    advance(60ms);
    ASSERT_TRUE(out.done);
    ASSERT_TRUE(recording.waitForEnd());
    EXPECT_EQ(recording.items().size(), 1);
    EXPECT_FALSE(m.recorderTap().isActive());
    EXPECT_EQ(m.lastLinkReport(), std::nullopt) << "no report for a recording";

    TaskOutcome<void> idle;
    auto idleTask = startInto(m.finishSpeakerStream(true), idle);
    EXPECT_TRUE(idle.done);
    EXPECT_TRUE(sent().isEmpty()) << "nothing to finish";
}

TEST_F(BLEMicAudioTest, FinishSpeakerStreamGivesUpAfter40Seconds)
{
    auto &m = ready();
    StreamCollector<QByteArray> recording(m.recorderStream());
    TaskOutcome<void> out;
    auto task = startInto(m.finishSpeakerStream(true), out);
    EXPECT_EQ(sent(), QStringList{"0003 FINISH"});
    advance(39900ms);
    EXPECT_FALSE(out.done);
    advance(200ms);
    ASSERT_TRUE(out.done);
    EXPECT_TRUE(recording.waitForEnd());
}

// A new recording has replaced the one this wait was for. The tail ends the wait, but stopping the
// tap at that point would cut off the resumed recording.
TEST_F(BLEMicAudioTest, FinishSpeakerStreamLeavesARestartedTapAlone)
{
    auto &m = ready();
    m.recorderStream();
    TaskOutcome<void> out;
    auto task = startInto(m.finishSpeakerStream(false), out);
    StreamCollector<QByteArray> resumed(m.recorderStream());
    control("EOS 1");
    advance(60ms);
    ASSERT_TRUE(out.done);
    EXPECT_TRUE(m.recorderTap().isActive());
    EXPECT_FALSE(resumed.ended());
}

// Destroying the manager must finish both waits and the recording and leave no timer on the clock.
// The reference m is dangling after reset(), so the checks use local objects and the fixture.
TEST_F(BLEMicAudioTest, WaitsEndWhenTheManagerGoesAway)
{
    auto &m = ready();
    m.startAudio();
    StreamCollector<QByteArray> recording(m.recorderStream());
    TaskOutcome<void> utterance, speaker;
    auto t1 = startInto(m.finishUtterance(), utterance);
    auto t2 = startInto(m.finishSpeakerStream(false), speaker);
    manager.reset();
    EXPECT_TRUE(utterance.done);
    EXPECT_TRUE(speaker.done);
    EXPECT_TRUE(recording.waitForEnd());
    EXPECT_EQ(clock.pendingCount(), 0);
}

// ---- the report ----

TEST(LinkReportTest, MissingAudioAndMessage)
{
    struct Row {
        LinkReport report;
        quint64 missing;
        const char *message;
    };
    // In the second row more was received than sent, so the shortfall is 0 and not negative: 0 +
    // 160 + 640 = 800 samples, or 0.05 s. The last two rows exceed 64 bits and must stop at the
    // maximum.
    const Row rows[] = {
        {{32000, 31680, 0, true, 0}, 320, "蓝牙音频不完整，本句缺了约 0.02 秒语音"},
        {{32000, 32320, 160, true, 640}, 800, "蓝牙音频不完整，本句缺了约 0.05 秒语音"},
        {{32000, 32000, 0, true, 0}, 0, "蓝牙音频不完整，本句缺了约 0.00 秒语音"},
        {{640, 640, 0, false, 0}, 0, "蓝牙音频未接收完整，请重试"},
        {{kMax, 100, 0, true, 0}, kMax - 100, nullptr},
        {{32000, 100, kMax, true, 0}, kMax, nullptr},
        {{0, 0, kMax, true, 320}, kMax, nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.missing);
        EXPECT_EQ(row.report.missingSamples(), row.missing);
        EXPECT_DOUBLE_EQ(row.report.missingSeconds(), double(row.missing) / 16000.0);
        if (row.message) {
            EXPECT_EQ(row.report.userMessage(), QString::fromUtf8(row.message));
        }
    }
}

// The dropped count is the largest 64-bit value and the shortfall is 32000 - 640 = 31360. A plain
// sum would wrap to 31359 and report about two seconds missing.
TEST_F(BLEMicAudioTest, HugeDroppedCountSaturatesInsteadOfWrapping)
{
    auto &m = ready();
    m.startAudio();
    audio(frames.tone(2));
    control("EOS 32000 18446744073709551615");
    TaskOutcome<void> out;
    auto task = startInto(m.finishUtterance(), out);
    ASSERT_TRUE(out.done);
    const auto report = m.lastLinkReport();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->missingSamples(), kMax);
    EXPECT_TRUE(report->completed);
    EXPECT_EQ(report->userMessage(),
              QStringLiteral("蓝牙音频不完整，本句缺了约 %1 秒语音").arg(double(kMax) / 16000.0, 0, 'f', 2));
}

} // namespace
