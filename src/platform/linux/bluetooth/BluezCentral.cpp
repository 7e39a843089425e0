/*
 * Plays the LE central on Qt Bluetooth: one agent searches, and each peripheral being connected or
 * connected has a link holding its controller and one service. attach() has to run first, as it
 * creates the adapter and the agent. An attempt that fails keeps its link and waits for the
 * device's next sighting. The caller's scan and these waiting peripherals share the agent, so a
 * change to either is followed by updateDiscovery(). Signal handlers capture the identifier and
 * look the link up again, because it may have gone in the meantime.
 */
#include "platform/linux/bluetooth/BluezCentral.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QLowEnergyDescriptor>
#include <QMetaObject>

#include <algorithm>

namespace {

using InterfaceMap = QMap<QString, QVariantMap>;
using ManagedObjects = QMap<QDBusObjectPath, InterfaceMap>;

// The deleter of a link's controller. Deletion waits for the event loop because a link can be
// removed from inside a signal of this very controller.
void deleteLaterController(QLowEnergyController *c)
{
    if (!c)
        return;
    // No late report of a cancelled connection may reach the manager.
    QObject::disconnect(c, nullptr, nullptr, nullptr);
    c->disconnectFromDevice();
    c->deleteLater();
}

void deleteLaterService(QLowEnergyService *s)
{
    if (!s)
        return;
    // The service may still be delivering a signal when its link goes or another service takes its
    // place; deletion is put off for the same reason.
    QObject::disconnect(s, nullptr, nullptr, nullptr);
    s->deleteLater();
}

} // namespace

// Puts the address into the last 12 digits of an otherwise zero UUID: 00:11:22:33:44:55 becomes
// 00000000-0000-0000-0000-001122334455. Without the padding, leading zeros would be lost and the
// text would be no valid UUID.
QUuid BluezCentral::identifierFor(const QBluetoothAddress &address)
{
    const QString hex = QStringLiteral("%1").arg(address.toUInt64(), 12, 16, QLatin1Char('0')).toUpper();
    return QUuid(QStringLiteral("00000000-0000-0000-0000-") + hex);
}

// The reverse of identifierFor(). An identifier with another prefix gives a null address, which
// connectPeripheral() turns away.
QBluetoothAddress BluezCentral::addressFor(const QUuid &identifier)
{
    const QString text = identifier.toString(QUuid::WithoutBraces);
    if (!text.startsWith(QLatin1String("00000000-0000-0000-0000-")))
        return {};
    bool ok = false;
    // The prefix is 24 characters long, 20 digits and 4 hyphens; what follows is the address in
    // hexadecimal.
    const quint64 value = text.mid(24).toULongLong(&ok, 16);
    return ok ? QBluetoothAddress(value) : QBluetoothAddress();
}

BluezCentral::BluezCentral(QObject *parent)
    : BleCentral(parent)
{}

void BluezCentral::attach()
{
    // QtDBus can unpack the nested maps of knownDevices()'s reply only once their types are
    // registered.
    qDBusRegisterMetaType<InterfaceMap>();
    qDBusRegisterMetaType<ManagedObjects>();
    m_busAvailable = QDBusConnection::systemBus().isConnected();
    if (m_busAvailable) {
        m_local = std::make_unique<QBluetoothLocalDevice>();
        connect(m_local.get(), &QBluetoothLocalDevice::hostModeStateChanged, this, &BluezCentral::updateState);
        m_agent = std::make_unique<QBluetoothDeviceDiscoveryAgent>();
        // Our own timers end searches.
        m_agent->setLowEnergyDiscoveryTimeout(0);
        connect(m_agent.get(), &QBluetoothDeviceDiscoveryAgent::deviceDiscovered, this, &BluezCentral::sighted);
        // A device the agent has already listed reports later changes, its signal strength among
        // them, through this signal; without it a waiting peripheral seen once before in the same
        // search could be missed.
        connect(m_agent.get(), &QBluetoothDeviceDiscoveryAgent::deviceUpdated, this,
                [this](const QBluetoothDeviceInfo &info, QBluetoothDeviceInfo::Fields) { sighted(info); });
    }
    // Also without a system bus: there is no adapter then, and the state becomes unsupported.
    updateState();
}

