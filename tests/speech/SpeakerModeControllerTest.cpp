/*
 * Drives the speaker mode controller through arming, recording, pausing, resuming, failing and
 * disarming, with fakes for the microphone, alert sound, process activity and clock, but with a
 * real session store and real files. Packets delivered to the fake microphone end up as records in
 * a recording file, which the tests read back and compare. Time moves when a test advances the
 * clock, while file work finishes in the background, so tests pump events until a result shows
 * before they advance or assert. A session must be armed before it records and back in the armed
 * phase before it can be disarmed.
 */
#include "FakeAlertSound.h"
#include "FakeLogind.h"
#include "FakeProcessActivity.h"
#include "FakeRecorderMicrophone.h"
#include "LogCapture.h"
#include "TestClock.h"
#include "TestUtil.h"

#include "audio/RecorderFile.h"
#include "platform/linux/LogindProcessActivity.h"
#include "speech/SpeakerModeController.h"
#include "speech/SpeakerSessionStore.h"
#include "stores/StoreIO.h"

#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Phase = SpeakerMode::Phase;

namespace {

constexpr qint64 kMiB = 1048576;
const QString kNoAudio = QStringLiteral("录音未开始，请长按一次设备语音键");
const QString kLinkLost = QStringLiteral("录音已中断，正在重连…");

// The records of a recording file as "P<length>" and "G<milliseconds>"; "bad header" without the magic.
QStringList recordsOf(const QByteArray &bytes)
{
    if (!bytes.startsWith("QLOP0001"))
        return {QStringLiteral("bad header")};
    QStringList records;
    // Records begin right after the 8-byte magic. Each starts with a little-endian 16-bit value:
    // 0xFFFF marks a gap followed by 32-bit milliseconds, 6 bytes in all, and another value is the
    // length of the packet that follows. A 120-byte packet therefore advances the position by 122.
    qsizetype at = 8;
    while (bytes.size() - at >= 2) {
        const auto *p = reinterpret_cast<const uchar *>(bytes.constData() + at);
        const quint16 length = qFromLittleEndian<quint16>(p);
        if (length == 0xFFFF) {
            records << QStringLiteral("G%1").arg(qFromLittleEndian<quint32>(p + 2));
            at += 6;
        } else {
            records << QStringLiteral("P%1").arg(length);
            at += 2 + length;
        }
    }
    return records;
}

// /dev/full in place of the recording: every write fails with no space left. Closing waits for the gate, so a test
// can look at the controller while a failure is being cleaned up.
class GatedFullDevice final : public QFile {
public:
    explicit GatedFullDevice(QSemaphore &gate)
        : QFile(QStringLiteral("/dev/full"))
        , m_gate(gate)
    {}
    void close() override
    {
        // Takes one permit for each close and blocks while there is none, which holds the
        // controller in its finishing phase.
        m_gate.acquire();
        QFile::close();
    }

private:
    QSemaphore &m_gate;
};

class SpeakerModeControllerTest : public ::testing::Test {
protected:
    void make()
    {
        // The new controller is built before the assignment destroys the old one, and both use the
        // same microphone and store, so tests that call make() repeatedly disarm first. The disk
        // lambda reads the member at the time of the query, so a test may change disk after this.
        speaker = std::make_unique<SpeakerModeController>(
            SpeakerModeController::Device{mic, mic.tap, mic.onRecorderInterruption}, store,
            SpeakerModeController::Services{clock, *activity, alert, [this] { return disk; }, makeFile});
    }
    // Writes fail from the first packet on; the clean-up's close waits for closeGate.
    void failWrites()
    {
        // Takes effect through make(), which hands makeFile to the controller, so call
        // failWrites() first. The opener ignores the path it is given and opens the gated device
        // instead.
        makeFile = [this] {
            return std::make_shared<RecorderFile>([this](const QString &, QString *error) {
                auto device = std::make_unique<GatedFullDevice>(closeGate);
                // Unbuffered, so that the write itself reports the full device instead of a later
                // flush.
                if (!device->open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
                    *error = device->errorString();
                    return std::unique_ptr<QFileDevice>();
                }
                return std::unique_ptr<QFileDevice>(std::move(device));
            });
        };
    }
    // Arms and lets the device start a recording; its file holds the magic when this returns.
    void startRecording(bool byDevice = true)
    {
        // A fatal assertion in a helper leaves just the helper; the calling test goes on.
        ASSERT_EQ(speaker->arm(), std::nullopt);
        speaker->startRecording(byDevice);
        ASSERT_EQ(speaker->phase(), Phase::recording);
        ASSERT_TRUE(pumpUntil([&] { return recording().size() >= 8; }));
        drainEvents();
    }
    QString recordingPath() const
    {
        // The store lists the newest session first, so after a second make() and start this is the
        // latest recording, not the one from an earlier round.
        return store.sessions().isEmpty() ? QString()
                                          : store.audioDirectory() + "/" + store.sessions().first().audioFile;
    }
    QByteArray recording() const { return readFileBytes(recordingPath()); }
    QStringList records() const { return recordsOf(recording()); }
    bool waitForRecords(const QStringList &expected)
    {
        // Reads the whole file again on each attempt and wants an exact match, so an extra or
        // misplaced record fails as well as a missing one.
        return pumpUntil([&] { return records() == expected; });
    }
    void stopAndWait()
    {
        speaker->stopRecording();
        // The phase returns to armed once the file is finished; the flush then lets the store's
        // pending writes reach the disk.
        ASSERT_TRUE(pumpUntil([&] { return speaker->phase() == Phase::armed; }));
        io.flush();
    }

