/*
 * Writes a bus configuration into a temporary folder, starts a dbus-daemon on it and keeps the
 * address the daemon prints. connection() opens named connections to that address, so start() has
 * to succeed first. The names are remembered, and the destructor closes them before it kills the
 * daemon.
 */
#include "BareSessionBus.h"

#include "TestUtil.h"

#include <QFile>

BareSessionBus::~BareSessionBus()
{
    // Closed while the daemon still runs, so that no connection sees its bus vanish.
    for (const QString &name : m_connections)
        QDBusConnection::disconnectFromBus(name);
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }
}

std::optional<QString> BareSessionBus::start()
{
    if (!m_dir.isValid())
        return QStringLiteral("no temporary folder");
    const QString services = m_dir.filePath(QStringLiteral("services"));
    const QString config = m_dir.filePath(QStringLiteral("session.conf"));
    // The session bus's own policy, without the standard service folders.
    writeFileBytes(services + QStringLiteral("/.keep"), QByteArray());
    // Both paths go in through one arg() call, so a percent sign in the first is not taken for a
    // placeholder by the second.
    writeFileBytes(config, QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                                          "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                          "<busconfig>\n"
                                          "  <type>session</type>\n"
                                          "  <listen>unix:dir=%1</listen>\n"
                                          "  <auth>EXTERNAL</auth>\n"
                                          "  <servicedir>%2</servicedir>\n"
                                          "  <policy context=\"default\">\n"
                                          "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                                          "    <allow eavesdrop=\"true\"/>\n"
                                          "    <allow own=\"*\"/>\n"
                                          "  </policy>\n"
                                          "</busconfig>\n")
                               .arg(m_dir.path(), services)
                               .toUtf8());
    // Without --nofork the daemon could detach, and kill() would miss it. The address goes to
    // descriptor 1, the stdout read below.
    m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config,
                                                   QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!m_daemon.waitForStarted(10000))
        return QStringLiteral("dbus-daemon did not start: ") + m_daemon.errorString();
    // It prints its address once it listens.
    if (!pumpUntil([this] { return m_daemon.canReadLine() || m_daemon.state() == QProcess::NotRunning; }, 20000) ||
        !m_daemon.canReadLine())
        return QStringLiteral("dbus-daemon never said its address: ") +
               QString::fromUtf8(m_daemon.readAllStandardError());
    // With unix:dir the daemon picks the socket's name itself, so the full address is known only
    // from this line.
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    return std::nullopt;
}

QDBusConnection BareSessionBus::connection(const QString &name)
{
    // The name is the key in Qt's process-wide table: reusing one returns the existing connection.
    m_connections.append(name);
    return QDBusConnection::connectToBus(m_address, name);
}
