/*
 * Runs a firmware transfer from start to finish against a simulated bootloader on a fake Bluetooth
 * central. A recorder is the client's delegate, progress delegate and logger at once, so a test
 * can compare what the bootloader received with what the client reported. Reports arrive through
 * the event loop: a test starts a transfer, settles the events and only then looks at either side.
 * The bootloader can be told to refuse, miscount or fall silent, which covers the failing paths.
 */
#include "device/LegacyDfuClient.h"
#include "FakeBleCentral.h"
#include "FirmwarePackageGenerator.h"
#include "SimulatedDfuBootloader.h"
#include "TestClock.h"
#include "TestUtil.h"

#include <QCoreApplication>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Runs queued reports until the transfer has nothing more to say.
struct Recorder : DfuServiceDelegate, DfuProgressDelegate, DfuLogger {
    QList<DfuState> states;
    QList<std::pair<int, QString>> errors;
    QList<int> percents;
    QList<double> currentSpeeds;
    QList<double> averageSpeeds;
    QStringList logs;
    // Called after the sample is stored, so a hook that moves the clock changes the next report's
    // speeds and not this one's.
    std::function<void()> onProgress;

    void dfuStateDidChange(DfuState state) override { states << state; }
    void dfuError(int code, const QString &message) override { errors << std::make_pair(code, message); }
    // The three lists grow together, so one index reads percent, current speed and average speed
    // of the same report.
    void dfuProgressDidChange(int percent, double current, double average) override
    {
        percents << percent;
        currentSpeeds << current;
        averageSpeeds << average;
        if (onProgress)
            onProgress();
    }
    void logWith(DfuLogLevel, const QString &message) override { logs << message; }
};

