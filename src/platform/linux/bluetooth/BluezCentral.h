#pragma once

#include "platform/BleCentral.h"

#include <QBluetoothAddress>
#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothLocalDevice>
#include <QBluetoothUuid>
#include <QHash>
#include <QLowEnergyController>
#include <QLowEnergyService>
#include <QSet>

#include <deque>
#include <memory>

// The Bluetooth LE central on BlueZ through Qt Bluetooth, made by the Bluetooth module (libquillon-bluetooth.so) for
// the program's LoadedBleCentral. Identifiers are "00000000-0000-0000-0000-" followed by the device address. bluetoothd,
// not this process, owns the LE connection, so a connection must be cancelled before the process ends. A connection
// BlueZ gives up on before it succeeds stays pending here and is asked for again when the device next advertises.
// Without a system bus or an adapter the state is unsupported and every call does nothing.
class BluezCentral final : public BleCentral {
    Q_OBJECT
public:
    explicit BluezCentral(QObject *parent = nullptr);
    ~BluezCentral() override;

    static QUuid identifierFor(const QBluetoothAddress &address);
    static QBluetoothAddress addressFor(const QUuid &identifier);

    // Opens the system bus, the adapter and the discovery agent, and announces the state.
    void attach();

    BleCentralState state() const override { return m_state; }
    void scanForPeripherals(const QUuid &service) override;
    void stopScan() override;
    QList<QUuid> retrievePeripherals(const QList<QUuid> &identifiers) override;
    QList<QUuid> retrieveConnectedPeripherals(const QUuid &service) override;
    void connectPeripheral(const QUuid &peripheral) override;
    void cancelPeripheralConnection(const QUuid &peripheral) override;
    bool isConnected(const QUuid &peripheral) const override;
    // BlueZ splits long writes itself.
    int maximumWriteLength(const QUuid &) const override { return 512; }
    int maximumWriteWithoutResponseLength(const QUuid &peripheral) const override;
    void discoverServices(const QUuid &peripheral, const QUuid &service) override;
    void discoverCharacteristics(const QUuid &peripheral, const QUuid &service,
                                 const QList<QUuid> &characteristics) override;
    void readValue(const QUuid &peripheral, const QUuid &characteristic) override;
    void writeValue(const QUuid &peripheral, const QUuid &characteristic, const QByteArray &value,
                    bool withResponse) override;
    void setNotifyValue(const QUuid &peripheral, const QUuid &characteristic, bool enabled) override;

private:
    struct Link {
        QUuid id;
        std::unique_ptr<QLowEnergyController, void (*)(QLowEnergyController *)> controller{nullptr, nullptr};
        std::unique_ptr<QLowEnergyService, void (*)(QLowEnergyService *)> service{nullptr, nullptr};
        bool wasConnected = false;
        std::deque<QBluetoothUuid> reads;
        std::deque<QBluetoothUuid> writes;
    };

    struct DeviceRecord {
        QString name;
        bool connected = false;
        QList<QBluetoothUuid> uuids;
    };
    // The devices bluetoothd knows, from its object manager; empty without a system bus.
    QHash<QUuid, DeviceRecord> knownDevices() const;

    void updateState();
    void updateDiscovery();
    void sighted(const QBluetoothDeviceInfo &info);
    void startController(Link &link);
    void controllerFailed(const QUuid &id);
    Link *link(const QUuid &id) const;
    QLowEnergyCharacteristic characteristic(const QUuid &id, const QBluetoothUuid &uuid) const;

    bool m_busAvailable = false;
    std::unique_ptr<QBluetoothLocalDevice> m_local;
    std::unique_ptr<QBluetoothDeviceDiscoveryAgent> m_agent;
    BleCentralState m_state = BleCentralState::unknown;
    QBluetoothUuid m_scanService;
    bool m_scanning = false;
    QHash<QUuid, std::shared_ptr<Link>> m_links;
    // Pending connections BlueZ gave up on: asked for again when the device advertises.
    QSet<QUuid> m_waiting;
};
