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

// The Bluetooth LE central on BlueZ through Qt Bluetooth, the object of the Bluetooth module
// (libquillon-bluetooth.so). It links nothing of ours: LoadedBleCentral drives it through Qt's meta-object calls, so
// its methods and signals are those of BleCentral in Qt's own types (a state is a BleCentralState's value).
// Identifiers are "00000000-0000-0000-0000-" followed by the device address. bluetoothd, not this process, owns the
// LE connection, so a connection must be cancelled before the process ends. A connection BlueZ gives up on before it
// succeeds stays pending here and is asked for again when the device next advertises. Without a system bus or an
// adapter the state is unsupported and every call does nothing.
class BluezCentral final : public QObject {
    Q_OBJECT
public:
    explicit BluezCentral(QObject *parent = nullptr);
    ~BluezCentral() override;

    static QUuid identifierFor(const QBluetoothAddress &address);
    static QBluetoothAddress addressFor(const QUuid &identifier);

    // Opens the system bus, the adapter and the discovery agent, and announces the state.
    Q_INVOKABLE void attach();
    Q_INVOKABLE int state() const { return int(m_state); }
    Q_INVOKABLE void scanForPeripherals(const QUuid &service);
    Q_INVOKABLE void stopScan();
    Q_INVOKABLE QList<QUuid> retrievePeripherals(const QList<QUuid> &identifiers);
    Q_INVOKABLE QList<QUuid> retrieveConnectedPeripherals(const QUuid &service);
    Q_INVOKABLE void connectPeripheral(const QUuid &peripheral);
    Q_INVOKABLE void cancelPeripheralConnection(const QUuid &peripheral);
    Q_INVOKABLE bool isConnected(const QUuid &peripheral) const;
    Q_INVOKABLE int maximumWriteWithoutResponseLength(const QUuid &peripheral) const;
    Q_INVOKABLE void discoverServices(const QUuid &peripheral, const QUuid &service);
    Q_INVOKABLE void discoverCharacteristics(const QUuid &peripheral, const QUuid &service,
                                             const QList<QUuid> &characteristics);
    Q_INVOKABLE void readValue(const QUuid &peripheral, const QUuid &characteristic);
    Q_INVOKABLE void writeValue(const QUuid &peripheral, const QUuid &characteristic, const QByteArray &value,
                                bool withResponse);
    Q_INVOKABLE void setNotifyValue(const QUuid &peripheral, const QUuid &characteristic, bool enabled);

Q_SIGNALS:
    void stateChanged();
    void discovered(const QUuid &peripheral, const QString &localName, const QString &name, int rssi);
    void connected(const QUuid &peripheral);
    void failedToConnect(const QUuid &peripheral, const QString &error);
    void disconnected(const QUuid &peripheral, const QString &error);
    void servicesDiscovered(const QUuid &peripheral, const QList<QUuid> &services);
    void characteristicsDiscovered(const QUuid &peripheral, const QUuid &service, const QList<QUuid> &characteristics);
    void valueUpdated(const QUuid &peripheral, const QUuid &characteristic, const QByteArray &value, bool error);
    void valueWritten(const QUuid &peripheral, const QUuid &characteristic, bool error);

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
