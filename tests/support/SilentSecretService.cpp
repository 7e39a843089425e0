/*
 * Launches a private dbus-daemon, connects to it under a connection name unique to this object and
 * claims the Secret Service name there, backed by a virtual object that swallows calls. start()
 * goes from process to address, connection, object and name, and returns a reason at the first
 * step that fails. The destructor takes down whatever was reached.
 */
#include "SilentSecretService.h"

#include <QDBusConnectionInterface>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QUuid>

#include <optional>

class SilentSecretService::Sink final : public QDBusVirtualObject {
public:
    QString introspect(const QString &) const override { return {}; }
    // Taken, never answered: the caller waits until its own timeout.
    bool handleMessage(const QDBusMessage &, const QDBusConnection &) override
    {
        ++count;
        // Claiming the message as handled keeps Qt from sending an error reply, which would end
        // the caller's wait at once.
        return true;
    }
    std::atomic<int> count = 0;
};

SilentSecretService::SilentSecretService()
    : m_connectionName(QStringLiteral("silent-secrets-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
    , m_sink(std::make_unique<Sink>())
{
}

SilentSecretService::~SilentSecretService()
{
    // The address is set just before connecting, so a start() that failed earlier has no
    // connection to undo.
    if (!m_address.isEmpty()) {
        QDBusConnection(m_connectionName).unregisterObject(QStringLiteral("/"));
        QDBusConnection::disconnectFromBus(m_connectionName);
    }
    if (m_bus.state() != QProcess::NotRunning) {
        m_bus.terminate();
        if (!m_bus.waitForFinished(5000))
            m_bus.kill();
        m_bus.waitForFinished(2000);
    }
}

std::optional<QString> SilentSecretService::start()
{
    m_bus.start(QStringLiteral("dbus-daemon"),
                {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!m_bus.waitForStarted(10000))
        return QStringLiteral("dbus-daemon did not start: ") + m_bus.errorString();
    QByteArray output;
    const QDeadlineTimer deadline(15000);
    // The address may arrive in pieces, so output is gathered until a newline completes it, within
    // 15 s in all.
    while (!output.contains('\n')) {
        if (deadline.hasExpired() || m_bus.state() == QProcess::NotRunning)
            return QStringLiteral("dbus-daemon gave no address");
        m_bus.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
        output += m_bus.readAllStandardOutput();
    }
    m_address = QString::fromUtf8(output.left(output.indexOf('\n'))).trimmed();
    QDBusConnection bus = QDBusConnection::connectToBus(m_address, m_connectionName);
    if (!bus.isConnected())
        return QStringLiteral("cannot connect to the private bus: ") + bus.lastError().message();
    // SubPath gives the sink the calls to paths below the root too. It is registered before the
    // name is taken, so whoever finds the name owned meets the sink.
    if (!bus.registerVirtualObject(QStringLiteral("/"), m_sink.get(), QDBusConnection::SubPath))
        return QStringLiteral("cannot register the silent object");
    if (!bus.registerService(QStringLiteral("org.freedesktop.secrets")))
        return QStringLiteral("cannot own org.freedesktop.secrets: ") + bus.lastError().message();
    return std::nullopt;
}

int SilentSecretService::calls() const
{
    return m_sink->count;
}
