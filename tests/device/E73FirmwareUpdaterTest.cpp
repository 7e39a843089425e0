/*
 * Drives an E73 firmware update from the chosen package to the version confirmed by the returning
 * device, and then the online search for newer packages. The usual path is make, connectMic,
 * choose, enterBootloader and comeBack, with simulated devices answering in place of hardware.
 * Consequences arrive through the event loop, so a step is followed by settleEvents before its
 * result is checked, and time limits expire when the test clock is advanced. The identifier stored
 * for recovery links the phases: it is written before the device restarts, survives failures and
 * goes away after a confirmed update. The online tests extend the same fixture with a local HTTPS
 * server.
 */
#include "device/E73FirmwareUpdater.h"
#include "FakeBleCentral.h"
#include "FakeHttpServer.h"
#include "FirmwarePackageGenerator.h"
#include "LogCapture.h"
#include "SimulatedDfuBootloader.h"
#include "TestCertificate.h"
#include "TestClock.h"
#include "TestUtil.h"
#include "device/BLEMicManager.h"
#include "device/E73OTAError.h"
#include "support/Json.h"
#include "support/Settings.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The board text and the simulated bootloader both carry this identifier, which is how the updater
// recognises the restarted device as the one it left.
const QString kDeviceID = QStringLiteral("A1B2C3D4E5F60718");

// Builds the five-field text that E73DeviceInfo parses: "1.0.9" gives
// "E73|e73-v3|1.0.9|1|A1B2C3D4E5F60718". Passing false for ota puts 0 in the fourth field, which
// stands for a board without the bootloader.
QByteArray boardInfo(const QString &version, bool ota = true, const QString &id = kDeviceID)
{
    return QStringLiteral("E73|e73-v3|%1|%2|%3").arg(version, ota ? u"1" : u"0", id).toUtf8();
}

// The manager owns the updater, so the updater pointer is good only until the next make. Signal
// connections to the old updater end with it as well.
class E73FirmwareUpdaterTest : public ::testing::Test {
protected:
    // Sets up a device that meets the conditions for an update: 80% battery, a bootloader, an
    // older version and an immediate "OTA_READY". A test then spoils the one value it is about.
    void SetUp() override
    {
        mic.localName = QStringLiteral("Quillon Mic");
        mic.values.insert(BLEMicManager::batteryUuid(), QByteArray(1, char(80)));
        mic.values.insert(BLEMicManager::boardInfoUuid(), boardInfo(QStringLiteral("1.0.9")));
        mic.values.insert(BLEMicManager::otaUuid(), QByteArray("OTA_READY"));
        settings.setValue(QStringLiteral("ble.deviceKey"), mic.deviceKey);
        // The platform holds pointers, so a test with devices of its own replaces this list before
        // it connects.
        platform.microphones << &mic << &boot.peer;
    }

