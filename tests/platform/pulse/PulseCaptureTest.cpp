#include "CaptureTestSupport.h"
#include "PulseTestServer.h"
#include "StreamCollector.h"
#include "TestUtil.h"

#include "audio/AudioCaptureEngine.h"
#include "audio/AudioCaptureError.h"
#include "audio/PcmConverter.h"
#include "platform/AudioInputDevice.h"
#include "platform/linux/PulseAudioInput.h"
#include "platform/linux/SoxrLibrary.h"
#include "support/Settings.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include <signal.h>

// The real Linux capture against a real PulseAudio server that each test starts: FIFO pipe sources stand in for
// microphones, and the tests feed them faster than real time.

namespace {

using Source = PulseTestServer::PipeSource;

QByteArray samples(qsizetype frames, int channels, const std::function<double(qsizetype)> &value)
{
    QByteArray out(frames * channels * 2, Qt::Uninitialized);
    auto *data = reinterpret_cast<uchar *>(out.data());
    for (qsizetype i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            qToLittleEndian<qint16>(qint16(std::lround(value(i))), data + (i * channels + c) * 2);
    return out;
}

// Distinct samples, so that order and completeness show byte for byte.
QByteArray ramp(qsizetype count, int seed = 0)
{
    return samples(count, 1, [seed](qsizetype i) { return double((i * 7 + seed) % 20000 - 10000); });
}

QByteArray tone(double frequency, int rate, int channels, qsizetype frames)
{
    return samples(frames, channels,
                   [=](qsizetype i) { return 16000.0 * std::sin(2.0 * M_PI * frequency * double(i) / rate); });
}

qint16 sampleAt(const QByteArray &pcm, qsizetype i)
{
    return qFromLittleEndian<qint16>(reinterpret_cast<const uchar *>(pcm.constData()) + i * 2);
}

// From the rising zero crossings of 16 kHz mono PCM.
double frequencyOf(const QByteArray &pcm)
{
    const qsizetype count = pcm.size() / 2;
    qsizetype first = -1, last = -1, crossings = 0;
    for (qsizetype i = 1; i < count; ++i) {
        if (sampleAt(pcm, i - 1) < 0 && sampleAt(pcm, i) >= 0) {
            if (first < 0)
                first = i;
            else
                ++crossings;
            last = i;
        }
    }
    return crossings > 0 ? double(crossings) * PcmConverter::kOutputRate / double(last - first) : 0.0;
}

QList<qsizetype> sizes(const QList<QByteArray> &chunks)
{
    QList<qsizetype> out;
    for (const QByteArray &chunk : chunks)
        out.append(chunk.size());
    return out;
}

qsizetype totalSize(const QList<QByteArray> &chunks)
{
    qsizetype total = 0;
    for (const QByteArray &chunk : chunks)
        total += chunk.size();
    return total;
}

// Whether the audio written to a pipe source came out whole and in order. PulseAudio's pipe source reads its FIFO
// only as far as it has data, so the recording is the written audio exactly; PipeWire's runs on the graph's clock like
// a real microphone and gives silence while its FIFO is empty, so there the written audio must come out whole, in
// order and unchanged, with nothing but silence before and after it.
bool arrivedWhole(const QByteArray &recorded, const QByteArray &written)
{
    if (PulseTestServer::kind() == PulseTestServer::Kind::pulseaudio)
        return recorded == written;
    const qsizetype at = recorded.indexOf(written);
    const auto silent = [](QByteArrayView bytes) {
        return std::all_of(bytes.begin(), bytes.end(), [](char byte) { return byte == 0; });
    };
    return at >= 0 && at % 2 == 0 && silent(QByteArrayView(recorded).first(at)) &&
           silent(QByteArrayView(recorded).sliced(at + written.size()));
}

// The chunks of a recording of the written audio: on PulseAudio exactly these sizes; on PipeWire, whose pipe source
// adds silence around it, chunks of the same full size with a shorter last one.
bool chunkedAs(const QList<QByteArray> &chunks, const QList<qsizetype> &expected)
{
    const QList<qsizetype> got = sizes(chunks);
    if (PulseTestServer::kind() == PulseTestServer::Kind::pulseaudio)
        return got == expected;
    return !got.isEmpty() && std::all_of(got.begin(), got.end() - 1, [](qsizetype n) { return n == 3200; }) &&
           got.last() > 0 && got.last() <= 3200;
}

// How the input reaches the server: by a connection of its own, or by the one the program's start makes ahead.
enum class Connecting { byTheInput, ahead };

// A server with pipe sources, and the engine on the Linux input, counting levels and interruptions.
struct Rig {
    explicit Rig(QList<Source> sources, bool startServer = true, Connecting connecting = Connecting::byTheInput)
        : server(std::move(sources))
    {
        if (startServer)
            started = server.start();
        if (connecting == Connecting::ahead)
            PulseAudioInput::connectAhead();
        input = std::make_unique<PulseAudioInput>();
        engine = std::make_unique<AudioCaptureEngine>(*input, settings);
        engine->setOnLevel([this](float) { ++levels; });
        engine->setOnInterruption([this] { ++interruptions; });
    }

    // Waits until the capture has measured `count` steps of 4096 frames: all audio up to there has arrived. On
    // PipeWire, whose pipe source may begin with silence, until the written audio has come out whole: the engine
    // holds a tail shorter than a chunk until more audio comes, so there the microphone then goes on with a chunk of
    // silence, as a real one goes on after the speech.
    bool waitForLevels(int count, const StreamCollector<QByteArray> &chunks, const QString &source,
                       const QByteArray &written)
    {
        if (PulseTestServer::kind() == PulseTestServer::Kind::pipewire) {
            const QByteArray chunked = written.left(written.size() / 3200 * 3200);
            return pumpUntil([&] { return chunks.items().join().contains(chunked); }, 10000) &&
                   server.write(source, QByteArray(3200, '\0')) &&
                   pumpUntil([&] { return chunks.items().join().contains(written); }, 10000);
        }
        return pumpUntil([&] { return levels >= count; }, 10000);
    }

    PulseTestServer server;
    bool started = false;
    QTemporaryDir dir;
    Settings settings{dir.filePath("settings.json")};
    std::unique_ptr<PulseAudioInput> input;
    std::unique_ptr<AudioCaptureEngine> engine;
    std::atomic<int> levels{0};
    int interruptions = 0;
};

const QList<Source> kTwoMicrophones = {{"mic1", 16000, 1}, {"mic2", 16000, 1}};

} // namespace

TEST(PulseCaptureTest, AudioComesOutAs16kHzMonoIn3200ByteChunks)
{
    Rig rig({{"plain", 16000, 1}, {"stereo48k", 48000, 2}});
    ASSERT_TRUE(rig.started) << rig.server.error().toStdString();

    // 16 kHz mono passes through untouched: the input's length and content exactly, the tail at the stop.
    rig.settings.setValue("mic.deviceUID", QStringLiteral("plain"));
    const QByteArray pcm = ramp(5 * 4096);
    {
        StreamCollector<QByteArray> chunks(rig.engine->start());
        ASSERT_TRUE(rig.server.write("plain", pcm));
        ASSERT_TRUE(rig.waitForLevels(5, chunks, "plain", pcm));
        rig.engine->stop();
        ASSERT_TRUE(chunks.waitForEnd());
        QList<qsizetype> expected(12, 3200);
        expected.append(2560);
        EXPECT_TRUE(chunkedAs(chunks.items(), expected)) << QDebug::toString(sizes(chunks.items())).toStdString();
        EXPECT_TRUE(arrivedWhole(chunks.items().join(), pcm));
    }

    // 48 kHz stereo is mixed down and resampled: a second of a 440 Hz tone comes out as 440 Hz, a second long,
    // as the converter makes it from the same input. On PipeWire the recording may begin with silence (see
    // arrivedWhole): the converter's output then is that of the same number of silent frames before the input.
    rig.settings.setValue("mic.deviceUID", QStringLiteral("stereo48k"));
    const QByteArray input = tone(440, 48000, 2, 48000) + QByteArray(48000 / 2 * 2 * 2, '\0');
    const auto converted = [](const QByteArray &pcm) {
        auto converter = PcmConverter::create({48000, 2, AudioInput::SampleFormat::int16}, SoxrLibrary::get());
        QByteArray out = converter->convert(pcm);
        out += converter->flush();
        return out;
    };
    const auto firstLoud = [](const QByteArray &pcm) {
        for (qsizetype i = 0; i < pcm.size() / 2; ++i)
            if (std::abs(sampleAt(pcm, i)) > 4000)
                return i;
        return qsizetype(-1);
    };
    const qsizetype toneStart = firstLoud(converted(input));
    ASSERT_GE(toneStart, 0);
    const qsizetype compared = 16000 + 800;
    StreamCollector<QByteArray> chunks(rig.engine->start());
    ASSERT_TRUE(rig.server.write("stereo48k", input));
    ASSERT_TRUE(pumpUntil(
        [&] {
            const qsizetype loud = firstLoud(chunks.items().join());
            return loud >= 0 && totalSize(chunks.items()) >= 2 * (loud - toneStart + 16000 + 1600);
        },
        10000));
    rig.engine->stop();
    ASSERT_TRUE(chunks.waitForEnd());
    const QList<qsizetype> lengths = sizes(chunks.items());
    for (qsizetype i = 0; i + 1 < lengths.size(); ++i)
        ASSERT_EQ(lengths[i], 3200) << i;
    const QByteArray out = chunks.items().join();
    // The silent input frames before the tone: three to an output sample, found near where the tone begins.
    const qsizetype estimate = 3 * (firstLoud(out) - toneStart);
    qsizetype silentFrames = 0;
    int worst = std::numeric_limits<int>::max();
    const bool clocked = PulseTestServer::kind() == PulseTestServer::Kind::pipewire;
    for (qsizetype frames = clocked ? std::max<qsizetype>(0, estimate - 6) : 0; frames <= (clocked ? estimate + 6 : 0);
         ++frames) {
        const QByteArray reference = converted(QByteArray(frames * 2 * 2, '\0') + input);
        const qsizetype count = frames / 3 + compared;
        if (out.size() < count * 2 || reference.size() < count * 2)
            continue;
        int differs = 0;
        for (qsizetype i = 0; i < count; ++i)
            differs = std::max(differs, std::abs(int(sampleAt(out, i)) - int(sampleAt(reference, i))));
        if (differs < worst) {
            worst = differs;
            silentFrames = frames;
        }
    }
    EXPECT_LE(worst, 3) << "differs from the converter's own output";
    const qsizetype begin = silentFrames / 3;
    ASSERT_GE(out.size(), (begin + compared) * 2);
    EXPECT_NEAR(frequencyOf(out.mid(begin * 2, 2 * 16000)), 440.0, 1.0);
    qsizetype lastLoud = 0;
    for (qsizetype i = 0; i < out.size() / 2; ++i)
        if (std::abs(sampleAt(out, i)) > 4000)
            lastLoud = i;
    EXPECT_NEAR(double(lastLoud - begin), 16000.0, 8.0);
    EXPECT_EQ(rig.interruptions, 0);
}

// Whatever takes the microphone away, the open stream gets what it held and ends, and the engine's caller hears of
// it exactly once.
TEST(PulseCaptureTest, LosingTheMicrophoneInterruptsOnceWithTheResidual)
{
    struct Case {
        const char *name;
        QString chosen;
        std::function<bool(PulseTestServer &)> action;
    };
    const QList<Case> cases = {
        {"the chosen microphone is unplugged", "mic2", [](PulseTestServer &s) { return s.unloadSource("mic2"); }},
        {"the default microphone is unplugged", "", [](PulseTestServer &s) { return s.unloadSource("mic1"); }},
        {"another microphone becomes the default", "", [](PulseTestServer &s) { return s.setDefaultSource("mic2"); }},
        {"the sound server dies", "",
         [](PulseTestServer &s) {
             s.kill();
             return true;
         }},
    };
    // The connection made ahead reports to the input that took it, as the input's own does.
    for (const Connecting connecting : {Connecting::byTheInput, Connecting::ahead})
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(connecting == Connecting::ahead ? "connected ahead" : "connected by the input");
            Rig rig(kTwoMicrophones, true, connecting);
            ASSERT_TRUE(rig.started) << rig.server.error().toStdString();
            if (!c.chosen.isEmpty())
                rig.settings.setValue("mic.deviceUID", c.chosen);
            QSignalSpy changed(rig.input.get(), &AudioInput::devicesChanged);
            StreamCollector<QByteArray> chunks(rig.engine->start());
            const QByteArray pcm = ramp(4096); // two chunks and 1792 bytes
            ASSERT_TRUE(rig.server.write(c.chosen.isEmpty() ? "mic1" : c.chosen, pcm));
            ASSERT_TRUE(rig.waitForLevels(1, chunks, c.chosen.isEmpty() ? "mic1" : c.chosen, pcm));

            ASSERT_TRUE(c.action(rig.server));
            ASSERT_TRUE(chunks.waitForEnd());
            // The device list or the default changed as well: once that report is in, so is every other.
            ASSERT_TRUE(pumpUntil([&] { return changed.count() > 0; }));
            drainEvents();
            EXPECT_EQ(rig.interruptions, 1);
            EXPECT_FALSE(chunks.endedWithError());
            EXPECT_TRUE(chunkedAs(chunks.items(), {3200, 3200, 1792}))
                << QDebug::toString(sizes(chunks.items())).toStdString();
            EXPECT_TRUE(arrivedWhole(chunks.items().join(), pcm));
            rig.engine->stop();
            EXPECT_EQ(rig.interruptions, 1);
        }
}