BluezCentral::~BluezCentral()
{
    // Each link's deleters cut the signals and ask the device to disconnect.
    m_links.clear();
    if (m_agent)
        m_agent->stop();
}

void BluezCentral::updateState()
{
    BleCentralState state = BleCentralState::unsupported;
    // Each mode other than powered off counts as on, whether or not the adapter is connectable or
    // discoverable.
    if (m_local && m_local->isValid())
        state = m_local->hostMode() == QBluetoothLocalDevice::HostPoweredOff ? BleCentralState::poweredOff
                                                                             : BleCentralState::poweredOn;
    m_state = state;
    // Without power, the scan, the waiting peripherals and the links are all forgotten, and no
    // disconnected signal is sent for them: stateChanged has to tell the listener, who must scan
    // and connect anew once power is back.
    if (state != BleCentralState::poweredOn) {
        m_scanning = false;
        m_waiting.clear();
        m_links.clear();
    }
    updateDiscovery();
    // Last, so that a listener sees the new state and may start a scan from its handler. It is
    // also sent when the adapter's mode changed but the state did not.
    Q_EMIT stateChanged();
}

// Compares what is wanted with what the agent does and acts only on a difference, so it can be
// called after any change.
void BluezCentral::updateDiscovery()
{
    if (!m_agent)
        return;
    const bool wanted = m_state == BleCentralState::poweredOn && (m_scanning || !m_waiting.isEmpty());
    if (wanted && !m_agent->isActive())
        m_agent->start(QBluetoothDeviceDiscoveryAgent::LowEnergyMethod);
    else if (!wanted && m_agent->isActive())
        m_agent->stop();
}

void BluezCentral::sighted(const QBluetoothDeviceInfo &info)
{
    // The agent also lists devices bluetoothd merely remembers; only a fresh signal strength is a sighting.
    if (info.rssi() == 0)
        return;
    const QUuid id = identifierFor(info.address());
    // A waiting peripheral is in reach again: take it off the list and try once more. The search
    // then stops unless a scan or another waiting peripheral needs it.
    if (m_waiting.remove(id)) {
        if (auto *l = link(id))
            startController(*l);
        updateDiscovery();
    }
    if (!m_scanning || !info.serviceUuids().contains(m_scanService))
        return;
    // Qt gives BlueZ's alias, which falls back to the address: only a real name counts.
    QString name = info.name();
    const QString address = info.address().toString();
    if (name.compare(address, Qt::CaseInsensitive) == 0 ||
        name.compare(QString(address).replace(QLatin1Char(':'), QLatin1Char('-')), Qt::CaseInsensitive) == 0)
        name.clear();
    Q_EMIT discovered(id, QString(), name, int(info.rssi()));
}

// Asks bluetoothd for all its objects and keeps the devices, keyed as identifierFor() names them.
// A failed call gives an empty result, just like having no devices.
QHash<QUuid, BluezCentral::DeviceRecord> BluezCentral::knownDevices() const
{
    QHash<QUuid, DeviceRecord> devices;
    if (!m_busAvailable)
        return devices;
    auto message = QDBusMessage::createMethodCall(QStringLiteral("org.bluez"), QStringLiteral("/"),
                                                  QStringLiteral("org.freedesktop.DBus.ObjectManager"),
                                                  QStringLiteral("GetManagedObjects"));
    // Blocks the calling thread until the answer comes, for 2 seconds at most.
    const QDBusReply<ManagedObjects> reply = QDBusConnection::systemBus().call(message, QDBus::Block, 2000);
    if (!reply.isValid())
        return devices;
    for (const auto &interfaces : reply.value()) {
        // Adapters and GATT objects are in the same reply; only objects with this interface are
        // devices.
        const auto it = interfaces.find(QStringLiteral("org.bluez.Device1"));
        if (it == interfaces.end())
            continue;
        const QBluetoothAddress address(it->value(QStringLiteral("Address")).toString());
        if (address.isNull())
            continue;
        DeviceRecord record;
        record.name = it->value(QStringLiteral("Name")).toString();
        record.connected = it->value(QStringLiteral("Connected")).toBool();
        for (const auto &uuid : it->value(QStringLiteral("UUIDs")).toStringList())
            record.uuids << QBluetoothUuid(uuid);
        // A device known to two adapters appears twice; the later object replaces the earlier one.
        devices.insert(identifierFor(address), record);
    }
    return devices;
}

