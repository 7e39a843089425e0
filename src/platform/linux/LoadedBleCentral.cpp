/*
 * Stands in for a Bluetooth central that a plugin supplies later: the constructor only queues
 * attach(), which makes the real central and relays its signals. Until then, and for good when the
 * plugin cannot be loaded, commands are dropped and queries give fixed answers. m_central and
 * m_attached together tell these two cases apart. The object needs a running event loop in its
 * thread, and callers have to wait for stateChanged() before they issue commands.
 */
#include "platform/linux/LoadedBleCentral.h"

#include "platform/BleCentralPlugin.h"

LoadedBleCentral::LoadedBleCentral(PluginModule &module)
    : m_module(module)
{
    // BlueZ is reached from the first turn of the event loop: the state is announced from there anyway, and loading
    // Qt Bluetooth, the system bus and the adapter's first answers would hold up whoever builds the central (the
    // application's start).
    QMetaObject::invokeMethod(
        this, [this] { attach(); }, Qt::QueuedConnection);
}

// The queued attach() has this object as its context, so Qt discards the call when the central is
// destroyed before the event loop turns.
LoadedBleCentral::~LoadedBleCentral() = default;

void LoadedBleCentral::attach()
{
    // Without a plugin m_central stays null, which each forwarding method checks before use.
    if (BleCentralPlugin *plugin = m_module.instance<BleCentralPlugin>())
        m_central = plugin->createCentral();
    // Set even when loading failed, and before the signal below: a listener that calls state() or
    // missingLibrary() from stateChanged() must already see the final answer and not unknown.
    m_attached = true;
    if (BleCentral *central = m_central.get()) {
        // Signals are connected to signals, so listeners see this object as the sender. Whatever
        // the central emitted while it was being made is not relayed; the stateChanged() at the
        // end makes listeners read the state anew.
        connect(central, &BleCentral::stateChanged, this, &BleCentral::stateChanged);
        connect(central, &BleCentral::discovered, this, &BleCentral::discovered);
        connect(central, &BleCentral::connected, this, &BleCentral::connected);
        connect(central, &BleCentral::failedToConnect, this, &BleCentral::failedToConnect);
        connect(central, &BleCentral::disconnected, this, &BleCentral::disconnected);
        connect(central, &BleCentral::servicesDiscovered, this, &BleCentral::servicesDiscovered);
        connect(central, &BleCentral::characteristicsDiscovered, this, &BleCentral::characteristicsDiscovered);
        connect(central, &BleCentral::valueUpdated, this, &BleCentral::valueUpdated);
        connect(central, &BleCentral::valueWritten, this, &BleCentral::valueWritten);
    }
    // The module's central knows its state once made; without it the state is unsupported from now on.
    Q_EMIT stateChanged();
}

BleCentralState LoadedBleCentral::state() const
{
    // A null central means unknown before attach() and unsupported after it.
    if (!m_central)
        return m_attached ? BleCentralState::unsupported : BleCentralState::unknown;
    return m_central->state();
}

std::optional<QString> LoadedBleCentral::missingLibrary() const
{
    // No failure is reported before attach(), since this central has not yet tried the module.
    return m_attached ? m_module.failure() : std::nullopt;
}

void LoadedBleCentral::scanForPeripherals(const QUuid &service)
{
    // A scan asked for without a central is not remembered; one asked for before attach() has to
    // be asked for again afterwards.
    if (m_central)
        m_central->scanForPeripherals(service);
}

void LoadedBleCentral::stopScan()
{
    if (m_central)
        m_central->stopScan();
}

QList<QUuid> LoadedBleCentral::retrievePeripherals(const QList<QUuid> &identifiers)
{
    // An empty list may mean that no peripheral is known or that there is no central; state()
    // tells the two apart.
    return m_central ? m_central->retrievePeripherals(identifiers) : QList<QUuid>();
}

QList<QUuid> LoadedBleCentral::retrieveConnectedPeripherals(const QUuid &service)
{
    return m_central ? m_central->retrieveConnectedPeripherals(service) : QList<QUuid>();
}

void LoadedBleCentral::connectPeripheral(const QUuid &peripheral)
{
    // Without a central neither connected() nor failedToConnect() follows, so a caller must not
    // count on an answer to each request.
    if (m_central)
        m_central->connectPeripheral(peripheral);
}

void LoadedBleCentral::cancelPeripheralConnection(const QUuid &peripheral)
{
    if (m_central)
        m_central->cancelPeripheralConnection(peripheral);
}

bool LoadedBleCentral::isConnected(const QUuid &peripheral) const
{
    return m_central && m_central->isConnected(peripheral);
}

int LoadedBleCentral::maximumWriteLength(const QUuid &peripheral) const
{
    // Without the module nothing is written; BlueZ's own figure stands.
    return m_central ? m_central->maximumWriteLength(peripheral) : 512;
}

int LoadedBleCentral::maximumWriteWithoutResponseLength(const QUuid &peripheral) const
{
    // The qualified name calls the base class's own implementation; an unqualified call would come
    // back to this override and recurse without end.
    return m_central ? m_central->maximumWriteWithoutResponseLength(peripheral)
                     : BleCentral::maximumWriteWithoutResponseLength(peripheral);
}

void LoadedBleCentral::discoverServices(const QUuid &peripheral, const QUuid &service)
{
    if (m_central)
        m_central->discoverServices(peripheral, service);
}

void LoadedBleCentral::discoverCharacteristics(const QUuid &peripheral, const QUuid &service,
                                               const QList<QUuid> &characteristics)
{
    if (m_central)
        m_central->discoverCharacteristics(peripheral, service, characteristics);
}

void LoadedBleCentral::readValue(const QUuid &peripheral, const QUuid &characteristic)
{
    if (m_central)
        m_central->readValue(peripheral, characteristic);
}

void LoadedBleCentral::writeValue(const QUuid &peripheral, const QUuid &characteristic, const QByteArray &value,
                                  bool withResponse)
{
    // Without a central the value is dropped and no valueWritten() follows, even when a response
    // was asked for.
    if (m_central)
        m_central->writeValue(peripheral, characteristic, value, withResponse);
}

void LoadedBleCentral::setNotifyValue(const QUuid &peripheral, const QUuid &characteristic, bool enabled)
{
    if (m_central)
        m_central->setNotifyValue(peripheral, characteristic, enabled);
}

// One module object serves all centrals made here. They keep a reference to it, so the platform
// has to outlive them.
LoadedBlePlatform::LoadedBlePlatform(const QString &moduleFolder)
    : m_module(moduleFolder, kModule)
{}

#include "moc_LoadedBleCentral.cpp"