TEST(PulseCaptureTest, AChosenMicrophoneIsStillTheOneReadAfterTheDefaultChanges)
{
    Rig rig(kTwoMicrophones);
    ASSERT_TRUE(rig.started) << rig.server.error().toStdString();
    rig.settings.setValue("mic.deviceUID", QStringLiteral("mic1"));
    QSignalSpy changed(rig.input.get(), &AudioInput::devicesChanged);
    StreamCollector<QByteArray> chunks(rig.engine->start());
    ASSERT_TRUE(rig.server.setDefaultSource("mic2"));
    ASSERT_TRUE(pumpUntil([&] { return changed.count() > 0; }));

    // Both microphones have audio now; a capture moved to the new default would record its 1000 Hz.
    ASSERT_TRUE(rig.server.write("mic2", tone(1000, 16000, 1, 8000)));
    const QByteArray pcm = tone(440, 16000, 1, 5 * 4096);
    ASSERT_TRUE(rig.server.write("mic1", pcm));
    ASSERT_TRUE(rig.waitForLevels(5, chunks, "mic1", pcm));
    rig.engine->stop();
    ASSERT_TRUE(chunks.waitForEnd());
    EXPECT_EQ(rig.interruptions, 0);
    EXPECT_NEAR(frequencyOf(chunks.items().join()), 440.0, 1.0);
    EXPECT_TRUE(arrivedWhole(chunks.items().join(), pcm));
}