void BluezCentral::scanForPeripherals(const QUuid &service)
{
    // A scan asked for without power is dropped, not remembered: ask again after stateChanged.
    if (m_state != BleCentralState::poweredOn)
        return;
    // One service at a time; another call replaces the one looked for.
    m_scanService = service;
    m_scanning = true;
    updateDiscovery();
}

void BluezCentral::stopScan()
{
    // The agent may go on searching for peripherals that wait to be connected, but sightings are
    // no longer reported.
    m_scanning = false;
    updateDiscovery();
}

QList<QUuid> BluezCentral::retrievePeripherals(const QList<QUuid> &identifiers)
{
    if (m_state != BleCentralState::poweredOn)
        return {};
    const auto devices = knownDevices();
    QList<QUuid> found;
    // The result keeps the caller's order.
    for (const auto &id : identifiers) {
        if (devices.contains(id))
            found << id;
    }
    return found;
}

QList<QUuid> BluezCentral::retrieveConnectedPeripherals(const QUuid &service)
{
    if (m_state != BleCentralState::poweredOn)
        return {};
    QList<QUuid> found;
    const auto devices = knownDevices();
    for (auto it = devices.begin(); it != devices.end(); ++it) {
        // Connected as BlueZ sees it, so devices that another program connected are found too.
        // Their order is that of the hash, not a fixed one.
        if (it->connected && it->uuids.contains(QBluetoothUuid(service)))
            found << it.key();
    }
    return found;
}

// The pointer is borrowed and good only while the link stays in m_links; do not keep it across an
// emitted signal.
BluezCentral::Link *BluezCentral::link(const QUuid &id) const
{
    const auto it = m_links.find(id);
    return it == m_links.end() ? nullptr : it->get();
}

void BluezCentral::connectPeripheral(const QUuid &peripheral)
{
    if (m_state != BleCentralState::poweredOn || addressFor(peripheral).isNull())
        return;
    auto l = std::make_shared<Link>();
    l->id = peripheral;
    // Inserted before the controller starts, because a failure reported from inside
    // connectToDevice has to find the link. An older link of the same peripheral is replaced, and
    // its connection ends without a disconnected signal.
    m_links.insert(peripheral, l);
    startController(*l);
}

void BluezCentral::startController(Link &l)
{
    QBluetoothDeviceInfo info(addressFor(l.id), QString(), 0);
    info.setCoreConfigurations(QBluetoothDeviceInfo::LowEnergyCoreConfiguration);
    // A retry comes through here as well and gives the same link a new controller.
    l.controller = {QLowEnergyController::createCentral(info), &deleteLaterController};
    auto *c = l.controller.get();
    const QUuid id = l.id;
    connect(c, &QLowEnergyController::connected, this, [this, id] {
        if (auto *l = link(id)) {
            l->wasConnected = true;
            Q_EMIT connected(id);
        }
    });
    connect(c, &QLowEnergyController::disconnected, this, [this, id] {
        auto *l = link(id);
        if (!l)
            return;
        // An end before the first connection is a failed attempt and is retried; only a connection
        // that once stood is reported as lost.
        if (!l->wasConnected) {
            controllerFailed(id);
            return;
        }
        m_links.remove(id);
        Q_EMIT disconnected(id, QString());
    });
    connect(c, &QLowEnergyController::errorOccurred, this, [this, id](QLowEnergyController::Error) {
        auto *l = link(id);
        if (!l)
            return;
        if (!l->wasConnected) {
            controllerFailed(id);
        } else if (l->controller->state() == QLowEnergyController::UnconnectedState) {
            m_links.remove(id);
            Q_EMIT disconnected(id, QString());
        }
    });
    connect(c, &QLowEnergyController::discoveryFinished, this, [this, id] {
        if (auto *l = link(id)) {
            const QList<QBluetoothUuid> services = l->controller->services();
            Q_EMIT servicesDiscovered(id, QList<QUuid>(services.cbegin(), services.cend()));
        }
    });
    c->connectToDevice();
}

