#include "CaptureTestSupport.h"
#include "FakeAudioInput.h"
#include "StreamCollector.h"
#include "TestUtil.h"

#include "audio/AudioCaptureEngine.h"
#include "audio/AudioCaptureError.h"
#include "audio/PcmConverter.h"
#include "platform/AudioInputDevice.h"
#include "platform/linux/SoxrLibrary.h"
#include "support/Settings.h"

#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <thread>

#include <cmath>

namespace {

QByteArray int16Samples(qsizetype count, qint16 value)
{
    QByteArray out(count * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < count; ++i)
        qToLittleEndian<qint16>(value, reinterpret_cast<uchar *>(out.data()) + i * 2);
    return out;
}

// Distinct samples so that order and completeness can be checked byte for byte.
QByteArray rampSamples(qsizetype count)
{
    QByteArray out(count * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < count; ++i)
        qToLittleEndian<qint16>(qint16(i % 30000), reinterpret_cast<uchar *>(out.data()) + i * 2);
    return out;
}

template <typename T> QByteArray littleEndian(std::initializer_list<T> values)
{
    QByteArray out;
    for (T v : values) {
        uchar b[sizeof(T)];
        qToLittleEndian<T>(v, b);
        out.append(reinterpret_cast<const char *>(b), sizeof(T));
    }
    return out;
}

QList<qsizetype> sizes(const QList<QByteArray> &chunks)
{
    QList<qsizetype> out;
    for (const QByteArray &chunk : chunks)
        out.append(chunk.size());
    return out;
}

class AudioCaptureEngineTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    Settings settings{dir.filePath("settings.json")};
    FakeAudioInput input;
    AudioCaptureEngine engine{input, settings};
};

} // namespace

TEST_F(AudioCaptureEngineTest, ChunksOf3200BytesThenTheTailAtStop)
{
    const QByteArray pcm = rampSamples(2000); // 1.25 chunks
    StreamCollector<QByteArray> chunks(engine.start());
    input.inject(pcm);
    drainEvents();
    EXPECT_EQ(sizes(chunks.items()), QList<qsizetype>{3200});
    EXPECT_FALSE(chunks.ended());
    engine.stop();
    ASSERT_TRUE(chunks.waitForEnd());
    EXPECT_FALSE(chunks.endedWithError());
    EXPECT_EQ(sizes(chunks.items()), (QList<qsizetype>{3200, 800}));
    EXPECT_EQ(chunks.items().join(), pcm);
    EXPECT_FALSE(input.isRunning());
}

TEST_F(AudioCaptureEngineTest, StopWithEmptyResidualStopTwiceAndStopWithoutStart)
{
    engine.stop();
    engine.stop();

    StreamCollector<QByteArray> chunks(engine.start());
    input.inject(rampSamples(3200)); // exactly two chunks
    engine.stop();
    engine.stop();
    ASSERT_TRUE(chunks.waitForEnd());
    EXPECT_EQ(sizes(chunks.items()), (QList<qsizetype>{3200, 3200}));
    input.inject(rampSamples(1600));
    drainEvents();
    EXPECT_EQ(chunks.items().size(), 2) << "nothing after the stop";
}

TEST_F(AudioCaptureEngineTest, LevelIsSmoothedRmsTimesFiveOncePer4096Frames)
{
    QList<float> levels;
    engine.setOnLevel([&](float level) { levels.append(level); });

    // rms × 5, capped at 1; each start resets the smoothing, so the first level is 0.65 of it.
    const QList<std::pair<qint16, float>> table = {{0, 0.0f}, {3277, 0.5f}, {6554, 1.0f}, {-32768, 1.0f}};
    for (const auto &[value, level] : table) {
        levels.clear();
        StreamCollector<QByteArray> chunks(engine.start());
        input.inject(int16Samples(4095, value));
        EXPECT_TRUE(levels.isEmpty()) << "a step is measured once it is complete";
        input.inject(int16Samples(1, value));
        ASSERT_EQ(levels.size(), 1) << value;
        EXPECT_NEAR(levels.first(), 0.65f * level, 1e-3) << value;
        engine.stop();
    }

    // One buffer of five steps gives five levels that approach a steady level geometrically with ratio 0.35.
    levels.clear();
    StreamCollector<QByteArray> chunks(engine.start());
    input.inject(int16Samples(5 * 4096, 6554));
    ASSERT_EQ(levels.size(), 5);
    for (int n = 1; n <= 5; ++n)
        EXPECT_NEAR(levels[n - 1], 1.0 - std::pow(0.35, n), 1e-4) << n;
    input.injectInBuffers(int16Samples(4096, 0), 320);
    ASSERT_EQ(levels.size(), 6) << "twelve 20 ms buffers and a bit: one step";
    EXPECT_NEAR(levels.last(), 0.35 * levels[4], 1e-5) << "silence decays by 0.35 per step";
    engine.stop();
}

