#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

// Whether this program may use Bluetooth at all. Linux asks nothing: a central that can reach the Bluetooth daemon
// is allowed; one the system bus refuses reports the unauthorized state instead.
enum class BleAuthorization { notDetermined, restricted, denied, allowedAlways };

enum class BleCentralState { unknown, resetting, unsupported, unauthorized, poweredOff, poweredOn };

// A Bluetooth LE central: scanning, connections and the GATT operations of connected peripherals. Peripherals are
// named by a UUID identifier that stays the same across launches. Every call returns at once; results arrive as
// signals on the central's thread (the main thread). Peripheral and characteristic operations on a peripheral that
// is not connected do nothing.
class BleCentral : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual BleCentralState state() const = 0;
    // Why the state is unsupported when a library this program loads is missing, as the user is told; none when the
    // system itself has no Bluetooth to offer.
    virtual std::optional<QString> missingLibrary() const { return std::nullopt; }

    // Scans until stopScan for peripherals advertising the service; each sighting is reported by discovered().
    virtual void scanForPeripherals(const QUuid &service) = 0;
    virtual void stopScan() = 0;
    // The peripherals the system knows among these identifiers.
    virtual QList<QUuid> retrievePeripherals(const QList<QUuid> &identifiers) = 0;
    // The peripherals connected to this computer (by any program) that offer the service.
    virtual QList<QUuid> retrieveConnectedPeripherals(const QUuid &service) = 0;
    // Asks for a connection; it stays pending (no time limit) until it succeeds, fails or is cancelled.
    virtual void connectPeripheral(const QUuid &peripheral) = 0;
    // Cancels a pending connection or disconnects; the report of it (if any) is a disconnection or a failure.
    virtual void cancelPeripheralConnection(const QUuid &peripheral) = 0;
    virtual bool isConnected(const QUuid &peripheral) const = 0;
    // The largest value a write with response may carry.
    virtual int maximumWriteLength(const QUuid &peripheral) const = 0;
    // The largest value one write without response carries (the link's ATT MTU less 3). It can grow while the link
    // is up, so it is asked again before each write; 20 (the smallest MTU's) until the link says more.
    virtual int maximumWriteWithoutResponseLength(const QUuid &) const { return 20; }

    virtual void discoverServices(const QUuid &peripheral, const QUuid &service) = 0;
    virtual void discoverCharacteristics(const QUuid &peripheral, const QUuid &service,
                                         const QList<QUuid> &characteristics) = 0;
    virtual void readValue(const QUuid &peripheral, const QUuid &characteristic) = 0;
    virtual void writeValue(const QUuid &peripheral, const QUuid &characteristic, const QByteArray &value,
                            bool withResponse) = 0;
    virtual void setNotifyValue(const QUuid &peripheral, const QUuid &characteristic, bool enabled) = 0;

Q_SIGNALS:
    void stateChanged();
    // localName is the advertised name (empty when none); name the system's name of the peripheral (may be empty).
    void discovered(const QUuid &peripheral, const QString &localName, const QString &name, int rssi);
    void connected(const QUuid &peripheral);
    void failedToConnect(const QUuid &peripheral, const QString &error);
    void disconnected(const QUuid &peripheral, const QString &error);
    void servicesDiscovered(const QUuid &peripheral, const QList<QUuid> &services);
    void characteristicsDiscovered(const QUuid &peripheral, const QUuid &service, const QList<QUuid> &characteristics);
    // A read result or a notification. On a failed read, error is set and value is the last value known.
    void valueUpdated(const QUuid &peripheral, const QUuid &characteristic, const QByteArray &value, bool error);
    // A write with response completed.
    void valueWritten(const QUuid &peripheral, const QUuid &characteristic, bool error);
};

// Creates centrals; each program part that scans on its own (the firmware updater) may hold a second one.
class BlePlatform {
public:
    virtual ~BlePlatform() = default;
    virtual BleAuthorization authorization() const = 0;
    // A new central owned by the caller; its first stateChanged() follows once its state is known.
    virtual std::unique_ptr<BleCentral> createCentral() = 0;
};