// The caller is not told of the failure: the attempt stays open until the device is sighted again,
// the connection is cancelled or the power goes.
void BluezCentral::controllerFailed(const QUuid &id)
{
    // Qt reports some failures from inside connectToDevice: retry from the event loop, never re-entrantly.
    QMetaObject::invokeMethod(
        this,
        [this, id] {
            // By this turn the link may have been cancelled, so it is looked up anew.
            auto *l = link(id);
            if (!l || l->wasConnected)
                return;
            l->controller.reset();
            m_waiting.insert(id);
            updateDiscovery();
        },
        Qt::QueuedConnection);
}

void BluezCentral::cancelPeripheralConnection(const QUuid &peripheral)
{
    m_waiting.remove(peripheral);
    auto *l = link(peripheral);
    if (!l) {
        updateDiscovery();
        return;
    }
    // Taken before the link is removed, since that destroys the controller and cuts its signals;
    // the disconnected signal must therefore be sent from here. An attempt that never connected
    // ends silently.
    const bool wasConnected =
        l->wasConnected && l->controller && l->controller->state() != QLowEnergyController::UnconnectedState;
    m_links.remove(peripheral);
    updateDiscovery();
    if (wasConnected)
        Q_EMIT disconnected(peripheral, QString());
}

// True also means that the link and its controller exist, so callers use both without another
// check. The controller's discovering and discovered states count as connected.
bool BluezCentral::isConnected(const QUuid &peripheral) const
{
    auto *l = link(peripheral);
    return l && l->wasConnected && l->controller && l->controller->state() != QLowEnergyController::UnconnectedState &&
           l->controller->state() != QLowEnergyController::ConnectingState;
}

int BluezCentral::maximumWriteWithoutResponseLength(const QUuid &peripheral) const
{
    // BlueZ exchanges the MTU after the connection and may raise it later; Qt reports the current value.
    auto *l = link(peripheral);
    if (!l || !l->controller)
        return 20;
    // A write takes 3 bytes of the MTU for its opcode and handle: 247 leaves 244, and the smallest
    // MTU, 23, leaves the 20 used as the floor.
    return std::max(20, l->controller->mtu() - 3);
}

// The service asked for is not used as a filter: all services are discovered and reported.
void BluezCentral::discoverServices(const QUuid &peripheral, const QUuid &)
{
    if (isConnected(peripheral))
        link(peripheral)->controller->discoverServices();
}