    // The order of these members matters. The store needs io, which needs the folder, queue and
    // clock, and the controller refers to nearly everything above it, so it comes last and is
    // destroyed first.
    QTemporaryDir dir;
    TestClock clock{QDateTime(QDate(2026, 3, 1), QTime(9, 30), Qt::UTC)};
    SerialQueue queue{"test-store-io"};
    StoreIO io{dir.path(), queue, clock};
    SpeakerSessionStore store{io};
    FakeRecorderMicrophone mic;
    FakeProcessActivity fakeActivity;
    ProcessActivity *activity = &fakeActivity;
    FakeAlertSound alert;
    std::optional<qint64> disk = 512 * kMiB;
    // Starts with plenty of permits, so closing is not held up unless a test drains them.
    QSemaphore closeGate{1000};
    std::function<std::shared_ptr<RecorderFile>()> makeFile = [] { return std::make_shared<RecorderFile>(); };
    std::unique_ptr<SpeakerModeController> speaker;
};

} // namespace

TEST_F(SpeakerModeControllerTest, ArmingChecksTheDiskAndTheBattery)
{
    struct Case {
        const char *name;
        std::optional<qint64> disk;
        std::optional<int> battery;
        std::optional<QString> refusal;
    };
    // Both limits are inclusive: 200 MiB and 30 % still pass. Unknown values do not refuse either.
    // The message rounds down to whole MiB, so 150 MiB and 1000 bytes reads as 150 MB.
    const Case cases[] = {
        {"150 MiB free", 150 * kMiB + 1000, 80, QStringLiteral("磁盘空间不足（剩 150 MB），请先清理")},
        {"exactly 200 MiB free", 200 * kMiB, 80, std::nullopt},
        {"free space unknown", std::nullopt, 80, std::nullopt},
        {"battery 29 %", 512 * kMiB, 29, QStringLiteral("设备电量只剩 29%，长时间录音会中途关机，请先充电")},
        {"battery 30 %", 512 * kMiB, 30, std::nullopt},
        {"battery unknown", 512 * kMiB, std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        disk = c.disk;
        mic.battery = c.battery;
        mic.calls.clear();
        make();
        EXPECT_EQ(speaker->arm(), c.refusal) << c.name;
        EXPECT_EQ(speaker->phase(), c.refusal ? Phase::off : Phase::armed) << c.name;
        // A refusal must leave no trace: no command to the device and no activity held.
        EXPECT_EQ(mic.sent(), c.refusal ? QStringList() : QStringList{"send SPK1"}) << c.name;
        EXPECT_EQ(*fakeActivity.held, c.refusal ? 0 : 1) << c.name;
        EXPECT_EQ(speaker->disarm(), std::nullopt) << c.name;
    }

    // Without a device the "SPK1" goes nowhere; the device hears it once it is ready.
    mic.isConnected = false;
    mic.battery.reset();
    mic.calls.clear();
    make();
    EXPECT_EQ(speaker->arm(), std::nullopt);
    EXPECT_TRUE(mic.sent().isEmpty());
    mic.isConnected = true;
    speaker->syncDeviceStreamMode();
    EXPECT_EQ(mic.sent(), QStringList{"send SPK1"});
}

TEST_F(SpeakerModeControllerTest, TheModeHoldsOneActivityUntilItIsSwitchedOff)
{
    make();
    EXPECT_EQ(speaker->disarm(), std::nullopt);
    EXPECT_TRUE(mic.sent().isEmpty()) << "disarming when off sends nothing";
    EXPECT_EQ(speaker->arm(), std::nullopt);
    // Arming again while armed succeeds but neither sends a second command nor takes a second
    // activity.
    EXPECT_EQ(speaker->arm(), std::nullopt);
    EXPECT_EQ(mic.sent(), QStringList{"send SPK1"});
    EXPECT_EQ(fakeActivity.reasons, QStringList{"Quillon 演讲者模式录音中"});
    EXPECT_EQ(*fakeActivity.held, 1);
    EXPECT_EQ(speaker->disarm(), std::nullopt);
    EXPECT_EQ(speaker->phase(), Phase::off);
    EXPECT_EQ(*fakeActivity.held, 0);
    EXPECT_EQ(mic.sent(), (QStringList{"send SPK1", "send SPK0"}));
    // A sync while the mode is off must not switch the device's stream back on.
    speaker->syncDeviceStreamMode();
    EXPECT_EQ(mic.sent().last(), "send SPK0");
}

TEST_F(SpeakerModeControllerTest, ADeviceStartedRecordingIsWrittenAndCompleted)
{
    make();
    startRecording(true);
    ASSERT_EQ(store.sessions().size(), 1);
    EXPECT_EQ(speaker->sessionID(), store.sessions().first().id);
    EXPECT_FALSE(store.sessions().first().endedAt);
    EXPECT_EQ(recording(), "QLOP0001");
    EXPECT_FALSE(mic.sent().contains("send START")) << "the device started it";
    EXPECT_EQ(speaker->exitRefusal(), QStringLiteral("演讲录音尚未结束，请先长按语音键结束录音，再切换模式"));
    // disarm() refuses with the same text as exitRefusal() and leaves the recording running.
    EXPECT_EQ(speaker->disarm(), speaker->exitRefusal());
    EXPECT_EQ(speaker->phase(), Phase::recording);

    mic.deliver(QByteArray(120, 'a'));
    mic.deliver(QByteArray(60, 'b'));
    ASSERT_TRUE(waitForRecords({"P120", "P60"}));
    // Wait for this before moving the clock. The flag is cleared separately from the file write,
    // and with it still set the three seconds below would count as a stall.
    EXPECT_TRUE(pumpUntil([&] { return !speaker->awaitingAudio(); }));
    clock.advance(3s);
    EXPECT_EQ(speaker->phase(), Phase::recording) << "audio came: no stall";
    EXPECT_EQ(speaker->elapsed(), 3);

    // The test clock stands still during stopAndWait(), so the end time can be compared exactly.
    const QDateTime end = clock.now();
    stopAndWait();
    EXPECT_TRUE(mic.calls.contains("finishSpeakerStream")) << "without \"FINISH\"";
    EXPECT_FALSE(mic.tap.isActive());
    EXPECT_FALSE(speaker->holdsRecording());
    EXPECT_EQ(speaker->packetBytes(), 180);
    const SpeakerSession session = store.sessions().first();
    EXPECT_EQ(session.endedAt, end);
    // A frame is 60 bytes and 20 ms long: 120 + 60 bytes are 3 frames, or 0.06 s. The duration
    // comes from the audio, not from the 3 s on the clock.
    EXPECT_DOUBLE_EQ(session.durationSec, 0.06);
    EXPECT_EQ(session.recordingError, std::nullopt);
    clock.advance(5s);
    EXPECT_EQ(speaker->elapsed(), 3) << "the ticker ended with the recording";
}

TEST_F(SpeakerModeControllerTest, NoAudioPausesAfterThreeSecondsUntilTheDeviceStartsAgain)
{
    make();
    startRecording(false);
    // Here the app starts the recording, so the device has to be told with "START"; a start by the
    // device sends none.
    EXPECT_EQ(mic.sent(), (QStringList{"send SPK1", "send START"}));
    EXPECT_TRUE(speaker->awaitingAudio());
    // The limit is reached at exactly 3000 ms: 2900 ms still records, and the next 100 ms pause
    // it.
    clock.advance(2900ms);
    EXPECT_EQ(speaker->phase(), Phase::recording);
    EXPECT_EQ(alert.plays, 0);
    clock.advance(100ms);
    EXPECT_EQ(speaker->phase(), Phase::paused);
    EXPECT_EQ(speaker->stallReason(), kNoAudio);
    EXPECT_FALSE(speaker->linkLost());
    EXPECT_EQ(alert.plays, 1);
    // Three seconds have passed, but the test relies on just two having been counted and compares
    // later values with this one.
    const int elapsedAtStall = speaker->elapsed();
    EXPECT_GE(elapsedAtStall, 2);

    clock.advance(4s);
    EXPECT_EQ(speaker->elapsed(), elapsedAtStall) << "a pause does not count";
    speaker->syncDeviceStreamMode();
    EXPECT_EQ(speaker->phase(), Phase::paused) << "readiness resumes only a lost link";
    EXPECT_EQ(mic.sent().last(), "send SPK1");

    clock.advance(1234ms);
    speaker->resumeRecording(true); // the device's "REC_START" while paused
    EXPECT_EQ(speaker->phase(), Phase::recording);
    // Still the one from the beginning: the device has already started by itself, so resuming must
    // not send another.
    EXPECT_EQ(mic.sent().count("send START"), 1);
    mic.deliver(QByteArray(60, 'a'));
    // The gap runs from the stall to the resume, 4000 + 1234 = 5234 ms, and is written ahead of
    // the first packet after it. The 3 s of waiting before the stall are not part of it.
    ASSERT_TRUE(waitForRecords({"G5234", "P60"}));
    EXPECT_TRUE(pumpUntil([&] { return !speaker->stallReason(); })) << "the first audio clears the stall";
    EXPECT_EQ(speaker->gapCount(), 1);
    EXPECT_DOUBLE_EQ(speaker->gapSec(), 5.234);
    clock.advance(2s);
    EXPECT_EQ(speaker->elapsed(), elapsedAtStall + 2);
}

TEST_F(SpeakerModeControllerTest, ALostLinkResumesOnReadinessWithAGapOnlyBeyond200ms)
{
    struct Case {
        std::chrono::milliseconds pause;
        QStringList records;
        qint64 gapCount;
        double gapSec;
    };
    // A pause of 2345 ms leaves a gap record and is counted; one of 150 ms leaves no trace in the
    // file or the session.
    const Case cases[] = {
        {2345ms, {"P120", "G2345", "P60"}, 1, 2.345},
        {150ms, {"P120", "P60"}, 0, 0},
    };
    for (const Case &c : cases) {
        make();
        startRecording(true);
        mic.deliver(QByteArray(120, 'a'));
        ASSERT_TRUE(waitForRecords({"P120"}));
        ASSERT_TRUE(pumpUntil([&] { return !speaker->awaitingAudio(); }));
        // Drops the commands of the first start, so that the list checked below holds just those
        // of the resume.
        mic.calls.clear();
        mic.loseLink();
        EXPECT_EQ(speaker->phase(), Phase::paused);
        EXPECT_TRUE(speaker->linkLost());
        EXPECT_EQ(speaker->stallReason(), kLinkLost);
        clock.advance(c.pause);
        // Stands for the device reporting ready again. After a lost link this resumes the
        // recording, and the device gets both the mode and the start command anew.
        speaker->syncDeviceStreamMode();
        EXPECT_EQ(mic.sent(), (QStringList{"send SPK1", "send START"}));
        EXPECT_EQ(speaker->phase(), Phase::recording);
        mic.deliver(QByteArray(60, 'b'));
        ASSERT_TRUE(waitForRecords(c.records)) << records().join(' ').toStdString();
        EXPECT_TRUE(pumpUntil([&] { return !speaker->linkLost(); })) << "the first audio clears the lost link";
        stopAndWait();
        const SpeakerSession session = store.sessions().first();
        EXPECT_EQ(session.gapCount, c.gapCount);
        EXPECT_DOUBLE_EQ(session.gapSec, c.gapSec);
        // The gap adds nothing to the duration: 180 bytes are 0.06 s in both cases.
        EXPECT_DOUBLE_EQ(session.durationSec, 0.06);
        ASSERT_EQ(speaker->disarm(), std::nullopt);
    }
}

TEST_F(SpeakerModeControllerTest, StoppingWhilePausedCountsWholeFramesAndKeepsTheStall)
{
    // 120 bytes are exactly 2 frames and 150 bytes are 2.5; the half frame is dropped, so both
    // last 0.04 s.
    for (const int bytes : {120, 150}) {
        make();
        startRecording(true);
        mic.deliver(QByteArray(bytes, 'a'));
        ASSERT_TRUE(waitForRecords({QStringLiteral("P%1").arg(bytes)}));
        ASSERT_TRUE(pumpUntil([&] { return !speaker->awaitingAudio(); }));
        mic.loseLink();
        clock.advance(10s);
        stopAndWait();
        const SpeakerSession session = store.sessions().first();
        EXPECT_DOUBLE_EQ(session.durationSec, 0.04) << bytes;
        EXPECT_EQ(session.gapCount, 0) << "the pause never resumed";
        EXPECT_TRUE(speaker->linkLost()) << "a normal end leaves the stall as it was";
        EXPECT_EQ(speaker->stallReason(), kLinkLost);
        // The clock moved just while the recording was paused, so nothing was counted.
        EXPECT_EQ(speaker->elapsed(), 0);
        // Disarming is what clears the stall that the normal end left in place.
        ASSERT_EQ(speaker->disarm(), std::nullopt);
        EXPECT_FALSE(speaker->linkLost());
        EXPECT_EQ(speaker->stallReason(), std::nullopt);
    }
}

TEST_F(SpeakerModeControllerTest, AWriteFailureStopsTheRecordingAndTheDevice)
{
    // The message ends in the system's own text for a full device, so it is built here instead of
    // spelled out.
    const QString saveFailed = QStringLiteral("录音保存失败，已停止录音：") + QString::fromLocal8Bit(strerror(ENOSPC));
    for (const bool delivering : {false, true}) {
        failWrites();
        // Takes all permits, so that the clean-up blocks in close() and the finishing phase can be
        // examined.
        closeGate.acquire(closeGate.available());
        make();
        int interruptions = 0;
        mic.onInterruption = [&] { ++interruptions; };
        startRecording(true);
        mic.isDelivering = delivering;
        mic.calls.clear();
        LogCapture log;
        mic.deliver(QByteArray(120, 'a'));
        ASSERT_TRUE(pumpUntil([&] { return speaker->phase() == Phase::finishing; }));

        // The clean-up still runs: nothing starts and the mode stays.
        EXPECT_EQ(speaker->stallReason(), saveFailed);
        EXPECT_FALSE(mic.tap.isActive());
        // While the microphone is delivering, the controller just stops the audio and reports an
        // interruption. Otherwise it also stops the stream and tells the device to stop.
        EXPECT_EQ(mic.calls,
                  delivering ? QStringList{"stopAudio"} : (QStringList{"stopAudio", "stopStream", "send STOP"}));
        EXPECT_EQ(interruptions, delivering ? 1 : 0);
        EXPECT_EQ(alert.plays, 1);
        EXPECT_TRUE(speaker->failureCleanupID());
        const qsizetype sessions = store.sessions().size();
        speaker->startRecording(true);
        EXPECT_EQ(store.sessions().size(), sessions) << "no recording starts during the clean-up";
        EXPECT_EQ(speaker->phase(), Phase::finishing);
        EXPECT_EQ(speaker->disarm(), QStringLiteral("正在保存演讲录音，请保存完成后再切换模式"));

        // Lets the blocked close go through; the next round drains the gate again.
        closeGate.release(1000);
        ASSERT_TRUE(pumpUntil([&] { return speaker->phase() == Phase::armed; }));
        EXPECT_FALSE(speaker->failureCleanupID());
        EXPECT_EQ(speaker->stallReason(), saveFailed) << "the message stays until the next start";
        const SpeakerSession session = store.sessions().first();
        EXPECT_EQ(session.recordingError, saveFailed);
        EXPECT_TRUE(session.endedAt);
        // The failed packet must not count towards the duration.
        EXPECT_EQ(session.durationSec, 0);
        EXPECT_TRUE(log.contains("[Speaker] " + saveFailed));
        EXPECT_EQ(recording(), "QLOP0001");
        EXPECT_EQ(speaker->disarm(), std::nullopt);
        // The fake sound lives through both rounds, so its count is reset for the next one.
        alert.plays = 0;
    }
}

TEST_F(SpeakerModeControllerTest, ARecordingFileThatCannotBeMadeEndsTheSession)
{
    // A plain file at the folder's path makes creating the folder fail, and with it the recording
    // file.
    writeFileBytes(store.audioDirectory(), "a file where the folder belongs");
    make();
    ASSERT_EQ(speaker->arm(), std::nullopt);
    speaker->startRecording(true);
    ASSERT_TRUE(pumpUntil([&] { return speaker->phase() == Phase::armed; }));
    ASSERT_TRUE(speaker->stallReason());
    EXPECT_TRUE(speaker->stallReason()->startsWith("录音文件创建失败："));
    // The session is created before its file, so it stays in the list and carries the same message
    // that the controller shows.
    EXPECT_EQ(store.sessions().first().recordingError, speaker->stallReason());
    EXPECT_EQ(alert.plays, 1);
}

TEST_F(SpeakerModeControllerTest, AStartDuringAFirmwareUpdateWritesNothingAndPauses)
{
    mic.updating = true;
    make();
    startRecording(true);
    clock.advance(2999ms);
    EXPECT_EQ(speaker->phase(), Phase::recording);
    clock.advance(1ms);
    EXPECT_EQ(speaker->phase(), Phase::paused);
    EXPECT_EQ(speaker->stallReason(), kNoAudio);
    // Just the 8-byte magic is in the file: no packet and no gap record.
    EXPECT_EQ(recording().size(), 8);
}

TEST_F(SpeakerModeControllerTest, AResumeWaitsForTheEarlierStreamSoRecordsStayInOrder)
{
    make();
    startRecording(true);
    QStringList expected;
    for (int i = 1; i <= 40; ++i) {
        // Each packet has its own length, so the record list shows any change of order.
        mic.deliver(QByteArray(i, 'a'));
        expected << QStringLiteral("P%1").arg(i);
    }
    // The link drops and comes back before the first stream's packets are all written.
    mic.loseLink();
    clock.advance(500ms);
    speaker->syncDeviceStreamMode();
    for (int i = 41; i <= 50; ++i) {
        mic.deliver(QByteArray(i, 'b'));
        expected << QStringLiteral("P%1").arg(i);
    }
    // The gap belongs between the 40 packets before the loss and the 10 after it. At 500 ms it is
    // long enough to be recorded.
    expected.insert(40, "G500");
    ASSERT_TRUE(waitForRecords(expected)) << records().join(' ').toStdString();
    stopAndWait();
    // Packets of 1 to 50 bytes add up to 1275.
    EXPECT_EQ(speaker->packetBytes(), 50 * 51 / 2);
}

TEST_F(SpeakerModeControllerTest, ClosesSessionsAnEarlierRunLeftOpen)
{
    const auto [open, path] = store.create();
    make();
    ASSERT_EQ(store.sessions().size(), 1);
    // Constructing the controller is enough to close the session. It has no recording and a stored
    // duration of 0, so it ends at the moment it started.
    EXPECT_EQ(store.sessions().first().endedAt, open.startedAt);
}

TEST(SpeakerActivityTest, TheLoginManagerHoldsOneInhibitorWhileTheModeIsOn)
{
    FakeLogind logind;
    ASSERT_TRUE(logind.start());
    LogindProcessActivity activity(logind.clientConnection("speaker-activity-test"),
                                   logind.clientConnection("speaker-activity-test"));
    QTemporaryDir dir;
    TestClock clock;
    SerialQueue queue("test-store-io");
    StoreIO io(dir.path(), queue, clock);
    SpeakerSessionStore store(io);
    FakeRecorderMicrophone mic;
    FakeAlertSound alert;
    SpeakerModeController speaker({mic, mic.tap, mic.onRecorderInterruption}, store,
                                  {clock, activity, alert, [] { return std::optional<qint64>(); }});
    ASSERT_EQ(speaker.arm(), std::nullopt);
    ASSERT_EQ(speaker.arm(), std::nullopt);
    ASSERT_TRUE(pumpUntil([&] { return !logind.inhibitCalls().isEmpty(); }));
    // Gives a second, unwanted request time to arrive before the calls are counted.
    drainEvents();
    ASSERT_EQ(logind.inhibitCalls().size(), 1);
    EXPECT_EQ(logind.inhibitCalls().first(), (QStringList{"idle", "Quillon", "Quillon 演讲者模式录音中", "block"}));
    EXPECT_FALSE(logind.inhibitorReleased(0));
    ASSERT_EQ(speaker.disarm(), std::nullopt);
    // logind keeps the lock while its file descriptor is open, so disarming has to let go of it.
    EXPECT_TRUE(pumpUntil([&] { return logind.inhibitorReleased(0); }));

    // Without a login manager the mode still goes on; the failure is logged once.
    LogCapture log;
    LogindProcessActivity noBus(QDBusConnection(QStringLiteral("no-such-connection")),
                                QDBusConnection(QStringLiteral("no-such-connection")));
    SpeakerModeController alone({mic, mic.tap, mic.onRecorderInterruption}, store,
                                {clock, noBus, alert, [] { return std::optional<qint64>(); }});
    // Two rounds, because the second failure must not log again.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(alone.arm(), std::nullopt);
        EXPECT_EQ(alone.phase(), Phase::armed);
        EXPECT_EQ(alone.disarm(), std::nullopt);
    }
    EXPECT_EQ(log.lines().filter("[Speaker] 无法阻止系统空闲休眠").size(), 1);
}

TEST(SpeakerDiskTest, AFolderNotMadeYetCountsItsNearestParent)
{
    QTemporaryDir dir;
    // None of the three folders exists, so the answer has to come from the temporary folder above
    // them.
    const auto available = SpeakerModeController::availableBytesAt(dir.filePath("not/yet/made"));
    ASSERT_TRUE(available);
    EXPECT_GT(*available, 0);
}
