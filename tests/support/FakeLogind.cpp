#include "FakeLogind.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QUuid>
#include <QVariantMap>

class Manager final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    using QObject::QObject;

public Q_SLOTS:
    QDBusObjectPath GetSessionByPID(uint) { return QDBusObjectPath(FakeLogind::sessionPath); }
};

FakeLogind::FakeLogind()
    : m_connectionName(QStringLiteral("fake-logind-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{}

FakeLogind::~FakeLogind()
{
    {
        QDBusConnection bus(m_connectionName);
        if (bus.isConnected())
            bus.unregisterObject(QStringLiteral("/org/freedesktop/login1"));
    }
    QDBusConnection::disconnectFromBus(m_connectionName);
    delete m_manager;
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.kill();
        m_daemon.waitForFinished(3000);
    }
}

bool FakeLogind::start()
{
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!m_daemon.waitForStarted(5000))
        return false;
    for (int i = 0; i < 50 && !m_daemon.canReadLine(); ++i)
        m_daemon.waitForReadyRead(100);
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    if (m_address.isEmpty())
        return false;
    QDBusConnection bus = QDBusConnection::connectToBus(m_address, m_connectionName);
    if (!bus.isConnected() || !bus.registerService(QStringLiteral("org.freedesktop.login1")))
        return false;
    m_manager = new Manager;
    return bus.registerObject(QStringLiteral("/org/freedesktop/login1"), m_manager, QDBusConnection::ExportAllSlots);
}

QDBusConnection FakeLogind::clientConnection(const QString &name) const
{
    return QDBusConnection::connectToBus(m_address, name);
}

void FakeLogind::sendPrepareForSleep(bool start)
{
    QDBusMessage signal =
        QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                   QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"));
    signal << start;
    QDBusConnection(m_connectionName).send(signal);
}

void FakeLogind::sendSessionActive(bool active)
{
    QDBusMessage signal = QDBusMessage::createSignal(sessionPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("PropertiesChanged"));
    signal << QStringLiteral("org.freedesktop.login1.Session")
           << QVariantMap{{QStringLiteral("Active"), QVariant::fromValue(active)}} << QStringList();
    QDBusConnection(m_connectionName).send(signal);
}

#include "FakeLogind.moc"