// The meter's smoothing is tuned to 4096-frame steps of the device: the system's buffer size (20 ms from a sound
// server, 4096 frames elsewhere) must change neither the levels nor when they come.
TEST(AudioLevelTest, SameLevelsAtTheSameAudioTimesWhateverTheBufferSize)
{
    using F = AudioInput::SampleFormat;
    const QList<AudioInput::Format> formats = {{48000, 2, F::float32}, {44100, 1, F::int16}, {16000, 1, F::int16}};
    for (const AudioInput::Format &format : formats) {
        // A loud tone over ten steps, then silence over ten, then a quiet tone.
        const int rate = format.sampleRate;
        const qsizetype loudFrames = 10 * 4096;
        QByteArray audio;
        for (qsizetype i = 0; i < 30 * 4096; ++i) {
            const double amplitude = i < loudFrames ? 0.5 : i < 2 * loudFrames ? 0.0 : 0.02;
            const double v = amplitude * std::sin(2.0 * M_PI * 440.0 * double(i) / rate);
            for (int c = 0; c < format.channelCount; ++c)
                audio += format.sampleFormat == F::float32 ? littleEndian<float>({float(v)})
                                                           : littleEndian<qint16>({qint16(std::lround(v * 32767))});
        }

        struct Run {
            QList<float> levels;
            QList<qsizetype> reportedAt; // input frames delivered when each level came
        };
        auto run = [&](int bufferFrames) {
            FakeAudioInput input;
            input.inputFormat = format;
            QTemporaryDir dir;
            Settings settings(dir.filePath("settings.json"));
            AudioCaptureEngine engine(input, settings);
            Run out;
            qsizetype delivered = 0;
            engine.setOnLevel([&](float level) {
                out.levels.append(level);
                out.reportedAt.append(delivered);
            });
            StreamCollector<QByteArray> chunks(engine.start());
            const qsizetype step = qsizetype(bufferFrames) * format.bytesPerFrame();
            for (qsizetype offset = 0; offset < audio.size(); offset += step) {
                const QByteArray buffer = audio.mid(offset, step);
                delivered += buffer.size() / format.bytesPerFrame();
                input.inject(buffer);
            }
            engine.stop();
            return out;
        };
        const Run small = run(rate / 50);
        const Run large = run(4096);
        SCOPED_TRACE(rate);
        ASSERT_GE(small.levels.size(), 28);
        ASSERT_LE(std::abs(small.levels.size() - large.levels.size()), 1) << "the last step may wait for the tail";
        for (qsizetype k = 0; k < std::min(small.levels.size(), large.levels.size()); ++k) {
            EXPECT_NEAR(small.levels[k], large.levels[k], 1e-5) << k;
            // Step k ends at frame 4096 × (k + 1); it is reported once the resampler has let its last sample out,
            // which it does in blocks of up to about 50 ms, before the next step ends.
            const qsizetype end = 4096 * (k + 1);
            EXPECT_GE(small.reportedAt[k], end) << k;
            EXPECT_LT(small.reportedAt[k], end + 4096) << k;
            EXPECT_LE(large.reportedAt[k], end + 4096) << k;
        }
        // From the end of the loud tone the level takes four steps (0.35⁴ of full scale) to fall under the
        // silence watchdog's 0.035: about a third of a second at 48 kHz.
        qsizetype quietFrom = -1;
        for (qsizetype k = 0; k < small.levels.size() && quietFrom < 0; ++k)
            if (small.reportedAt[k] > loudFrames && small.levels[k] < 0.035f)
                quietFrom = small.reportedAt[k];
        EXPECT_GE(quietFrom - loudFrames, 4 * 4096 - 256);
        EXPECT_LE(quietFrom - loudFrames, 5 * 4096);
    }
}