TEST(PulseCaptureTest, EachStartRecordsTheDefaultOfThatMoment)
{
    Rig rig(kTwoMicrophones);
    ASSERT_TRUE(rig.started) << rig.server.error().toStdString();
    int seed = 0;
    for (const QString source : {"mic1", "mic2"}) {
        SCOPED_TRACE(source.toStdString());
        // Switched right before the start, before any change notice could arrive. PipeWire's server acknowledges
        // the switch before its session manager has made it (until then it still names the old default), so there
        // the test asks until the server names the new one, without handling any event meanwhile.
        ASSERT_TRUE(rig.server.setDefaultSource(source));
        if (PulseTestServer::kind() == PulseTestServer::Kind::pipewire) {
            QDeadlineTimer settled(10000);
            QString named;
            while (!rig.server.pactl({"get-default-source"}, &named) || named.trimmed() != source)
                ASSERT_FALSE(settled.hasExpired()) << "the server still names " << named.toStdString();
        }
        const int levelsBefore = rig.levels;
        StreamCollector<QByteArray> chunks(rig.engine->start());
        const QByteArray pcm = ramp(4096, ++seed);
        ASSERT_TRUE(rig.server.write(source, pcm));
        ASSERT_TRUE(rig.waitForLevels(levelsBefore + 1, chunks, source, pcm));
        rig.engine->stop();
        ASSERT_TRUE(chunks.waitForEnd());
        EXPECT_TRUE(arrivedWhole(chunks.items().join(), pcm));
    }
    drainEvents();
    EXPECT_EQ(rig.interruptions, 0);
}

