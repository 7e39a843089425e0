/*
 * Tests the Bluetooth central at three levels: the mapping between device addresses and
 * identifiers, a whole session against a fake BlueZ on a private D-Bus, and the behaviour without
 * an adapter or module. The session runs in the order a client must keep: wait for the powered-on
 * state, scan, connect, discover services and characteristics, then write, read and subscribe.
 * Results arrive as signals, so each step sets up its spy before the call and turns the event loop
 * until the spy has counted one.
 */
#include "platform/linux/LoadedBleCentral.h"
#include "LogCapture.h"
#include "TestUtil.h"
#include "platform/linux/bluetooth/BluezCentral.h"

#include <QElapsedTimer>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(BluezCentralTest, IdentifiersCarryTheDeviceAddress)
{
    // Mixed case on purpose: the address is compared by value, and the identifier's text is put in
    // upper case before comparing.
    const QBluetoothAddress address(QStringLiteral("C0:FF:EE:12:ab:9F"));
    const QUuid id = BluezCentral::identifierFor(address);
    // The 48-bit address fills the last twelve hex digits and the rest stays zero, which is how
    // addressFor can recognise such an identifier and reverse it.
    EXPECT_EQ(id.toString(QUuid::WithoutBraces).toUpper(), "00000000-0000-0000-0000-C0FFEE12AB9F");
    EXPECT_EQ(BluezCentral::addressFor(id), address);
    // A random UUID has version bits set where an address identifier has zeros, so it must give a
    // null address.
    EXPECT_TRUE(BluezCentral::addressFor(QUuid::createUuid()).isNull()) << "not an address identifier";
}

// The UUIDs the program names in QUuid are the ones Qt Bluetooth compares and hands back, both ways.
TEST(BluezCentralTest, TheProgramsUuidsAreQtBluetoothsOwn)
{
    const QString text = QStringLiteral("5a3e0001-1b2c-4f8a-9d6e-2a1b3c4d5e6f");
    const QUuid ours(text);
    // Checked in both directions and within a list, because the program passes QUuid around while
    // Qt Bluetooth compares its own type.
    EXPECT_EQ(QBluetoothUuid(ours), QBluetoothUuid(text));
    EXPECT_EQ(QUuid(QBluetoothUuid(text)), ours);
    EXPECT_TRUE(QList<QBluetoothUuid>{QBluetoothUuid(text)}.contains(QBluetoothUuid(ours)));
}

// A private system bus with a fake bluetoothd on it; Qt is pinned to its D-Bus LE backend.
class FakeBluezBus {
public:
    // The key and the number of connections to refuse are handed to the fake as arguments. Any
    // step that fails leaves ready() false, so a test must check it first.
    explicit FakeBluezBus(const QByteArray &key, int refuseConnects = 0)
    {
        // The session configuration lets an ordinary user claim BlueZ's bus name. --nofork keeps
        // the daemon as this process's child, so that kill reaches it, and its address comes on
        // standard output.
        m_bus.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
        // Generous: only a child that never starts runs out of it (a sanitizer's build among other tests is slow).
        if (!m_bus.waitForReadyRead(60000))
            return;
        const QByteArray address = m_bus.readLine().trimmed();
        // Has to be set before Qt first connects to the system bus in this process, since an open
        // connection would not move to the new address.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", address);
        qputenv("BLUETOOTH_FORCE_DBUS_LE_VERSION", "5.66");
        // The fake's errors go to the test's own output, while its standard output stays readable
        // as the ready signal.
        m_bluez.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_bluez.start(
            QCoreApplication::applicationDirPath() + QStringLiteral("/fake_bluez"),
            {QString::fromLatin1(address), QString::fromLatin1(key.toHex()), QString::number(refuseConnects)});
        // The first output of the fake is taken as the sign that it is up.
        m_ready = m_bluez.waitForReadyRead(60000);
    }
    // The fake goes before the bus it is connected to. Waiting after the kill keeps QProcess from
    // being destroyed while its child still runs.
    ~FakeBluezBus()
    {
        for (auto *p : {&m_bluez, &m_bus}) {
            p->kill();
            p->waitForFinished();
        }
    }
    bool ready() const { return m_ready; }

private:
    QProcess m_bus;
    QProcess m_bluez;
    bool m_ready = false;
};