TEST_F(AudioCaptureEngineTest, ConfigurationChangeFinishesTheStreamAndInterruptsOnce)
{
    input.deviceList = {{"usb-mic", "USB 麦克风", 1}, {"builtin", "内置麦克风", 2}};
    input.defaultId = "builtin";
    settings.setValue("mic.deviceUID", QStringLiteral("usb-mic"));
    int interruptions = 0;
    engine.setOnInterruption([&] { ++interruptions; });

    input.announceDevicesChanged();
    input.failCapture();
    EXPECT_EQ(interruptions, 0) << "idle: nothing to interrupt";

    StreamCollector<QByteArray> chunks(engine.start());
    EXPECT_EQ(input.startedDevice(), "usb-mic");
    input.inject(rampSamples(2000));

    // Another device comes and the default changes: the chosen device is still there.
    input.deviceList.append({"hdmi", "HDMI", 2});
    input.defaultId = "hdmi";
    input.announceDevicesChanged();
    EXPECT_EQ(interruptions, 0);

    input.deviceList.removeFirst();
    input.announceDevicesChanged();
    EXPECT_EQ(interruptions, 1);
    ASSERT_TRUE(chunks.waitForEnd());
    EXPECT_EQ(sizes(chunks.items()), (QList<qsizetype>{3200, 800})) << "the residual is delivered";

    input.inject(rampSamples(3200));
    input.announceDevicesChanged();
    input.failCapture();
    EXPECT_EQ(interruptions, 1) << "buffers after the interruption are dropped, no second call";
    EXPECT_EQ(chunks.items().size(), 2);
    engine.stop();
}

TEST_F(AudioCaptureEngineTest, OnTheDefaultInputAChangedDefaultOrAFailureInterrupts)
{
    input.deviceList = {{"a", "A", 1}, {"b", "B", 1}};
    input.defaultId = "a";
    int interruptions = 0;
    engine.setOnInterruption([&] { ++interruptions; });

    StreamCollector<QByteArray> first(engine.start());
    EXPECT_EQ(input.startedDevice(), "a") << "the default of the moment";
    input.deviceList.append({"c", "C", 1});
    input.announceDevicesChanged();
    EXPECT_EQ(interruptions, 0) << "a hot-plug that leaves the default alone";
    input.defaultId = "b";
    input.announceDevicesChanged();
    EXPECT_EQ(interruptions, 1);
    ASSERT_TRUE(first.waitForEnd());
    engine.stop();

    StreamCollector<QByteArray> second(engine.start());
    EXPECT_EQ(input.startedDevice(), "b") << "the next start records the new default";
    input.failCapture();
    EXPECT_EQ(interruptions, 2);
    ASSERT_TRUE(second.waitForEnd());
    engine.stop();
}

TEST_F(AudioCaptureEngineTest, StartFailuresAndDeviceSelection)
{
    // No input at all (no sound server either) is said as such, before the format is looked at.
    input.deviceList.clear();
    input.defaultId.clear();
    input.inputFormat.sampleRate = 0;
    expectStartFails(engine, AudioCaptureError::Kind::engineStartFailed, "麦克风启动失败：没有可用的音频输入设备");

    input.deviceList = {{"x", "X", 1}};
    input.defaultId = "x";
    expectStartFails(engine, AudioCaptureError::Kind::formatUnsupported, "麦克风音频格式不支持");
    EXPECT_EQ(input.startCount(), 0);

    input.inputFormat = {48000, 0, AudioInput::SampleFormat::int16};
    EXPECT_THROW(engine.start(), AudioCaptureError) << "no channels";

    input.inputFormat = {16000, 1, AudioInput::SampleFormat::int16};
    input.startError = QStringLiteral("设备忙");
    expectStartFails(engine, AudioCaptureError::Kind::engineStartFailed, "麦克风启动失败：设备忙");
    EXPECT_FALSE(input.isRunning());

    input.startError.reset();
    settings.setValue("mic.deviceUID", QStringLiteral("gone"));
    EXPECT_FALSE(engine.selectedDeviceID().has_value());
    StreamCollector<QByteArray> chunks(engine.start());
    EXPECT_EQ(input.startedDevice(), "x") << "an unplugged choice captures from the default input";
    settings.setValue("mic.deviceUID", QStringLiteral("x"));
    EXPECT_EQ(engine.selectedDeviceID(), (AudioInputDevice{"x", "X"}));
    settings.setValue("mic.deviceUID", QStringLiteral(""));
    EXPECT_FALSE(engine.selectedDeviceID().has_value());
    engine.stop();
}