class LegacyDfuClientTest : public ::testing::Test {
protected:
    LegacyDfuClientTest()
        : central(BleCentralState::poweredOn)
        , boot(QStringLiteral("A1B2C3D4E5F60718"))
        , client(central, clock)
    {
        central.addMicrophone(&boot.peer);
        client.delegate = &recorder;
        client.progressDelegate = &recorder;
        client.logger = &recorder;
        package = FirmwarePackageGenerator::validPackage(10'000);
        // Has to come before any start: a client without firmware returns a null transfer.
        client.setFirmware(package.application, package.initPacket);
        settleEvents();
    }

    // The caller must hold on to the result, because the returned pointer owns the transfer.
    std::unique_ptr<LegacyDfuTransfer> run()
    {
        auto transfer = client.start(boot.peer.id);
        settleEvents();
        return transfer;
    }

    // Declaration order matters: the client is constructed from the central and the clock, so both
    // stand before it.
    TestClock clock;
    FakeBleCentral central;
    SimulatedDfuBootloader boot;
    LegacyDfuClient client;
    Recorder recorder;
    E73FirmwarePackage package;
};

TEST_F(LegacyDfuClientTest, SendsSizesInitPacketAndImageByteForBytePacedByReceipts)
{
    struct Row {
        int interval;
        int maxPacket;
        int mtu;
        int expectedPacket;
    };
    // The expected packet is the smaller of the configured maximum and the MTU less the 3 bytes of
    // an ATT write header: 247 gives 244, 23 gives 20, 100 gives 97. In the second row the
    // configured 20 wins over 244.
    const Row rows[] = {{8, 244, 247, 244}, {4, 20, 247, 20}, {8, 244, 23, 20}, {8, 244, 100, 97}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.expectedPacket);
        // A new bootloader for each row, since it accumulates the writes that are compared below.
        SimulatedDfuBootloader fresh(QStringLiteral("A1B2C3D4E5F60718"));
        central.addMicrophone(&fresh.peer);
        central.mtu = row.mtu;
        client.packetReceiptNotificationInterval = row.interval;
        client.maximumPacketSize = row.maxPacket;
        // Assigned in place, so the client's three delegate pointers stay valid while the lists
        // start empty.
        recorder = Recorder();
        auto transfer = client.start(fresh.peer.id);
        ASSERT_TRUE(transfer);
        settleEvents();

        // Three little-endian 32-bit fields; the application's length goes into the last one and
        // the first eight bytes stay zero. 10,000 is 0x2710, so bytes 8 to 11 are 10 27 00 00.
        QByteArray sizes(12, '\0');
        qToLittleEndian<quint32>(10'000, sizes.data() + 8);
        EXPECT_EQ(fresh.sizes, sizes);
        EXPECT_EQ(fresh.initPacket, package.initPacket);
        EXPECT_EQ(fresh.image, package.application);
        EXPECT_EQ(fresh.receiptInterval, row.interval);
        // The last packet is left out because it carries the remainder: with 244 bytes, 40 packets
        // hold 9,760 and the 41st only 240.
        for (int i = 0; i + 1 < fresh.imagePacketSizes.size(); ++i)
            ASSERT_EQ(fresh.imagePacketSizes[i], row.expectedPacket) << i;
        const int packets = int(fresh.imagePacketSizes.size());
        // Division rounded up: 41 packets of 244, 500 of 20, 104 of 97.
        EXPECT_EQ(packets, (10'000 + row.expectedPacket - 1) / row.expectedPacket);
        // The last packet earns no receipt even when it completes an interval: 500 packets at
        // interval 4 give 499 / 4 = 124 receipts, not 125.
        EXPECT_EQ(fresh.receiptsSent.size(), (packets - 1) / row.interval);
        // The whole list is compared, so an extra, missing or reordered control write fails. The
        // receipt request carries the interval low byte first: 08 04 00 for an interval of 4.
        const QList<QByteArray> ops{QByteArray::fromHex("0104"), QByteArray::fromHex("0200"),
                                    QByteArray::fromHex("0201"), LegacyDfu::bytes({0x08, quint8(row.interval), 0}),
                                    QByteArray::fromHex("03"),   QByteArray::fromHex("04"),
                                    QByteArray::fromHex("05")};
        EXPECT_EQ(fresh.controlWrites, ops);
        EXPECT_TRUE(fresh.activated);
        EXPECT_EQ(recorder.states,
                  (QList<DfuState>{DfuState::connecting, DfuState::starting, DfuState::uploading, DfuState::validating,
                                   DfuState::disconnecting, DfuState::completed}));
        EXPECT_TRUE(recorder.errors.isEmpty());
        ASSERT_FALSE(recorder.percents.isEmpty());
        // Equal neighbours are allowed: four packets of 20 bytes are only 0.8 percent of the
        // image, so whole percents can repeat.
        EXPECT_TRUE(std::is_sorted(recorder.percents.begin(), recorder.percents.end()));
        EXPECT_EQ(recorder.percents.last(), 100);
        EXPECT_TRUE(transfer->isFinished());
    }
}

// Every receipt reports progress with speeds measured on the clock: here one second passes between receipts.
TEST_F(LegacyDfuClientTest, SpeedsComeFromTheClock)
{
    recorder.onProgress = [this] { clock.advance(1s); };
    auto transfer = run();
    ASSERT_GE(recorder.percents.size(), 3);
    EXPECT_EQ(recorder.currentSpeeds[0], 0.0) << "no time has passed at the first receipt";
    // Packet size and interval are the defaults here: 8 packets of 244 bytes make 1,952 bytes in
    // the one second between two receipts.
    EXPECT_EQ(recorder.currentSpeeds[1], 8 * 244.0);
    // By the third report 5,856 bytes are out but only two seconds have passed, which gives 2,928
    // per second.
    EXPECT_EQ(recorder.averageSpeeds[2], 3 * 8 * 244.0 / 2);
    EXPECT_EQ(recorder.percents[0], 8 * 244 * 100 / 10'000);
}

// A refused step's code is a tens digit for the phase plus the device's status: status 5 while
// receiving the image gives 35. An unknown status ends in 9 instead, so 0x40 gives 39 and its
// message names it in decimal, 64. Codes 94 and 95 cover notifications that don't fit the
// exchange.
TEST_F(LegacyDfuClientTest, FailuresEndTheTransferWithTheirCodes)
{
    struct Row {
        const char *name;
        std::function<void(SimulatedDfuBootloader &)> spoil;
        int code;
        const char *message; // empty: any
    };
    const Row rows[] = {
        {"start refused", [](auto &b) { b.startStatus = 2; }, 12, "启动升级时设备状态不正确"},
        {"init refused", [](auto &b) { b.initStatus = 6; }, 26, "发送初始化包时设备操作失败"},
        {"CRC error", [](auto &b) { b.imageStatus = 5; }, 35, "接收固件时CRC 校验错误"},
        {"validation refused", [](auto &b) { b.validateStatus = 4; }, 44, "校验固件时数据大小超出设备限制"},
        {"odd status", [](auto &b) { b.imageStatus = 0x40; }, 39, "接收固件时设备返回未知状态 64"},
        {"short receipt", [](auto &b) { b.receiptShortBy = 20; }, 95, ""},
        {"stray notification", [](auto &b) { b.strayNotification = QByteArray::fromHex("1003"); }, 94, ""},
        {"unexpected response", [](auto &b) { b.strayNotification = QByteArray::fromHex("100401"); }, 94, ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        SimulatedDfuBootloader fresh(QStringLiteral("A1B2C3D4E5F60718"));
        row.spoil(fresh);
        central.addMicrophone(&fresh.peer);
        recorder = Recorder();
        auto transfer = client.start(fresh.peer.id);
        settleEvents();
        ASSERT_EQ(recorder.errors.size(), 1);
        EXPECT_EQ(recorder.errors[0].first, row.code);
        if (*row.message) {
            EXPECT_EQ(recorder.errors[0].second, QString::fromUtf8(row.message));
        }
        EXPECT_FALSE(recorder.states.contains(DfuState::completed));
        EXPECT_FALSE(fresh.activated);
        EXPECT_FALSE(central.isConnected(fresh.peer.id)) << "the link is given up";
        EXPECT_TRUE(transfer->isFinished());
    }
}

TEST_F(LegacyDfuClientTest, ALostLinkIsAnErrorAndAbortStopsWriting)
{
    // Four packets are fewer than the eight that earn a receipt, so the upload is left waiting
    // midway when the events settle.
    boot.silentAfterImageBytes = 4 * 244;
    auto transfer = run();
    ASSERT_TRUE(recorder.states.contains(DfuState::uploading));
    central.dropConnection(boot.peer);
    settleEvents();
    ASSERT_EQ(recorder.errors.size(), 1);
    EXPECT_EQ(recorder.errors[0].first, LegacyDfu::linkLost);

    SimulatedDfuBootloader second(QStringLiteral("A1B2C3D4E5F60718"));
    second.silentAfterImageBytes = 4 * 244;
    central.addMicrophone(&second.peer);
    recorder = Recorder();
    transfer = client.start(second.peer.id);
    settleEvents();
    // Taken before the abort, so the comparison at the end shows that no further image bytes
    // arrived.
    const qsizetype written = second.image.size();
    transfer->abort();
    settleEvents();
    // An abort asked for by the caller ends in its own state and is not reported as an error.
    EXPECT_EQ(recorder.states.last(), DfuState::aborted);
    EXPECT_TRUE(recorder.errors.isEmpty());
    EXPECT_FALSE(central.isConnected(second.peer.id));
    EXPECT_EQ(second.image.size(), written);
}

// Missing power or firmware is refused at once with a null transfer, while a missing service is
// reported through the delegate.
TEST_F(LegacyDfuClientTest, NothingStartsWithoutPowerOrFirmwareOrService)
{
    central.setState(BleCentralState::poweredOff);
    EXPECT_FALSE(client.start(boot.peer.id));
    central.setState(BleCentralState::poweredOn);
    LegacyDfuClient empty(central, clock);
    EXPECT_FALSE(empty.start(boot.peer.id));

    boot.peer.hasService = false;
    auto transfer = run();
    ASSERT_EQ(recorder.errors.size(), 1);
    EXPECT_EQ(recorder.errors[0].first, LegacyDfu::serviceMissing);

    // Silenced delegates hear nothing more.
    boot.peer.hasService = true;
    recorder = Recorder();
    transfer = client.start(boot.peer.id);
    // Cleared after the start but before the event loop runs. The empty lists below therefore
    // require that start reports nothing directly and that queued reports look at the delegates
    // when they are delivered.
    client.delegate = nullptr;
    client.progressDelegate = nullptr;
    client.logger = nullptr;
    settleEvents();
    EXPECT_TRUE(recorder.states.isEmpty());
    EXPECT_TRUE(recorder.percents.isEmpty());
    EXPECT_TRUE(recorder.logs.isEmpty());
}

} // namespace