TEST(LoadedBleCentralTest, DrivesBluezOverItsDBusInterface)
{
    // Shared with the fake, so the test can work out the expected answer to the challenge itself.
    const QByteArray key(32, '\x11');
    // BlueZ gives up on the first connection: it stays pending and completes when the device is seen again.
    FakeBluezBus fake(key, 1);
    ASSERT_TRUE(fake.ready());

    LoadedBlePlatform platform(PluginModule::executableFolder());
    const auto made = platform.createCentral();
    BleCentral &central = *made;
    // Attached before the event loop turns, so the first state change cannot be missed.
    QSignalSpy states(&central, &BleCentral::stateChanged);
    ASSERT_TRUE(pumpUntil([&] { return states.count() > 0; }));
    ASSERT_EQ(central.state(), BleCentralState::poweredOn);

    const QUuid service(QStringLiteral("5a3e0001-1b2c-4f8a-9d6e-2a1b3c4d5e6f"));
    const QUuid auth(QStringLiteral("5a3e0005-1b2c-4f8a-9d6e-2a1b3c4d5e6f"));
    const QUuid control(QStringLiteral("5a3e0003-1b2c-4f8a-9d6e-2a1b3c4d5e6f"));
    const QUuid id = BluezCentral::identifierFor(QBluetoothAddress(QStringLiteral("C0:FF:EE:00:00:01")));
    QSignalSpy found(&central, &BleCentral::discovered);
    central.scanForPeripherals(service);
    ASSERT_TRUE(pumpUntil([&] { return found.count() > 0; }));
    EXPECT_EQ(found[0][0].toUuid(), id);
    EXPECT_EQ(found[0][2].toString(), "Quillon Mic");
    central.stopScan();
    // Asked after the scan has stopped: the device stays known by its identifier without being
    // seen anew.
    EXPECT_EQ(central.retrievePeripherals({id}), QList<QUuid>{id});

    QSignalSpy connected(&central, &BleCentral::connected);
    QSignalSpy failures(&central, &BleCentral::failedToConnect);
    central.connectPeripheral(id);
    ASSERT_TRUE(pumpUntil([&] { return connected.count() > 0; }));
    // The fake refused one connection, yet no failure may be reported: the request stays pending
    // and ends in a plain connected signal.
    EXPECT_EQ(failures.count(), 0);
    QSignalSpy services(&central, &BleCentral::servicesDiscovered);
    central.discoverServices(id, service);
    ASSERT_TRUE(pumpUntil([&] { return services.count() > 0; }));
    EXPECT_TRUE(services[0][1].value<QList<QUuid>>().contains(service));
    QSignalSpy characteristics(&central, &BleCentral::characteristicsDiscovered);
    QSignalSpy values(&central, &BleCentral::valueUpdated);
    // The empty list names no characteristic, and all eight of the service are expected back.
    central.discoverCharacteristics(id, service, {});
    ASSERT_TRUE(pumpUntil([&] { return characteristics.count() > 0; }));
    EXPECT_EQ(characteristics[0][2].value<QList<QUuid>>().size(), 8);
    EXPECT_EQ(values.count(), 0) << "discovery reads no value";

    QSignalSpy written(&central, &BleCentral::valueWritten);
    // Twenty bytes is what fits in one write at the smallest BLE packet size: 23 bytes less a
    // 3-byte header.
    const QByteArray challenge(20, '\x42');
    central.writeValue(id, auth, challenge, true);
    ASSERT_TRUE(pumpUntil([&] { return written.count() > 0; }));
    EXPECT_FALSE(written[0][2].toBool());
    central.readValue(id, auth);
    ASSERT_TRUE(pumpUntil([&] { return values.count() > 0; }));
    // The device answers with the HMAC-SHA256 of the challenge under the shared key, so a match
    // also proves that the write arrived unchanged.
    EXPECT_EQ(values[0][2].toByteArray(), QMessageAuthenticationCode::hash(challenge, key, QCryptographicHash::Sha256));
    central.setNotifyValue(id, control, true);
    // The first value recorded is the answer read above, so the notification is the second, at
    // index 1.
    ASSERT_TRUE(pumpUntil([&] { return values.count() > 1; }));
    EXPECT_EQ(values[1][1].value<QUuid>(), control);
    EXPECT_EQ(values[1][2].toByteArray(), "KEY1_TAP");
    central.cancelPeripheralConnection(id);
}