TEST_F(AudioCaptureEngineTest, AStartWhileAStreamIsOpenFinishesTheEarlierStream)
{
    StreamCollector<QByteArray> first(engine.start());
    input.inject(rampSamples(100));
    StreamCollector<QByteArray> second(engine.start());
    ASSERT_TRUE(first.waitForEnd());
    EXPECT_EQ(sizes(first.items()), QList<qsizetype>{200});
    input.inject(rampSamples(1600));
    drainEvents();
    EXPECT_EQ(sizes(second.items()), QList<qsizetype>{3200});

    // Also when the new start fails.
    input.startError = QStringLiteral("设备忙");
    EXPECT_THROW(engine.start(), AudioCaptureError);
    ASSERT_TRUE(second.waitForEnd());
    EXPECT_FALSE(input.isRunning());
}

// The microphone opened ahead (while the application's start holds the main thread) keeps what it hears for the next
// start, which takes the open capture over and keeps from the moment it is given: the chord's press, which the main
// thread handles late. Heard before that moment is dropped; a moment the microphone never heard is reported as missed.
TEST_F(AudioCaptureEngineTest, AStartTakesTheMicrophoneOpenedAheadOverAndKeepsFromItsMoment)
{
    using namespace std::chrono_literals;
    enum class Since { betweenTheTwo, beforeTheMicrophoneOpened, none };
    const struct {
        const char *name;
        Since since;
        bool keepsBefore;
        bool keepsAfter;
        bool missesSeconds;
    } cases[] = {
        {"from a moment between what was heard", Since::betweenTheTwo, false, true, false},
        {"from before the microphone opened", Since::beforeTheMicrophoneOpened, true, true, true},
        {"without a moment", Since::none, false, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const int startsBefore = input.startCount();
        const auto opened = std::chrono::steady_clock::now();
        engine.listenAhead();
        ASSERT_TRUE(engine.listeningAhead());
        EXPECT_TRUE(input.isRunning());
        const QByteArray before = int16Samples(1600, 1000);
        const QByteArray after = rampSamples(4800);
        input.inject(before);
        const auto between = std::chrono::steady_clock::now();
        input.inject(after);
        std::optional<AudioCaptureEngine::TimePoint> since;
        if (c.since == Since::betweenTheTwo)
            since = between;
        else if (c.since == Since::beforeTheMicrophoneOpened)
            since = opened - 10s;

        StreamCollector<QByteArray> chunks(engine.startFrom(since));
        EXPECT_FALSE(engine.listeningAhead());
        EXPECT_EQ(input.startCount(), startsBefore + 1) << "the capture opened ahead goes on";
        const QByteArray live = rampSamples(1600);
        input.inject(live);
        engine.stop();
        ASSERT_TRUE(chunks.waitForEnd());
        QByteArray expected = c.keepsBefore ? before : QByteArray();
        expected += c.keepsAfter ? after : QByteArray();
        EXPECT_EQ(chunks.items().join(), expected + live);
        if (c.since == Since::none)
            EXPECT_EQ(engine.missedAtStart(), std::nullopt);
        else if (c.missesSeconds)
            EXPECT_GE(engine.missedAtStart().value_or(0ms), 9s);
        else
            EXPECT_EQ(engine.missedAtStart(), 0ms);
    }
}

// A sound server held back (a login's processor quota) answers the request for a stream late, but records from the
// moment it made the stream: the first buffers, handed over with the answer, hold what it heard meanwhile. What the
// start says it missed is what the buffers do not cover, not the time the answer took.
TEST_F(AudioCaptureEngineTest, AStreamThatOpensLateCountsWhatItsFirstBuffersHeard)
{
    using namespace std::chrono_literals;
    using Clock = std::chrono::steady_clock;
    const auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d); };
    // 16 kHz: 1,600 frames are 100 ms.
    const struct {
        const char *name;
        int framesWithTheAnswer;
        std::chrono::milliseconds heard; // what those frames hold
    } cases[] = {
        {"recorded from the request on", 3200, 200ms},
        {"recorded for the last 50 ms of the answer's 200", 800, 50ms},
        {"no buffer yet", 0, 0ms},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto pressed = Clock::now();
        // The server's answer comes 200 ms after the press, as under a quota; the fake stands for its delay by
        // holding the start. The bounds come from the moments the fake saw, so a late thread on a busy machine moves
        // them with it.
        Clock::time_point asked, delivered;
        input.onStart = [&] {
            asked = Clock::now();
            std::this_thread::sleep_until(pressed + 200ms);
            if (c.framesWithTheAnswer > 0)
                input.injectInBuffers(rampSamples(c.framesWithTheAnswer), 400);
            delivered = Clock::now();
        };
        ASSERT_TRUE(engine.listenAhead());
        const auto returned = Clock::now();
        input.onStart = nullptr;
        StreamCollector<QByteArray> chunks(engine.startFrom(pressed));
        const std::chrono::milliseconds missed = engine.missedAtStart().value_or(1h);
        // The frames began to be heard after the request and no later than their delivery less what they hold; with
        // none, the microphone counts as hearing from the answer on.
        EXPECT_GE(missed, 200ms - c.heard - 1ms);
        const Clock::time_point heardFrom = c.heard > 0ms ? delivered - c.heard : returned;
        EXPECT_LE(missed, ms(std::max(asked, heardFrom) - pressed) + 1ms);
        engine.stop();
        ASSERT_TRUE(chunks.waitForEnd());
    }
}

