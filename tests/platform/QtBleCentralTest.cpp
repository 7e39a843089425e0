/*
 * Tests the BLE central built on Qt Bluetooth without needing an adapter. One test maps device
 * addresses to identifiers and back; the other puts the system bus out of reach and checks that
 * the central reports itself unsupported and that no request blocks or connects.
 */
#include "platform/linux/QtBleCentral.h"
#include "TestUtil.h"

#include <QElapsedTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

TEST(QtBleCentralTest, IdentifiersCarryTheDeviceAddress)
{
    const QBluetoothAddress address(QStringLiteral("C0:FF:EE:12:ab:9F"));
    const QUuid id = QtBleCentral::identifierFor(address);
    // The 48-bit address fills the last twelve hex digits and the rest stays zero.
    EXPECT_EQ(id.toString(QUuid::WithoutBraces).toUpper(), "00000000-0000-0000-0000-C0FFEE12AB9F");
    EXPECT_EQ(QtBleCentral::addressFor(id), address);
    // A random UUID has a non-zero version digit, so it cannot have the all-zero front of an
    // address identifier.
    EXPECT_TRUE(QtBleCentral::addressFor(QUuid::createUuid()).isNull()) << "not an address identifier";
}

TEST(QtBleCentralTest, WithoutBluetoothEveryCallAnswersAtOnce)
{
    // No system bus here, whatever the machine has: the test must not depend on an adapter.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quillon-test-system-bus");
    // Created after the variable is set, because the bus address is read when the connection is
    // made.
    QtBlePlatform platform;
    EXPECT_EQ(platform.authorization(), BleAuthorization::allowedAlways);
    auto central = platform.createCentral();
    QSignalSpy states(central.get(), &BleCentral::stateChanged);
    // The spy is attached after creation, so the state has to be announced later, from the event
    // loop.
    ASSERT_TRUE(pumpUntil([&] { return states.count() > 0; }, 2000));
    EXPECT_EQ(central->state(), BleCentralState::unsupported);

    QElapsedTimer timer;
    timer.start();
    const QUuid id = QtBleCentral::identifierFor(QBluetoothAddress(QStringLiteral("00:11:22:33:44:55")));
    const QBluetoothUuid service(QStringLiteral("5a3e0001-1b2c-4f8a-9d6e-2a1b3c4d5e6f"));
    central->scanForPeripherals(service);
    EXPECT_TRUE(central->retrievePeripherals({id}).isEmpty());
    EXPECT_TRUE(central->retrieveConnectedPeripherals(service).isEmpty());
    central->connectPeripheral(id);
    EXPECT_FALSE(central->isConnected(id));
    central->discoverServices(id, service);
    central->readValue(id, service);
    central->writeValue(id, service, "x", true);
    central->cancelPeripheralConnection(id);
    central->stopScan();
    // One limit for all the calls together: a single one waiting for a D-Bus timeout would exceed
    // it.
    EXPECT_LT(timer.elapsed(), 1000);
    QSignalSpy connects(central.get(), &BleCentral::connected);
    // Lets queued signals arrive first; without it a late connected signal would go uncounted.
    drainEvents();
    EXPECT_EQ(connects.count(), 0);
}