// The input keeps the server's list and default between the server's announcements of a change: what it answers
// follows every change, with its own connection and with the one made ahead (which asks both as soon as it is up).
TEST(PulseCaptureTest, TheListAndTheDefaultFollowTheServersChanges)
{
    const auto ids = [](const PulseAudioInput &input) {
        QStringList out;
        for (const AudioInput::Device &device : input.devices())
            out.append(device.id);
        return out;
    };
    for (const Connecting connecting : {Connecting::byTheInput, Connecting::ahead}) {
        SCOPED_TRACE(connecting == Connecting::ahead ? "connected ahead" : "connected by the input");
        Rig rig(kTwoMicrophones, true, connecting);
        ASSERT_TRUE(rig.started) << rig.server.error().toStdString();
        int changes = 0;
        QObject::connect(rig.input.get(), &AudioInput::devicesChanged, [&] { ++changes; });
        EXPECT_EQ(ids(*rig.input), (QStringList{"mic1", "mic2"}));

        // The default moves to the other microphone, which then goes away.
        const QString first = rig.input->defaultDeviceId();
        ASSERT_TRUE(first == "mic1" || first == "mic2") << first.toStdString();
        const QString other = first == "mic1" ? "mic2" : "mic1";
        ASSERT_TRUE(rig.server.setDefaultSource(other));
        EXPECT_TRUE(pumpUntil([&] { return rig.input->defaultDeviceId() == other; }, 10000));
        ASSERT_TRUE(rig.server.unloadSource(other));
        EXPECT_TRUE(pumpUntil([&] { return ids(*rig.input) == QStringList{first}; }, 10000))
            << ids(*rig.input).join(", ").toStdString();
        EXPECT_TRUE(pumpUntil([&] { return changes > 0; }, 10000)) << "the change is reported";
        EXPECT_EQ(rig.input->defaultDeviceId(), first) << "the server falls back to the microphone left";
    }
}