void BluezCentral::discoverCharacteristics(const QUuid &peripheral, const QUuid &service, const QList<QUuid> &)
{
    if (!isConnected(peripheral))
        return;
    auto *l = link(peripheral);
    // A link holds one service at a time: the former one is dropped, and later reads, writes and
    // notifications reach only this one. The list of characteristics is not used as a filter.
    l->service = {l->controller->createServiceObject(QBluetoothUuid(service)), &deleteLaterService};
    auto *s = l->service.get();
    // Null when the controller knows no such service; no signal tells the caller.
    if (!s)
        return;
    const QUuid id = peripheral;
    connect(s, &QLowEnergyService::stateChanged, this, [this, id, service](QLowEnergyService::ServiceState state) {
        auto *l = link(id);
        if (!l || !l->service || state != QLowEnergyService::RemoteServiceDiscovered)
            return;
        QList<QUuid> uuids;
        for (const auto &c : l->service->characteristics())
            uuids << c.uuid();
        Q_EMIT characteristicsDiscovered(id, service, uuids);
    });
    connect(s, &QLowEnergyService::characteristicRead, this,
            [this, id](const QLowEnergyCharacteristic &c, const QByteArray &v) {
                // Service errors do not say which characteristic they concern, so the link queues
                // the requested ones in order; each answer takes the front one off.
                if (auto *l = link(id); l && !l->reads.empty())
                    l->reads.pop_front();
                Q_EMIT valueUpdated(id, c.uuid(), v, false);
            });
    // A notification answers no request, so the queue of reads is left alone.
    connect(s, &QLowEnergyService::characteristicChanged, this,
            [this, id](const QLowEnergyCharacteristic &c, const QByteArray &v) {
                Q_EMIT valueUpdated(id, c.uuid(), v, false);
            });
    connect(s, &QLowEnergyService::characteristicWritten, this,
            [this, id](const QLowEnergyCharacteristic &c, const QByteArray &) {
                if (auto *l = link(id); l && !l->writes.empty())
                    l->writes.pop_front();
                Q_EMIT valueWritten(id, c.uuid(), false);
            });
    connect(s, &QLowEnergyService::errorOccurred, this, [this, id](QLowEnergyService::ServiceError error) {
        auto *l = link(id);
        if (!l || !l->service)
            return;
        // Read errors come as service errors: report the last value known, marked as failed.
        if (error == QLowEnergyService::CharacteristicReadError && !l->reads.empty()) {
            const auto uuid = l->reads.front();
            l->reads.pop_front();
            Q_EMIT valueUpdated(id, uuid, l->service->characteristic(uuid).value(), true);
        } else if (error == QLowEnergyService::CharacteristicWriteError && !l->writes.empty()) {
            const auto uuid = l->writes.front();
            l->writes.pop_front();
            Q_EMIT valueWritten(id, uuid, true);
        }
    });
    // A full discovery would read every readable value, the authentication answer included, before we ask.
    s->discoverDetails(QLowEnergyService::SkipValueDiscovery);
}

// The gate for reading, writing and notifying: without a link, a service or a connection the
// characteristic is invalid, so a valid one lets the callers use the link and its service
// directly.
QLowEnergyCharacteristic BluezCentral::characteristic(const QUuid &id, const QBluetoothUuid &uuid) const
{
    auto *l = link(id);
    if (!l || !l->service || !isConnected(id))
        return {};
    return l->service->characteristic(uuid);
}

void BluezCentral::readValue(const QUuid &peripheral, const QUuid &uuid)
{
    const auto c = characteristic(peripheral, uuid);
    if (!c.isValid())
        return;
    // Queued before the request goes out, so that an answer or error finds its entry.
    link(peripheral)->reads.push_back(uuid);
    link(peripheral)->service->readCharacteristic(c);
}

void BluezCentral::writeValue(const QUuid &peripheral, const QUuid &uuid, const QByteArray &value, bool withResponse)
{
    const auto c = characteristic(peripheral, uuid);
    if (!c.isValid())
        return;
    // Only a write with response is answered; queueing the others would leave entries that a later
    // error would be blamed on.
    if (withResponse)
        link(peripheral)->writes.push_back(uuid);
    link(peripheral)
        ->service->writeCharacteristic(
            c, value, withResponse ? QLowEnergyService::WriteWithResponse : QLowEnergyService::WriteWithoutResponse);
}

void BluezCentral::setNotifyValue(const QUuid &peripheral, const QUuid &uuid, bool enabled)
{
    const auto c = characteristic(peripheral, uuid);
    if (!c.isValid())
        return;
    // Notifications are switched on the device by writing this descriptor; a characteristic
    // without it is left as it is. No signal reports whether the write succeeded.
    const auto cccd = c.descriptor(QBluetoothUuid::DescriptorType::ClientCharacteristicConfiguration);
    if (!cccd.isValid())
        return;
    link(peripheral)
        ->service->writeDescriptor(cccd, enabled ? QLowEnergyCharacteristic::CCCDEnableNotification
                                                 : QLowEnergyCharacteristic::CCCDDisable);
}

#include "moc_BluezCentral.cpp"
