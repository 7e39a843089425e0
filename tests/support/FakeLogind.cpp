/*
 * Launches a private dbus-daemon and answers on it as the login manager, so clients can take
 * inhibitors and receive sleep and session signals without touching the system bus. start() comes
 * first: it reads the daemon's address, connects, takes the service name and registers the Manager
 * whose slots answer the calls. The signals go out over that same named connection, and the
 * inhibitor queries read what the Manager recorded.
 */
#include "FakeLogind.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QUuid>
#include <QVariantMap>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

class Manager final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    using QObject::QObject;

public Q_SLOTS:
    QDBusObjectPath GetSessionByPID(uint) { return QDBusObjectPath(FakeLogind::sessionPath); }

    // Like the real one: the caller gets one end of a pipe, the manager watches the other for the hang-up.
    QDBusUnixFileDescriptor Inhibit(const QString &what, const QString &who, const QString &why, const QString &mode)
    {
        calls.append({what, who, why, mode});
        int ends[2] = {-1, -1};
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return {};
        readEnds.push_back(ends[0]);
        // The local write end has to be closed too: while any copy of it stays open, the read end
        // reports no hang-up.
        QDBusUnixFileDescriptor handed(ends[1]); // keeps a copy of its own
        ::close(ends[1]);
        return handed;
    }

public:
    ~Manager() override
    {
        for (int fd : readEnds)
            ::close(fd);
    }

    QList<QStringList> calls;
    std::vector<int> readEnds;
};

FakeLogind::FakeLogind()
    : m_connectionName(QStringLiteral("fake-logind-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{}

FakeLogind::~FakeLogind()
{
    {
        // The scope drops this handle before disconnectFromBus gives up the name. The manager is
        // deleted only after the object is unregistered and the connection closed, so no call can
        // arrive for a deleted object.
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
    // With --nofork the daemon stays the direct child, so kill() in the destructor reaches it;
    // --print-address=1 writes the address to stdout, where QProcess can read it.
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!m_daemon.waitForStarted(5000))
        return false;
    // Waits for a whole line, since output may arrive in pieces: at most 50 rounds of 100 ms,
    // about 5 seconds. If nothing was printed, the address is empty and start() fails.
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
    // PropertiesChanged carries the interface name, the map of changed values and the list of
    // invalidated names, which is empty here because the new value is sent along.
    QDBusMessage signal = QDBusMessage::createSignal(sessionPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("PropertiesChanged"));
    signal << QStringLiteral("org.freedesktop.login1.Session")
           << QVariantMap{{QStringLiteral("Active"), QVariant::fromValue(active)}} << QStringList();
    QDBusConnection(m_connectionName).send(signal);
}

QList<QStringList> FakeLogind::inhibitCalls() const
{
    return m_manager ? m_manager->calls : QList<QStringList>{};
}

bool FakeLogind::inhibitorReleased(int index) const
{
    if (!m_manager || index < 0 || size_t(index) >= m_manager->readEnds.size())
        return false;
    pollfd watch{m_manager->readEnds[size_t(index)], POLLIN, 0};
    // The zero timeout makes this a snapshot that never blocks, so a caller expecting a release
    // may have to ask again. POLLHUP appears once the last write end is closed.
    return ::poll(&watch, 1, 0) == 1 && (watch.revents & POLLHUP);
}

#include "FakeLogind.moc"