// A chord's press opens the microphone asking the server for the stream alone: on a crowded machine each answer of the
// server's can come a scheduling turn (up to a tenth of a second) late, and each question before the stream's own
// would add one to what the dictation does not hear. The format of a microphone the input has listed is answered
// while the server stands still.
TEST(PulseCaptureTest, AListedMicrophonesFormatNeedsNoAnswerFromTheServer)
{
    Rig rig({{"mic1", 16000, 1}}, true, Connecting::ahead);
    ASSERT_TRUE(rig.started) << rig.server.error().toStdString();
    const QString microphone = rig.input->defaultDeviceId();
    ASSERT_EQ(microphone, QStringLiteral("mic1"));
    ASSERT_EQ(::kill(pid_t(rig.server.pid()), SIGSTOP), 0);
    const auto goesOn = qScopeGuard([&] { ::kill(pid_t(rig.server.pid()), SIGCONT); });
    QElapsedTimer asked;
    asked.start();
    const AudioInput::Format format = rig.input->format(microphone);
    const qint64 answeredAfter = asked.elapsed();
    ::kill(pid_t(rig.server.pid()), SIGCONT);
    EXPECT_EQ(format.sampleRate, 16000);
    EXPECT_EQ(format.channelCount, 1);
    EXPECT_LT(answeredAfter, 500) << "the format waited " << answeredAfter << " ms for the server";
}