// The microphone opened ahead is not taken over by a start that would open another (the user chose one meanwhile):
// that start opens its own, keeping nothing heard before; a stop closes a microphone opened ahead, and so does its
// failure; what is kept ahead is bounded, the oldest going first.
TEST_F(AudioCaptureEngineTest, TheMicrophoneOpenedAheadClosesWhenNotTheOneToUse)
{
    using namespace std::chrono_literals;
    input.deviceList = {{"a", "A", 1}, {"b", "B", 1}};
    input.defaultId = "a";
    engine.listenAhead();
    EXPECT_EQ(input.startedDevice(), "a");
    input.inject(rampSamples(1600));
    settings.setValue("mic.deviceUID", QStringLiteral("b"));
    StreamCollector<QByteArray> chunks(engine.startFrom(std::chrono::steady_clock::now() - 10s));
    EXPECT_EQ(input.startCount(), 2);
    EXPECT_EQ(input.startedDevice(), "b");
    engine.stop();
    ASSERT_TRUE(chunks.waitForEnd());
    EXPECT_TRUE(chunks.items().isEmpty());
    EXPECT_GE(engine.missedAtStart().value_or(0ms), 9s);

    engine.listenAhead();
    engine.stop();
    EXPECT_FALSE(engine.listeningAhead());
    EXPECT_FALSE(input.isRunning());

    engine.listenAhead();
    input.failCapture();
    EXPECT_FALSE(engine.listeningAhead());
    EXPECT_FALSE(input.isRunning());

    // More than is kept ahead: the oldest second is gone.
    settings.setValue("mic.deviceUID", QStringLiteral(""));
    input.defaultId = "b";
    const auto opened = std::chrono::steady_clock::now();
    engine.listenAhead();
    const QByteArray second = int16Samples(16000, 7);
    for (int i = 0; i <= AudioCaptureEngine::kAheadSeconds; ++i)
        input.inject(second);
    StreamCollector<QByteArray> kept(engine.startFrom(opened));
    engine.stop();
    ASSERT_TRUE(kept.waitForEnd());
    EXPECT_EQ(kept.items().join().size(), second.size() * AudioCaptureEngine::kAheadSeconds);
}