// Without an adapter, and without the Bluetooth module itself (not installed, or Qt Bluetooth missing), the central
// has no adapter: unsupported, and every call does nothing at once. The module is loaded once the event loop turns,
// not when the central is built, and a missing one is logged once for every central.
TEST(LoadedBleCentralTest, WithoutBluetoothEveryCallAnswersAtOnce)
{
    // No system bus here, whatever the machine has: the test must not depend on an adapter.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quillon-test-system-bus");
    QTemporaryDir empty;
    // moduleLines is the number of "[Module]" log lines expected for the whole case, over both
    // rounds; missing is the text the central should give the user.
    const struct {
        const char *name;
        QString moduleFolder;
        int moduleLines;
        std::optional<QString> missing;
    } cases[] = {
        {"no system bus", PluginModule::executableFolder(), 0, std::nullopt},
        {"no module", empty.path(), 1,
         QStringLiteral("无法加载蓝牙模块 libquillon-bluetooth.so（需要 Debian 软件包 libqt6bluetooth6）")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        LoadedBlePlatform platform(c.moduleFolder);
        EXPECT_EQ(platform.authorization(), BleAuthorization::allowedAlways);
        // The second central comes from the same platform, which shows that a failed load is
        // remembered and not logged again.
        for (int round = 0; round < 2; ++round) {
            auto central = platform.createCentral();
            EXPECT_EQ(central->state(), BleCentralState::unknown) << "known only once the event loop turns";
            // The state is still unknown here, so the spy catches the change that the event loop
            // brings.
            QSignalSpy states(central.get(), &BleCentral::stateChanged);
            ASSERT_TRUE(pumpUntil([&] { return states.count() > 0; }, 20000));
            EXPECT_EQ(central->state(), BleCentralState::unsupported);
            EXPECT_EQ(central->missingLibrary(), c.missing);

            // Times the whole run of calls below, so one that waits for a bus reply or a timeout
            // would show up.
            QElapsedTimer timer;
            timer.start();
            const QUuid id = BluezCentral::identifierFor(QBluetoothAddress(QStringLiteral("00:11:22:33:44:55")));
            const QUuid service(QStringLiteral("5a3e0001-1b2c-4f8a-9d6e-2a1b3c4d5e6f"));
            central->scanForPeripherals(service);
            EXPECT_TRUE(central->retrievePeripherals({id}).isEmpty());
            EXPECT_TRUE(central->retrieveConnectedPeripherals(service).isEmpty());
            central->connectPeripheral(id);
            EXPECT_FALSE(central->isConnected(id));
            // Without a connection the answer is the BLE minimum of 20 bytes, not 0.
            EXPECT_EQ(central->maximumWriteWithoutResponseLength(id), 20);
            central->discoverServices(id, service);
            central->discoverCharacteristics(id, service, {service});
            central->readValue(id, service);
            central->writeValue(id, service, "x", true);
            central->setNotifyValue(id, service, true);
            central->cancelPeripheralConnection(id);
            central->stopScan();
            EXPECT_LT(timer.elapsed(), 1000);
            QSignalSpy connects(central.get(), &BleCentral::connected);
            QSignalSpy values(central.get(), &BleCentral::valueUpdated);
            // Lets signals queued by the calls above arrive, since counting straight away would
            // miss them.
            drainEvents();
            EXPECT_EQ(connects.count(), 0);
            EXPECT_EQ(values.count(), 0);
            // Still the single change to unsupported: none of the calls may set off another.
            EXPECT_EQ(states.count(), 1);
        }
        // Counted after both rounds, so a line logged for each central would give 2 instead of 1.
        EXPECT_EQ(log.lines().filter(QStringLiteral("[Module]")).size(), c.moduleLines) << log.text().toStdString();
    }
}