TEST(PulseCaptureTest, WithoutASoundServerThereIsNoInputUntilOneComes)
{
    Rig rig({{"mic1", 16000, 1}}, false);
    EXPECT_TRUE(rig.input->devices().isEmpty());
    EXPECT_TRUE(rig.input->defaultDeviceId().isEmpty());
    EXPECT_EQ(rig.input->format({}).sampleRate, 0);
    expectStartFails(*rig.engine, AudioCaptureError::Kind::engineStartFailed, "麦克风启动失败：没有可用的音频输入设备");

    ASSERT_TRUE(rig.server.start()) << rig.server.error().toStdString();
    QList<QString> uids;
    for (const AudioInputDevice &device : AudioInputDevice::all(*rig.input))
        uids.append(device.uid);
    EXPECT_EQ(uids, QList<QString>{"mic1"}) << "the null output's monitor is no microphone";
    StreamCollector<QByteArray> chunks(rig.engine->start());
    const QByteArray pcm = ramp(4096);
    ASSERT_TRUE(rig.server.write("mic1", pcm));
    ASSERT_TRUE(rig.waitForLevels(1, chunks, "mic1", pcm));
    rig.engine->stop();
    ASSERT_TRUE(chunks.waitForEnd());
    EXPECT_TRUE(arrivedWhole(chunks.items().join(), pcm));
}

// A measurement, not a check: --gtest_also_run_disabled_tests --gtest_filter='*ChunkDelay'. A 48 kHz microphone
// is fed in real time, 10 ms at a time, and the delay from writing each sample to receiving the chunk that holds it
// is printed as percentiles, with the delay of each chunk's last sample (the capture's own share).
TEST(PulseCaptureTest, DISABLED_ChunkDelay)
{
    Rig rig({{"mic", 48000, 1}});
    ASSERT_TRUE(rig.started) << rig.server.error().toStdString();
    constexpr int kBlockFrames = 480;
    constexpr int kBlocks = 1000;
    const QByteArray audio = tone(440, 48000, 1, qsizetype(kBlockFrames) * kBlocks);
    QList<qint64> writtenAt;
    QList<qint64> arrivedAt;
    StreamCollector<QByteArray> chunks(rig.engine->start());
    QElapsedTimer clock;
    clock.start();
    const qsizetype expectedChunks = qsizetype(kBlockFrames) * kBlocks / 3 / 1600 - 1;
    while (arrivedAt.size() < expectedChunks && clock.elapsed() < kBlocks * 10 + 5000) {
        if (writtenAt.size() < kBlocks && clock.nsecsElapsed() >= writtenAt.size() * 10'000'000LL) {
            writtenAt.append(clock.nsecsElapsed());
            ASSERT_TRUE(
                rig.server.write("mic", audio.mid((writtenAt.size() - 1) * kBlockFrames * 2, kBlockFrames * 2)));
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        while (arrivedAt.size() < chunks.items().size())
            arrivedAt.append(clock.nsecsElapsed());
    }
    rig.engine->stop();
    ASSERT_GE(arrivedAt.size(), expectedChunks);
    QList<double> perSample;
    QList<double> perChunk;
    for (qsizetype j = 0; j < expectedChunks; ++j) {
        for (qsizetype s = j * 1600; s < (j + 1) * 1600; ++s)
            perSample.append(double(arrivedAt[j] - writtenAt[std::min<qsizetype>(s * 3 / kBlockFrames, kBlocks - 1)]) /
                             1e6);
        perChunk.append(double(arrivedAt[j] -
                               writtenAt[std::min<qsizetype>(((j + 1) * 1600 - 1) * 3 / kBlockFrames, kBlocks - 1)]) /
                        1e6);
    }
    auto percentile = [](QList<double> values, double p) {
        std::sort(values.begin(), values.end());
        return values[qsizetype(p * double(values.size() - 1))];
    };
    std::printf("sample to its chunk: p50 %.1f ms, p95 %.1f ms; last sample of a chunk: p50 %.1f ms, p95 %.1f ms\n",
                percentile(perSample, 0.5), percentile(perSample, 0.95), percentile(perChunk, 0.5),
                percentile(perChunk, 0.95));
}