TEST(AudioInputDeviceTest, ListsInputDevicesOnly)
{
    FakeAudioInput input;
    input.deviceList = {{"out", "扬声器", 0}, {"mic", "", 1}, {"", "无标识", 2}, {"usb", "USB", 2}};
    EXPECT_EQ(AudioInputDevice::all(input), (QList<AudioInputDevice>{{"mic", "未知设备"}, {"usb", "USB"}}));
    input.deviceList.clear();
    EXPECT_TRUE(AudioInputDevice::all(input).isEmpty());
}

TEST(PcmConverterTest, SampleFormatsAndChannelsBecomeMono16Bit)
{
    using F = AudioInput::SampleFormat;
    const auto le16 = littleEndian<qint16>;
    const auto le32 = littleEndian<qint32>;
    const auto f32 = littleEndian<float>;
    struct Case {
        const char *name;
        AudioInput::Format format;
        QByteArray input;
        QByteArray output;
    };
    const QList<Case> cases = {
        {"int16 mono passes through",
         {16000, 1, F::int16},
         le16({0, 1, -1, 32767, -32768}),
         le16({0, 1, -1, 32767, -32768})},
        {"int16 stereo averages", {16000, 2, F::int16}, le16({1000, 3000, -200, 200}), le16({2000, 0})},
        {"uint8", {16000, 1, F::uint8}, QByteArray("\x80\xC0\x00", 3), le16({0, 16384, -32768})},
        {"int32", {16000, 1, F::int32}, le32({1 << 30, -(1 << 30)}), le16({16384, -16384})},
        {"float clipped, NaN silent",
         {16000, 1, F::float32},
         f32({0.5f, 2.0f, -2.0f, std::nanf("")}),
         le16({16384, 32767, -32768, 0})},
    };
    for (const Case &c : cases) {
        auto converter = PcmConverter::create(c.format, SoxrLibrary::get());
        ASSERT_TRUE(converter) << c.name;
        EXPECT_EQ(converter->convert(c.input), c.output) << c.name;
    }

    // A partial frame waits for the rest of its bytes.
    auto converter = PcmConverter::create({16000, 2, F::int16}, SoxrLibrary::get());
    const QByteArray frames = le16({100, 300, 500, 700});
    EXPECT_EQ(converter->convert(frames.left(5)), le16({200}));
    EXPECT_EQ(converter->convert(frames.mid(5)), le16({600}));

    EXPECT_FALSE(PcmConverter::create({0, 1, F::int16}, SoxrLibrary::get()));
    EXPECT_FALSE(PcmConverter::create({-8000, 1, F::int16}, SoxrLibrary::get()));
    EXPECT_FALSE(PcmConverter::create({48000, 0, F::int16}, SoxrLibrary::get()));
}

// Without the resampler library a 16 kHz microphone still passes through; another rate cannot be converted, and
// nothing calls into the missing library.
TEST(PcmConverterTest, WithoutTheResamplerLibraryOnly16kHzConverts)
{
    using F = AudioInput::SampleFormat;
    auto converter = PcmConverter::create({16000, 2, F::int16}, nullptr);
    ASSERT_TRUE(converter);
    EXPECT_EQ(converter->convert(littleEndian<qint16>({1000, 3000, -200, 200})), littleEndian<qint16>({2000, 0}));
    EXPECT_TRUE(converter->flush().isEmpty());
    converter.reset();
    for (const AudioInput::Format &format : {AudioInput::Format{48000, 1, F::int16}, {44100, 2, F::float32}})
        EXPECT_FALSE(PcmConverter::create(format, nullptr)) << format.sampleRate;
}