    void make()
    {
        // The old manager goes first and the list of centrals is emptied before the new manager is
        // built, so that the first entry is the new manager's link and not one left from an
        // earlier round.
        manager.reset();
        platform.centrals.clear();
        manager = std::make_unique<BLEMicManager>(settings, clock, platform);
        // The connection made in connectMic already counts, so tests set the counter to zero
        // before the step they want to observe.
        manager->onDeviceReady = [this] { ++readyCount; };
        settleEvents();
        updater = &manager->firmwareUpdater();
    }
    FakeBleCentral &linkCentral() { return *platform.centrals.first(); }
    // The updater's search for the bootloader creates a second central. Null therefore means that
    // no search has begun, and the tests use it in that sense.
    FakeBleCentral *scanner() { return platform.centrals.size() > 1 ? platform.centrals.last() : nullptr; }
    void advance(std::chrono::milliseconds d)
    {
        clock.advance(d);
        settleEvents();
    }
    void connectMic()
    {
        // The order matters: the advertisement has to be processed before connectDiscovered can
        // refer to the device by its identifier.
        manager->startScan();
        linkCentral().advertise(mic);
        settleEvents();
        manager->connectDiscovered(mic.id);
        settleEvents();
        linkCentral().known.insert(mic.id);
    }
    // Connected with a package chosen: the usual start of an update.
    void ready(const QString &packageVersion = QStringLiteral("1.0.24"))
    {
        make();
        connectMic();
        // A fatal assertion in a helper leaves just the helper, so the calling test still runs on
        // after a failure here.
        ASSERT_TRUE(manager->e73Info());
        choose(FirmwarePackageGenerator::packageOfVersion(packageVersion, 20'000));
    }
    void choose(const E73FirmwarePackage &package)
    {
        // The package takes the user's way in, as a file read by the updater, so its checks run
        // too. The one file name is reused, and a later choice overwrites the earlier file.
        const QString path = dir.filePath(QStringLiteral("chosen.qle73"));
        writeFileBytes(path, Json::encode(FirmwarePackageGenerator::toJson(package)));
        updater->chooseLocalPackage(path);
        ASSERT_TRUE(updater->package()) << updater->message().toStdString();
    }
    // The device accepts, restarts into its bootloader and is found.
    void enterBootloader(SimulatedDfuBootloader &bootloader)
    {
        // If the bootloader answers everything, the last settleEvents carries the whole transfer
        // through and the caller finds the updater verifying. A bootloader told to fall silent
        // leaves it transferring instead.
        updater->start();
        settleEvents();
        ASSERT_TRUE(updater->busy()) << updater->message().toStdString();
        // The microphone does not drop the link by itself, so the restart is played by hand once
        // the request has been answered.
        linkCentral().dropConnection(mic);
        settleEvents();
        ASSERT_NE(scanner(), nullptr);
        scanner()->advertise(bootloader.peer);
        settleEvents();
    }
    // The device comes back with its application and reports its version.
    void comeBack(const QString &version)
    {
        // The new text has to be in place before the advertisement, because the manager reconnects
        // on its own and reads the value during settleEvents.
        mic.values.insert(BLEMicManager::boardInfoUuid(), boardInfo(version));
        linkCentral().advertise(mic);
        settleEvents();
    }

    // Members are destroyed in reverse order, so the manager goes before the platform, the clock
    // and the settings it was given by reference, and the folder outlasts the settings file in it.
    QTemporaryDir dir;
    Settings settings{dir.filePath(QStringLiteral("settings.json"))};
    TestClock clock;
    SimulatedMicrophone mic;
    SimulatedDfuBootloader boot{kDeviceID};
    FakeBlePlatform platform;
    std::unique_ptr<BLEMicManager> manager;
    E73FirmwareUpdater *updater = nullptr;
    int readyCount = 0;
    LogCapture log;
};

TEST_F(E73FirmwareUpdaterTest, StartRefusesWithItsReason)
{
    // prepare changes what the device offers before it connects, while after acts on the connected
    // manager once a package is chosen. An empty after means that there is nothing to do at that
    // point.
    struct Row {
        const char *name;
        std::function<void(SimulatedMicrophone &)> prepare;
        std::function<void(BLEMicManager &)> after;
        const char *message;
    };
    // Keeps the opened stream referenced after the lambda returns, so that it still exists when
    // start is called.
    AsyncStream<QByteArray>::Ptr speakerStream;
    const Row rows[] = {
        {"no bootloader",
         [](auto &m) { m.values.insert(BLEMicManager::boardInfoUuid(), boardInfo("1.0.9", false)); },
         {},
         "设备需要先通过 USB/SWD 安装 E73 OTA 引导程序"},
        {"battery 29",
         [](auto &m) { m.values.insert(BLEMicManager::batteryUuid(), QByteArray(1, char(29))); },
         {},
         "请将设备充电至 30% 以上再升级"},
        {"battery unknown",
         [](auto &m) { m.values.remove(BLEMicManager::batteryUuid()); },
         {},
         "请将设备充电至 30% 以上再升级"},
        {"dictation audio", [](auto &) {}, [&](auto &b) { speakerStream = b.startAudio(); },
         "请先结束录音或退出演讲者模式"},
        {"speaker recording", [](auto &) {}, [&](auto &b) { speakerStream = b.recorderTap().start(); },
         "请先结束录音或退出演讲者模式"},
        {"no update characteristic",
         [](auto &m) { m.characteristics.removeAll(BLEMicManager::otaUuid()); },
         {},
         "请先连接支持 OTA 的 E73"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // A new microphone for each row keeps one row's spoiled values and characteristics out of
        // the next. It takes over the device key so that it still matches the one in the settings.
        SimulatedMicrophone fresh;
        fresh.values = mic.values;
        fresh.deviceKey = mic.deviceKey;
        row.prepare(fresh);
        platform.microphones = {&fresh};
        make();
        manager->startScan();
        linkCentral().advertise(fresh);
        settleEvents();
        manager->connectDiscovered(fresh.id);
        settleEvents();
        choose(FirmwarePackageGenerator::packageOfVersion(QStringLiteral("1.0.24")));
        if (row.after)
            row.after(*manager);
        updater->start();
        settleEvents();
        EXPECT_EQ(updater->message(), QString::fromUtf8(row.message));
        EXPECT_FALSE(updater->busy());
        EXPECT_FALSE(manager->firmwareUpdating());
        // A refusal has to come before the request is written, since a device that accepts it goes
        // on to restart.
        EXPECT_FALSE(fresh.writes.contains(QStringLiteral("0008 OTA")));
    }

    // Without a device and without a remembered one there is nothing to update.
    platform.microphones.clear();
    make();
    choose(FirmwarePackageGenerator::packageOfVersion(QStringLiteral("1.0.24")));
    updater->start();
    EXPECT_EQ(updater->message(), "请先连接 E73 设备");
    EXPECT_FALSE(updater->busy());
}

TEST_F(E73FirmwareUpdaterTest, WaitRepliesAreReadAgainThenTheBootloaderIsSought)
{
    ready();
    // The device answers "OTA_WAIT" at 0 ms and again at 100 ms. The value then becomes
    // "OTA_READY", which the third read at 200 ms picks up: at 199 ms there is still no scanner,
    // and one millisecond later there are three reads and a search.
    mic.values.insert(BLEMicManager::otaUuid(), QByteArray("OTA_WAIT"));
    updater->start();
    settleEvents();
    EXPECT_EQ(updater->message(), "正在进入升级模式…");
    // The identifier is stored while the device is still waiting. If it were stored after the
    // restart, an interruption in between would leave a device in its bootloader with no record of
    // which one to look for.
    EXPECT_EQ(settings.stringValue(E73FirmwareUpdater::kRecoveryKey), kDeviceID);
    EXPECT_TRUE(manager->firmwareUpdating());
    EXPECT_TRUE(mic.writes.contains(QStringLiteral("0008 OTA")));
    advance(100ms);
    mic.values.insert(BLEMicManager::otaUuid(), QByteArray("OTA_READY"));
    EXPECT_EQ(scanner(), nullptr);
    advance(99ms);
    EXPECT_EQ(scanner(), nullptr) << "re-read 100 ms after the second wait";
    advance(1ms);
    EXPECT_EQ(linkCentral().operations.count(QStringLiteral("read 0008")), 3);
    ASSERT_NE(scanner(), nullptr);
    EXPECT_EQ(updater->message(), "正在连接 E73 升级模式…");
    EXPECT_TRUE(scanner()->isScanning());
    advance(1s);
    EXPECT_EQ(linkCentral().operations.count(QStringLiteral("read 0008")), 3) << "no reading after the decision";

    // The device restarts: a late "OTA_READY" or the link's end starts no second search.
    linkCentral().dropConnection(mic);
    settleEvents();
    // The reply is handed in directly because the link it would have come over is already gone.
    updater->handleOTAReply(QStringLiteral("OTA_READY"));
    settleEvents();
    // The two are the link and the one scanner, and a repeated search would add a third.
    EXPECT_EQ(platform.centrals.size(), 2);
}

TEST_F(E73FirmwareUpdaterTest, AnUnreadablePackageOrAnUnusableScannerIsReported)
{
    ready();
    const QString empty = dir.filePath(QStringLiteral("empty.qle73"));
    writeFileBytes(empty, {});
    updater->chooseLocalPackage(empty);
    EXPECT_EQ(updater->message(), "固件包大小不合法");
    EXPECT_FALSE(updater->package());
    // The rejected file leaves no package, so start has nothing to send and must not become busy.
    updater->start();
    EXPECT_FALSE(updater->busy());

    choose(FirmwarePackageGenerator::packageOfVersion(QStringLiteral("1.0.24")));
    updater->start();
    settleEvents();
    ASSERT_NE(scanner(), nullptr);
    // The scanner alone loses its power state here, so the updater has to watch that central as
    // well as the link. The failure must also release the manager from its updating state.
    scanner()->setState(BleCentralState::poweredOff);
    settleEvents();
    EXPECT_EQ(updater->message(), "蓝牙不可用，请开启蓝牙后重试");
    EXPECT_FALSE(updater->busy());
    EXPECT_FALSE(manager->firmwareUpdating());
}

TEST_F(E73FirmwareUpdaterTest, RefusingRepliesEndTheUpdate)
{
    struct Row {
        const char *reply;
        const char *message;
    };
    // A reply that the updater does not know is quoted in the message, as "LATER" shows. The empty
    // row does not stand for an empty reply but for a write that fails, which line by line is
    // reported as OTA_WRITE_FAILED.
    const Row rows[] = {{"OTA_BUSY", "设备正在录音，请结束录音后重试"},
                        {"OTA_BATTERY", "设备电量不足或无法读取，请充电后重试"},
                        {"OTA_AUTH", "设备验证失效，请重新连接"},
                        {"OTA_UNSUPPORTED", "设备尚未安装 E73 OTA 引导程序"},
                        {"LATER", "设备拒绝升级：LATER"},
                        {"", "设备拒绝升级：OTA_WRITE_FAILED"}};
    // One connection serves all the rows, so the test also shows that a refused update can be
    // started again without reconnecting.
    ready();
    for (const auto &row : rows) {
        SCOPED_TRACE(row.reply);
        mic.values.insert(BLEMicManager::otaUuid(), QByteArray(row.reply));
        // The expression is true for the empty string alone, whose first character is the
        // terminating zero.
        mic.failOtaWrite = !*row.reply;
        readyCount = 0;
        updater->start();
        settleEvents();
        EXPECT_EQ(updater->message(), QString::fromUtf8(row.message));
        EXPECT_FALSE(updater->busy());
        EXPECT_FALSE(manager->firmwareUpdating());
        EXPECT_EQ(readyCount, 1) << "the link is handed back";
        EXPECT_EQ(scanner(), nullptr);
    }
}

TEST_F(E73FirmwareUpdaterTest, EachPhaseHasItsTimeLimit)
{
    ready();
    mic.values.insert(BLEMicManager::otaUuid(), QByteArray("OTA_WAIT"));
    updater->start();
    // 14.9 s and another 0.1 s make up the 15 s allowed for entering the bootloader. Replies of
    // "OTA_WAIT" all the while must not extend that limit.
    advance(14'900ms);
    EXPECT_TRUE(updater->busy());
    advance(100ms);
    EXPECT_EQ(updater->message(), "设备未进入升级模式，请检查设备电量和录音状态");
    EXPECT_FALSE(manager->firmwareUpdating());

    // A bootloader of another device is not this one.
    mic.values.insert(BLEMicManager::otaUuid(), QByteArray("OTA_READY"));
    SimulatedDfuBootloader other(QStringLiteral("FFFFFFFFFFFFFFFF"));
    platform.microphones << &other.peer;
    // Starting again on the same connection shows that the expired attempt left nothing behind
    // that blocks a new one.
    updater->start();
    settleEvents();
    ASSERT_NE(scanner(), nullptr);
    scanner()->advertise(other.peer);
    settleEvents();
    EXPECT_FALSE(updater->transferring());
    // The search has its own limit of 45 s, and seeing a foreign bootloader does not end it early.
    advance(45s);
    EXPECT_EQ(updater->message(), "未找到这台 E73 的升级广播。请按住语音键和星芒键上电，再点重试");
    EXPECT_FALSE(updater->busy());
    // Nothing may be written to the foreign bootloader, not even to ask who it is, since that
    // could begin an update on the wrong device.
    EXPECT_TRUE(other.controlWrites.isEmpty());
}

TEST_F(E73FirmwareUpdaterTest, TransferLimitsCountFromTheStartTheLastProgressAndTheValidation)
{
    struct Row {
        const char *name;
        std::function<void(SimulatedDfuBootloader &)> spoil;
        const char *message;
    };
    // The first bootloader falls silent with the first image byte, so no progress is ever
    // reported. The second does so after 3 * 8 * 244 = 5,856 bytes, three receipt intervals of
    // eight packets, so there is progress to count from. The third takes the whole image but never
    // answers the validation.
    const Row rows[] = {
        {"no progress", [](auto &b) { b.silentAfterImageBytes = 1; }, "固件传输超时，请靠近设备后重试"},
        {"stalled", [](auto &b) { b.silentAfterImageBytes = 3 * 8 * 244; }, "固件传输停滞，请靠近设备后重试"},
        {"validation", [](auto &b) { b.answersValidation = false; }, "设备校验固件超时，请重新连接检查或恢复升级"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        SimulatedDfuBootloader fresh(kDeviceID);
        row.spoil(fresh);
        // The fixture's own bootloader is left out because it carries the same identifier as the
        // new one.
        platform.microphones = {&mic, &fresh.peer};
        ready();
        enterBootloader(fresh);
        ASSERT_TRUE(updater->transferring());
        // The test clock stands still during the transfer, so the start, the last progress and the
        // validation share one moment. All three limits therefore end at 89 + 1 = 90 s, and the
        // message alone tells which of them expired.
        advance(89s);
        EXPECT_TRUE(updater->busy());
        advance(1s);
        EXPECT_EQ(updater->message(), QString::fromUtf8(row.message));
        EXPECT_FALSE(updater->busy());
        EXPECT_FALSE(manager->firmwareUpdating());
        EXPECT_EQ(updater->recoveryID(), kDeviceID) << "kept for a recovery";
        EXPECT_TRUE(fresh.peer.notifying.contains(LegacyDfu::controlPointUuid()));
    }
}

TEST_F(E73FirmwareUpdaterTest, AFullUpdateIsConfirmedByTheReturningDevice)
{
    // interval is the number of packets between two receipts and packet the size of an image
    // packet in bytes. The compatibility mode lowers both, from 8 and 244 to 4 and 20.
    struct Row {
        bool compatibility;
        int interval;
        int packet;
    };
    for (const auto &row : {Row{false, 8, 244}, Row{true, 4, 20}}) {
        SCOPED_TRACE(row.compatibility);
        SimulatedDfuBootloader fresh(kDeviceID);
        platform.microphones = {&mic, &fresh.peer};
        // The first round leaves the microphone reporting 1.0.24, so the old version has to be
        // restored before the second.
        mic.values.insert(BLEMicManager::boardInfoUuid(), boardInfo(QStringLiteral("1.0.9")));
        ready(QStringLiteral("1.0.24"));
        // This has to come after ready, which builds a new updater, and before enterBootloader, in
        // which the whole transfer takes place.
        updater->setCompatibilityMode(row.compatibility);
        QList<double> progress;
        QObject::connect(updater, &E73FirmwareUpdater::progressChanged, [&] { progress << updater->progress(); });
        readyCount = 0;
        enterBootloader(fresh);

        EXPECT_EQ(fresh.image, updater->package()->application);
        EXPECT_EQ(fresh.initPacket, updater->package()->initPacket);
        EXPECT_EQ(fresh.receiptInterval, row.interval);
        // The first packet is checked because the last may be shorter: 20,000 bytes make 81
        // packets of 244, or 19,764 bytes, with 236 left over.
        EXPECT_EQ(fresh.imagePacketSizes.first(), row.packet);
        EXPECT_TRUE(fresh.activated);
        EXPECT_TRUE(updater->verifying());
        EXPECT_EQ(updater->message(), "固件已传输，请长按电源键约2秒开机，随后自动核对版本…");
        // Equal neighbours pass as sorted, so progress may repeat a value but must not go back.
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
        // The transfer stops short of 1.0, and the remainder is granted when the returning device
        // reports the new version.
        EXPECT_EQ(updater->progress(), 0.95);
        EXPECT_TRUE(log.text().contains(QStringLiteral("[E73DFU] ")));
        EXPECT_TRUE(manager->otaReconnecting());

        comeBack(QStringLiteral("1.0.24"));
        EXPECT_EQ(updater->message(), "升级完成，当前版本 1.0.24");
        EXPECT_FALSE(updater->busy());
        EXPECT_EQ(updater->progress(), 1.0);
        // The confirmed version is what clears the stored identifier. The failing paths in the
        // other tests keep it.
        EXPECT_FALSE(updater->recoveryID());
        EXPECT_FALSE(settings.contains(E73FirmwareUpdater::kRecoveryKey));
        EXPECT_FALSE(manager->firmwareUpdating());
        EXPECT_TRUE(manager->connected());
        EXPECT_EQ(readyCount, 1) << "the device gets its settings again";
    }
}

TEST_F(E73FirmwareUpdaterTest, TheReturningDeviceMustReportTheNewVersion)
{
    struct Row {
        const char *package;
        std::chrono::seconds limit;
        const char *waiting;
        const char *expired;
    };
    // Packages 1.0.24 and 1.0.100 wait 120 s and ask for the power key, while 1.0.9 waits 60 s for
    // a device that returns by itself. The middle row calls for a comparison by number, since
    // "1.0.100" sorts before both "1.0.24" and "1.0.9" as text.
    const Row rows[] = {
        {"1.0.24", 120s, "固件已传输，请长按电源键约2秒开机，随后自动核对版本…",
         "固件已传输，但未能确认设备版本。请长按电源键约2秒开机后重新连接检查，或重试升级"},
        {"1.0.100", 120s, "固件已传输，请长按电源键约2秒开机，随后自动核对版本…",
         "固件已传输，但未能确认设备版本。请长按电源键约2秒开机后重新连接检查，或重试升级"},
        {"1.0.9", 60s, "固件已传输，正在重连并核对版本…", "固件已传输，但未能确认设备版本。请重新连接检查，或重试升级"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.package);
        SimulatedDfuBootloader fresh(kDeviceID);
        platform.microphones = {&mic, &fresh.peer};
        // The device starts at 1.0.8, below all three packages, so its old version cannot pass for
        // the new one.
        mic.values.insert(BLEMicManager::boardInfoUuid(), boardInfo(QStringLiteral("1.0.8")));
        ready(QString::fromUtf8(row.package));
        enterBootloader(fresh);
        EXPECT_EQ(updater->message(), QString::fromUtf8(row.waiting));
        // The version is the expected one and only the identifier differs, so a check of the
        // version alone would wrongly finish the update here.
        updater->confirmInstalledVersion(*E73DeviceInfo::parse(boardInfo(row.package, true, "0000000000000001")));
        EXPECT_TRUE(updater->busy()) << "another device's record is not this one";
        // Stopping one second short and then adding that second fixes the limit from both sides:
        // still busy at 119 s or 59 s, and expired at 120 s or 60 s.
        advance(row.limit - 1s);
        EXPECT_TRUE(updater->busy());
        advance(1s);
        EXPECT_EQ(updater->message(), QString::fromUtf8(row.expired));
    }

    // The device came back unchanged.
    SimulatedDfuBootloader again(kDeviceID);
    platform.microphones = {&mic, &again.peer};
    mic.values.insert(BLEMicManager::boardInfoUuid(), boardInfo(QStringLiteral("1.0.9")));
    ready();
    enterBootloader(again);
    // The right device with the wrong version ends the wait at once, with a message of its own,
    // instead of running into the time limit.
    comeBack(QStringLiteral("1.0.9"));
    EXPECT_EQ(updater->message(), "设备已重连，但固件版本未更新（当前 1.0.9），请重新升级");
    EXPECT_FALSE(updater->busy());
    // The identifier stays stored, so the update can be tried again even if the device is found in
    // its bootloader.
    EXPECT_EQ(updater->recoveryID(), kDeviceID);
}

TEST_F(E73FirmwareUpdaterTest, ATransferErrorShowsItsCodeAndAnOldTransferChangesNothing)
{
    // The bootloader's status 5 for the image reaches the user as code 35.
    boot.imageStatus = 5;
    ready();
    enterBootloader(boot);
    EXPECT_EQ(updater->message(), "升级失败（35）：接收固件时CRC 校验错误。请靠近设备后重试");
    EXPECT_FALSE(updater->busy());
    EXPECT_FALSE(manager->firmwareUpdating());
    EXPECT_EQ(updater->package()->version, "1.0.24") << "kept for another try";

    // A stalled transfer takes reports only from its own bridge.
    SimulatedDfuBootloader slow(kDeviceID);
    // The bootloader goes silent after 2 * 8 * 244 = 3,904 of the 20,000 bytes, which holds the
    // transfer open so that the reports below can be fed in by hand.
    slow.silentAfterImageBytes = 2 * 8 * 244;
    platform.microphones = {&mic, &slow.peer};
    // There is no call to make here, so the same updater goes on with the package kept from the
    // failed attempt.
    connectMic();
    ASSERT_TRUE(manager->connected());
    enterBootloader(slow);
    ASSERT_TRUE(updater->uploading());
    const double before = updater->progress();
    // A bridge carries the identifier of the transfer it was made for. With a random one its
    // reports must be dropped, and the three sent here would otherwise finish the update, fail it
    // and move its progress.
    E73DFUDelegateBridge stale(*updater, QUuid::createUuid());
    stale.dfuStateDidChange(DfuState::completed);
    stale.dfuError(35, QStringLiteral("old"));
    stale.dfuProgressDidChange(100, 1000, 1000);
    EXPECT_TRUE(updater->transferring());
    EXPECT_TRUE(updater->busy());
    EXPECT_EQ(updater->progress(), before);

    E73DFUDelegateBridge current(*updater, updater->transferID());
    // A report of 150 is capped at 100, and a full upload counts as 0.9 of the whole update. A
    // speed of 0 is no measurement yet, so no remaining time is shown.
    current.dfuProgressDidChange(150, 0, 0);
    EXPECT_EQ(updater->message(), "正在传输固件：100%");
    EXPECT_EQ(updater->progress(), 0.9);
    EXPECT_EQ(updater->transferDetail(), "正在测量传输速度…");
    // The text follows the latest report down to 40%, but the overall progress keeps its highest
    // value. The speed shown comes from the second argument, as the third is 0.
    current.dfuProgressDidChange(40, 2048, 0);
    EXPECT_EQ(updater->progress(), 0.9) << "never lowered";
    EXPECT_EQ(updater->message(), "正在传输固件：40%");
    EXPECT_EQ(updater->transferDetail(), E73FirmwareUpdater::transferDetailText(40, 20'000, 2048));
    current.dfuStateDidChange(DfuState::aborted);
    EXPECT_EQ(updater->message(), "升级已中断，可重新选择固件包恢复");
}

TEST_F(E73FirmwareUpdaterTest, DetailTextGivesSpeedAndRemainingTime)
{
    struct Row {
        int percent;
        qint64 total;
        double speed;
        const char *text;
    };
    // The remaining time is rounded up. Half of 400,000 bytes at 2,048 bytes per second takes
    // about 98 s, shown as 2 minutes, and 61 s also gives 2 minutes. From 60 s on the unit is
    // minutes. Ten bytes left, or a total of 0, still show 1 second, and at 100% the remaining
    // time is dropped. Speeds of zero and infinity count as not measured.
    const Row rows[] = {
        {50, 400'000, 2048, "2.0 KB/s · 传输剩余约 2 分钟"},
        {100, 400'000, 2048, "2.0 KB/s"},
        {0, 400'000, 0, "正在测量传输速度…"},
        {0, 400'000, std::numeric_limits<double>::infinity(), "正在测量传输速度…"},
        {99, 1000, 1024, "1.0 KB/s · 传输剩余约 1 秒"},
        {0, 59 * 1024, 1024, "1.0 KB/s · 传输剩余约 59 秒"},
        {0, 60 * 1024, 1024, "1.0 KB/s · 传输剩余约 1 分钟"},
        {0, 61 * 1024, 1024, "1.0 KB/s · 传输剩余约 2 分钟"},
        {99, 0, 1024, "1.0 KB/s · 传输剩余约 1 秒"},
    };
    for (const auto &row : rows)
        EXPECT_EQ(E73FirmwareUpdater::transferDetailText(row.percent, row.total, row.speed),
                  QString::fromUtf8(row.text))
            << row.percent << " " << row.total;
}

TEST_F(E73FirmwareUpdaterTest, ADeviceLeftInItsBootloaderIsRecoveredWithoutAConnection)
{
    // The identifier is in the settings before the manager is built, just as an interrupted update
    // of an earlier run would leave it.
    settings.setValue(E73FirmwareUpdater::kRecoveryKey, kDeviceID);
    platform.microphones = {&boot.peer};
    make();
    choose(FirmwarePackageGenerator::packageOfVersion(QStringLiteral("1.0.24"), 20'000));
    EXPECT_EQ(updater->recoveryID(), kDeviceID);
    QStringList messages;
    // Connected before start, because both messages are sent within that call and no event has
    // been processed when they are compared.
    QObject::connect(updater, &E73FirmwareUpdater::messageChanged, [&] { messages << updater->message(); });
    updater->start();
    EXPECT_EQ(messages, (QStringList{"正在寻找待恢复的 E73…", "正在连接 E73 升级模式…"}));
    EXPECT_TRUE(updater->busy());
    EXPECT_TRUE(manager->firmwareUpdating());
    settleEvents();
    ASSERT_NE(scanner(), nullptr);
    // No link was ever made and no request written: the search alone finds the waiting bootloader
    // and the transfer follows as usual.
    scanner()->advertise(boot.peer);
    settleEvents();
    EXPECT_EQ(boot.image, updater->package()->application);
    EXPECT_TRUE(updater->verifying());

    // While a device is connected there is nothing to recover.
    EXPECT_THROW(manager->beginFirmwareRecovery(), E73OTAError) << "an update already runs";
}

} // namespace

namespace {

// A path without a scripted reply is answered with 404, so an unexpected request gets an immediate
// answer instead of hanging.
class ReleaseServer final : public FakeHttpServer {
public:
    using FakeHttpServer::FakeHttpServer;

protected:
    Reply serve(const Request &) override { return Reply::raw(404, "not found"); }
};

const QString kManifestPath = QStringLiteral("/assets/firmware/e73/latest.json");

// The object with one key replaced, or removed for an undefined value.
QJsonObject withKey(QJsonObject object, const QString &key, const QJsonValue &value)
{
    if (value.isUndefined())
        object.remove(key);
    else
        object.insert(key, value);
    return object;
}

// Without a given name the file follows from the version: "1.0.10" gives "e73-1.0.10.qle73".
// Passing a name lets a test make the two disagree.
QJsonObject manifest(const QString &version, const QString &file = {})
{
    return {{"schema", 1},
            {"model", "E73"},
            {"hardware", "e73-v3"},
            {"version", version},
            {"file", file.isEmpty() ? QStringLiteral("e73-%1.qle73").arg(version) : file}};
}

// The online check against a local HTTPS server whose certificate only the check's own TLS settings trust; the
// downloads go to a temporary folder of the test's own.
class E73FirmwareFeedTest : public E73FirmwareUpdaterTest {
protected:
    void SetUp() override
    {
        E73FirmwareUpdaterTest::SetUp();
        ASSERT_TRUE(certificate.isValid()) << "openssl is installed by scripts/setup";
        savedTmp = qgetenv("TMPDIR");
        // On Unix, Qt takes its temporary folder from TMPDIR, so it has to point here before any
        // download starts. The variable belongs to the whole process, which is why its value is
        // saved first.
        qputenv("TMPDIR", downloads.path().toUtf8());
        server = std::make_unique<ReleaseServer>(clock, certificate.serverConfiguration());
        make();
        // The source is set on the updater that make has just built, so another call of make would
        // lose it.
        updater->setFeedSource(server->origin(), certificate.clientConfiguration());
        connectMic();
        // The chosen version, 1.0.8, differs from those the server offers as updates, so a test
        // can tell whether a check has replaced the package.
        choose(FirmwarePackageGenerator::packageOfVersion(QStringLiteral("1.0.8")));
    }
    void TearDown() override { qputenv("TMPDIR", savedTmp); }

    void check()
    {
        updater->checkOnline();
        // The requests travel over real local sockets, so the events are pumped until the check
        // ends instead of being settled once.
        ASSERT_TRUE(pumpUntil([&] { return !updater->checking(); }));
        EXPECT_TRUE(QDir(downloads.path()).isEmpty()) << "no download is left behind";
    }
    void servePackage(const QString &file, const QByteArray &body)
    {
        server->script("GET", QStringLiteral("/assets/firmware/e73/") + file, FakeHttpServer::Reply::raw(200, body));
    }
    static QByteArray packageFile(const QString &version)
    {
        return Json::encode(FirmwarePackageGenerator::toJson(FirmwarePackageGenerator::packageOfVersion(version)));
    }

    TestCertificate certificate;
    QTemporaryDir downloads;
    QByteArray savedTmp;
    std::unique_ptr<ReleaseServer> server;
};

TEST_F(E73FirmwareFeedTest, NothingHappensWithoutADeviceWithItsBootloader)
{
    linkCentral().dropConnection(mic);
    settleEvents();
    updater->checkOnline();
    // The flag is read straight after the call, so the check must be turned down at once and not
    // begun and then abandoned.
    EXPECT_FALSE(updater->checking());

    mic.values.insert(BLEMicManager::boardInfoUuid(), boardInfo(QStringLiteral("1.0.9"), false));
    connectMic();
    ASSERT_TRUE(manager->e73Info());
    updater->checkOnline();
    EXPECT_FALSE(updater->checking());
    // Gives a stray request time to reach the server before the empty list is taken as proof that
    // there was none.
    drainEvents();
    EXPECT_TRUE(server->requests().isEmpty());
    // The message still comes from choosing the package, so the ignored check must not have
    // touched it.
    EXPECT_EQ(updater->message(), "已选择 E73 固件 1.0.8");
}

TEST_F(E73FirmwareFeedTest, ManifestAnswersEndTheCheckWithTheirMessage)
{
    const QString failed = QStringLiteral("检查更新失败，请稍后重试");
    using Reply = FakeHttpServer::Reply;
    struct Row {
        const char *name;
        Reply reply;
        QString message; // empty: the decoder's own description
    };
    // A valid manifest padded with white space to one byte past the limit.
    const QByteArray manifestBytes = Json::encode(manifest("1.0.10"));
    // White space after a JSON value is legal, so the size limit is the one reason to refuse this
    // body. At 8,193 bytes it is one past 8,192.
    const QByteArray oversized = manifestBytes + QByteArray(8193 - manifestBytes.size(), ' ');
    Reply redirect = Reply::raw(302, {});
    // The redirect leads from HTTPS to plain HTTP, and following it would give up the protection
    // of the connection.
    redirect.headers = {{"Location", "http://127.0.0.1:9/assets/firmware/e73/latest.json"}};
    // Versions are compared with the 1.0.9 on the device and not with the chosen package: a
    // manifest for 1.0.9 is newer than the chosen 1.0.8 and still counts as up to date. A file
    // name that does not fit the version, or a part above 255, makes the manifest invalid before
    // any comparison.
    const Row rows[] = {
        {"404", Reply::raw(404, "gone"), QStringLiteral("尚未发布 E73 在线固件包，可以选择本地固件包升级")},
        {"500", Reply::raw(500, "oops"), failed},
        {"8,193 bytes", Reply::raw(200, oversized), failed},
        {"redirect to http", redirect, failed},
        {"file name", Reply::json(200, manifest("1.2.3", "e73-1.2.3.bin")), QStringLiteral("E73 更新清单无效")},
        {"short version", Reply::json(200, manifest("1.2")), QStringLiteral("E73 更新清单无效")},
        {"version beyond 255", Reply::json(200, manifest("1.2.300")), QStringLiteral("E73 更新清单无效")},
        {"other model", Reply::json(200, withKey(manifest("1.0.10"), "model", "E74")),
         QStringLiteral("E73 更新清单无效")},
        {"same version", Reply::json(200, manifest("1.0.9")), QStringLiteral("当前 E73 固件已是最新版本")},
        {"older version", Reply::json(200, manifest("1.0.8")), QStringLiteral("当前 E73 固件已是最新版本")},
        {"not JSON", Reply::raw(200, "{\"schema\":"), QString()},
        {"missing key", Reply::json(200, withKey(manifest("1.0.10"), "file", QJsonValue::Undefined)), QString()},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        server->script("GET", kManifestPath, row.reply);
        check();
        // The decoder's wording is left open. The message just has to exist, differ from the one
        // for an invalid manifest and no longer say that the check is running.
        if (row.message.isEmpty()) {
            EXPECT_FALSE(updater->message().isEmpty());
            EXPECT_NE(updater->message(), "E73 更新清单无效");
            EXPECT_NE(updater->message(), "正在检查 E73 固件更新…");
        } else {
            EXPECT_EQ(updater->message(), row.message);
        }
        EXPECT_EQ(updater->package()->version, "1.0.8") << "the chosen package stays";
    }
    // One manifest request per row shows that failures are not retried, and the equal total shows
    // that nothing else was requested.
    EXPECT_EQ(server->requestCount(kManifestPath), int(std::size(rows)));
    EXPECT_EQ(server->requests().size(), int(std::size(rows))) << "no package was asked for";
}

TEST_F(E73FirmwareFeedTest, ANewerReleaseIsDownloadedAndChecked)
{
    QStringList messages;
    // Connected after SetUp has chosen its package, so the list holds the messages of this check
    // alone.
    QObject::connect(updater, &E73FirmwareUpdater::messageChanged, [&] { messages << updater->message(); });
    // 1.0.10 is newer than the device's 1.0.9 by number, although it sorts before it as text.
    server->script("GET", kManifestPath, FakeHttpServer::Reply::json(200, manifest("1.0.10")));
    servePackage(QStringLiteral("e73-1.0.10.qle73"), packageFile(QStringLiteral("1.0.10")));
    check();
    EXPECT_EQ(messages, (QStringList{"正在检查 E73 固件更新…", "发现 1.0.10，正在下载固件包…",
                                     "固件 1.0.10 已下载，点击升级开始安装"}));
    ASSERT_TRUE(updater->package());
    EXPECT_EQ(updater->package()->version, "1.0.10");
}

TEST_F(E73FirmwareFeedTest, ABadDownloadKeepsThePreviousPackage)
{
    struct Row {
        const char *name;
        FakeHttpServer::Reply reply;
        QString message; // empty: the loader's own description
    };
    // The first package is sound and even newer than announced, but it holds 1.0.11 where the
    // manifest promised 1.0.10, so the two have to be compared after loading. The second body is
    // one byte over 2,000,000.
    const Row rows[] = {
        {"other version inside", FakeHttpServer::Reply::raw(200, packageFile(QStringLiteral("1.0.11"))),
         QStringLiteral("固件版本或设备连接已变化，请重新检查更新")},
        {"too large", FakeHttpServer::Reply::raw(200, QByteArray(2'000'001, 'x')), QStringLiteral("固件包大小不合法")},
        {"missing", FakeHttpServer::Reply::raw(404, "gone"), QStringLiteral("固件下载失败，请稍后重试")},
        {"not a package", FakeHttpServer::Reply::raw(200, "[1,2,3]"), QString()},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        server->script("GET", kManifestPath, FakeHttpServer::Reply::json(200, manifest("1.0.10")));
        server->script("GET", QStringLiteral("/assets/firmware/e73/e73-1.0.10.qle73"), row.reply);
        check();
        // The loader's wording is left open too, and it is enough that the message about the
        // running download has been replaced.
        if (row.message.isEmpty())
            EXPECT_FALSE(updater->message().startsWith(QStringLiteral("发现"))) << updater->message().toStdString();
        else
            EXPECT_EQ(updater->message(), row.message);
        EXPECT_EQ(updater->package()->version, "1.0.8");
    }
}

TEST_F(E73FirmwareFeedTest, ASwitchedDeviceOrASilentServerEndsTheCheck)
{
    auto slow = FakeHttpServer::Reply::json(200, manifest("1.0.10"));
    // The server was given the test clock, so this reply is held back until the clock is advanced
    // by 5 s below.
    slow.delay = 5s;
    server->script("GET", kManifestPath, slow);
    updater->checkOnline();
    // The link may drop only once the request has arrived, otherwise the check would not be under
    // way when the device goes.
    ASSERT_TRUE(pumpUntil([&] { return server->requestCount(kManifestPath) == 1; }));
    linkCentral().dropConnection(mic);
    settleEvents();
    clock.advance(5s);
    ASSERT_TRUE(pumpUntil([&] { return !updater->checking(); }));
    // The manifest does arrive and offers a newer version, but it was requested for a device that
    // is gone, so the answer must not lead to a download.
    EXPECT_EQ(updater->message(), "设备连接已变化，请重新检查更新");

    connectMic();
    server->script("GET", kManifestPath, FakeHttpServer::Reply::silence());
    updater->checkOnline();
    // The count runs over the whole test, so the second check is recognised by a total of 2.
    ASSERT_TRUE(pumpUntil([&] { return server->requestCount(kManifestPath) == 2; }));
    // After 19 s the check must still be waiting, and one more second completes the limit of 20 s.
    clock.advance(19s);
    drainEvents();
    EXPECT_TRUE(updater->checking());
    clock.advance(1s);
    ASSERT_TRUE(pumpUntil([&] { return !updater->checking(); }));
    EXPECT_EQ(updater->message(), "请求超时");
}

} // namespace
