#include "platform/linux/LoadedBleCentral.h"

#include "support/Log.h"

#include <QMetaMethod>

LoadedBleCentral::LoadedBleCentral(SharedModule &module)
    : m_module(module)
{
    // BlueZ is reached from the first turn of the event loop: the state is announced from there anyway, and loading
    // Qt Bluetooth, the system bus and the adapter's first answers would hold up whoever builds the central (the
    // application's start).
    QMetaObject::invokeMethod(
        this, [this] { attach(); }, Qt::QueuedConnection);
}

LoadedBleCentral::~LoadedBleCentral() = default;

void LoadedBleCentral::attach()
{
    using Make = QObject *(*)(QObject *);
    if (const auto make = reinterpret_cast<Make>(m_module.symbol("quillonNewBluezCentral")))
        m_central.reset(make(nullptr));
    if (m_central) {
        // Every signal of the interface comes from the module's signal of the same signature.
        const QMetaObject &mine = BleCentral::staticMetaObject;
        const QMetaObject *theirs = m_central->metaObject();
        for (int i = mine.methodOffset(); i < mine.methodCount(); ++i) {
            const QMetaMethod signal = mine.method(i);
            if (signal.methodType() != QMetaMethod::Signal)
                continue;
            const int index = theirs->indexOfSignal(signal.methodSignature().constData());
            if (index < 0 || !connect(m_central.get(), theirs->method(index), this, signal))
                Log::line(QStringLiteral("[Module] the Bluetooth central has no signal %@"),
                          {QString::fromLatin1(signal.methodSignature())});
        }
    }
    m_attached = true;
    if (m_central && !QMetaObject::invokeMethod(m_central.get(), "attach", Qt::DirectConnection)) {
        Log::write(QStringLiteral("[Module] the Bluetooth central cannot attach"));
        m_central.reset();
    }
    // The module's central announces its own state once it has reached BlueZ.
    if (!m_central)
        Q_EMIT stateChanged();
}

BleCentralState LoadedBleCentral::state() const
{
    if (!m_central)
        return m_attached ? BleCentralState::unsupported : BleCentralState::unknown;
    int state = int(BleCentralState::unsupported);
    QMetaObject::invokeMethod(m_central.get(), "state", Qt::DirectConnection, Q_RETURN_ARG(int, state));
    return BleCentralState(state);
}

void LoadedBleCentral::scanForPeripherals(const QUuid &service)
{
    if (m_central)
        QMetaObject::invokeMethod(m_central.get(), "scanForPeripherals", Qt::DirectConnection, Q_ARG(QUuid, service));
}

void LoadedBleCentral::stopScan()
{
    if (m_central)
        QMetaObject::invokeMethod(m_central.get(), "stopScan", Qt::DirectConnection);
}

QList<QUuid> LoadedBleCentral::retrievePeripherals(const QList<QUuid> &identifiers)
{
    QList<QUuid> found;
    if (m_central)
        QMetaObject::invokeMethod(m_central.get(), "retrievePeripherals", Qt::DirectConnection,
                                  Q_RETURN_ARG(QList<QUuid>, found), Q_ARG(QList<QUuid>, identifiers));
    return found;
}

QList<QUuid> LoadedBleCentral::retrieveConnectedPeripherals(const QUuid &service)
{
    QList<QUuid> found;
    if (m_central)
        QMetaObject::invokeMethod(m_central.get(), "retrieveConnectedPeripherals", Qt::DirectConnection,
                                  Q_RETURN_ARG(QList<QUuid>, found), Q_ARG(QUuid, service));
    return found;
}

void LoadedBleCentral::connectPeripheral(const QUuid &peripheral)
{
    if (m_central)
        QMetaObject::invokeMethod(m_central.get(), "connectPeripheral", Qt::DirectConnection, Q_ARG(QUuid, peripheral));
}

void LoadedBleCentral::cancelPeripheralConnection(const QUuid &peripheral)
{
    if (m_central)
        QMetaObject::invokeMethod(m_central.get(), "cancelPeripheralConnection", Qt::DirectConnection,
                                  Q_ARG(QUuid, peripheral));
}

bool LoadedBleCentral::isConnected(const QUuid &peripheral) const
{
    bool connected = false;
    return m_central &&
           QMetaObject::invokeMethod(m_central.get(), "isConnected", Qt::DirectConnection,
                                     Q_RETURN_ARG(bool, connected), Q_ARG(QUuid, peripheral)) &&
           connected;
}

int LoadedBleCentral::maximumWriteWithoutResponseLength(const QUuid &peripheral) const
{
    int length = 20;
    if (m_central)
        QMetaObject::invokeMethod(m_central.get(), "maximumWriteWithoutResponseLength", Qt::DirectConnection,
                                  Q_RETURN_ARG(int, length), Q_ARG(QUuid, peripheral));
    return length;
}

void LoadedBleCentral::discoverServices(const QUuid &peripheral, const QUuid &service)
{
    if (m_central)
        QMetaObject::invokeMethod(m_central.get(), "discoverServices", Qt::DirectConnection, Q_ARG(QUuid, peripheral),
                                  Q_ARG(QUuid, service));
}

void LoadedBleCentral::discoverCharacteristics(const QUuid &peripheral, const QUuid &service,
                                               const QList<QUuid> &characteristics)
{
    if (m_central)
        QMetaObject::invokeMethod(m_central.get(), "discoverCharacteristics", Qt::DirectConnection,
                                  Q_ARG(QUuid, peripheral), Q_ARG(QUuid, service),
                                  Q_ARG(QList<QUuid>, characteristics));
}

void LoadedBleCentral::readValue(const QUuid &peripheral, const QUuid &characteristic)
{
    if (m_central)
        QMetaObject::invokeMethod(m_central.get(), "readValue", Qt::DirectConnection, Q_ARG(QUuid, peripheral),
                                  Q_ARG(QUuid, characteristic));
}

void LoadedBleCentral::writeValue(const QUuid &peripheral, const QUuid &characteristic, const QByteArray &value,
                                  bool withResponse)
{
    if (m_central)
        QMetaObject::invokeMethod(m_central.get(), "writeValue", Qt::DirectConnection, Q_ARG(QUuid, peripheral),
                                  Q_ARG(QUuid, characteristic), Q_ARG(QByteArray, value), Q_ARG(bool, withResponse));
}

void LoadedBleCentral::setNotifyValue(const QUuid &peripheral, const QUuid &characteristic, bool enabled)
{
    if (m_central)
        QMetaObject::invokeMethod(m_central.get(), "setNotifyValue", Qt::DirectConnection, Q_ARG(QUuid, peripheral),
                                  Q_ARG(QUuid, characteristic), Q_ARG(bool, enabled));
}

LoadedBlePlatform::LoadedBlePlatform(const QString &moduleFile)
    : m_module(moduleFile)
{}

#include "moc_LoadedBleCentral.cpp"