TEST(PcmConverterTest, A48kHzSourceGivesAboutAThirdOfItsFramesPerBuffer)
{
    FakeAudioInput input;
    input.inputFormat = {48000, 2, AudioInput::SampleFormat::float32};
    QTemporaryDir dir;
    Settings settings(dir.filePath("settings.json"));
    AudioCaptureEngine engine(input, settings);
    QList<float> levels;
    engine.setOnLevel([&](float level) { levels.append(level); });
    StreamCollector<QByteArray> chunks(engine.start());

    // A 440 Hz tone, 4096-frame buffers, as the system delivers them.
    constexpr int kBuffers = 40;
    constexpr int kFrames = 4096;
    QByteArray tone;
    for (int i = 0; i < kBuffers * kFrames; ++i) {
        const float v = 0.5f * std::sin(2.0f * float(M_PI) * 440.0f * float(i) / 48000.0f);
        uchar b[4];
        qToLittleEndian<float>(v, b);
        tone.append(reinterpret_cast<const char *>(b), 4).append(reinterpret_cast<const char *>(b), 4);
    }
    qsizetype previous = 0;
    QList<qsizetype> perBuffer;
    for (int b = 0; b < kBuffers; ++b) {
        input.inject(tone.mid(qsizetype(b) * kFrames * 8, kFrames * 8));
        drainEvents();
        const qsizetype total = chunks.items().join().size();
        perBuffer.append(total - previous);
        previous = total;
    }
    engine.stop();
    ASSERT_TRUE(chunks.waitForEnd());
    const qsizetype totalBytes = chunks.items().join().size();
    const double expectedFrames = kBuffers * kFrames / 3.0;
    EXPECT_NEAR(double(totalBytes / 2), expectedFrames, 2.0) << "the stop delivers what the resampler held";
    EXPECT_EQ(totalBytes % 2, 0);
    for (qsizetype i = 0; i + 1 < chunks.items().size(); ++i)
        EXPECT_EQ(chunks.items()[i].size(), 3200);
    // Most buffers complete a chunk; the residual never holds two chunks' worth.
    int buffersWithChunk = 0;
    for (qsizetype bytes : perBuffer)
        buffersWithChunk += bytes > 0 ? 1 : 0;
    EXPECT_GE(buffersWithChunk, kBuffers * 3 / 4);
    EXPECT_NEAR(levels.size(), kBuffers, 1) << "one level per 4096 frames";
    EXPECT_NEAR(levels.last(), 1.0f, 1e-3) << "rms 0.354 of a 0.5 sine saturates the meter";
}

// What the resampler still holds at the end joins the residual; the stream's tail must still be a short chunk, so
// the stop cuts whole chunks from the two together first. The input lengths sweep the residual over a whole chunk.
TEST_F(AudioCaptureEngineTest, TheResamplerTailNeverMakesAChunkLongerThan3200Bytes)
{
    input.inputFormat = {48000, 1, AudioInput::SampleFormat::int16};
    for (int step = 0; step < 10; ++step) {
        const qsizetype frames = 3 * 4800 + step * 480;
        StreamCollector<QByteArray> chunks(engine.start());
        input.injectInBuffers(int16Samples(frames, 1000), 4096);
        engine.stop();
        ASSERT_TRUE(chunks.waitForEnd());
        const QList<qsizetype> lengths = sizes(chunks.items());
        ASSERT_FALSE(lengths.isEmpty());
        for (qsizetype i = 0; i + 1 < lengths.size(); ++i)
            EXPECT_EQ(lengths[i], 3200) << frames << " frames, chunk " << i;
        EXPECT_GE(lengths.last(), 2) << frames;
        EXPECT_LE(lengths.last(), 3200) << frames;
        EXPECT_NEAR(double(chunks.items().join().size() / 2), double(frames) / 3.0, 2.0) << frames;
    }
}

TEST(PcmConverterTest, SteadyStateOutputPerBuffer)
{
    auto converter = PcmConverter::create({48000, 1, AudioInput::SampleFormat::int16}, SoxrLibrary::get());
    ASSERT_TRUE(converter);
    const QByteArray buffer = int16Samples(4096, 1000);
    QList<qsizetype> frames;
    for (int i = 0; i < 12; ++i)
        frames.append(converter->convert(buffer).size() / 2);
    // The resampler works in blocks, so single buffers vary around a third of 4096 frames; none is held back
    // for long, so the engine's residual never reaches two chunks.
    qsizetype total = 0;
    for (int i = 2; i < frames.size(); ++i) {
        EXPECT_GT(frames[i], 900) << i;
        EXPECT_LT(frames[i], 1600) << i;
        total += frames[i];
    }
    EXPECT_NEAR(double(total) / double(frames.size() - 2), 4096.0 / 3.0, 60.0);
}
