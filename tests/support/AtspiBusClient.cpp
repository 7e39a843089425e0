/*
 * Asks the session bus where the accessibility bus is, opens a separate named connection to it and
 * reads the tree of accessible objects there. The tree reads go through call() and check the reply
 * before decoding it, so a failed call gives an empty list or an invalid value. These calls block,
 * so whoever answers them must keep turning its event loop; when that is the caller's own process,
 * runAside() moves the calls to another thread and pumps events on this one.
 */
#include "AtspiBusClient.h"

#include "TestUtil.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QStringList>

#include <atomic>
#include <thread>

namespace {

const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");

std::optional<QString> accessibilityBusAddress()
{
    const QDBusMessage reply = QDBusConnection::sessionBus().call(
        QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                       QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")),
        QDBus::Block, AtspiBusClient::kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return reply.arguments().first().toString();
}

} // namespace

// m_bus first refers to a name with no connection behind it, since QDBusConnection has no default
// constructor; the body replaces it once the address is known.
AtspiBusClient::AtspiBusClient(QString connectionName)
    : m_name(std::move(connectionName))
    , m_bus(m_name)
{
    const std::optional<QString> address = accessibilityBusAddress();
    if (!address) {
        m_error = QStringLiteral("no accessibility bus");
        return;
    }
    m_bus = QDBusConnection::connectToBus(*address, m_name);
    if (!m_bus.isConnected())
        m_error = QStringLiteral("could not connect to the accessibility bus: ") + m_bus.lastError().message();
}

AtspiBusClient::~AtspiBusClient()
{
    // Qt keeps named connections in a process-wide table, so dropping m_bus alone would leave this
    // one open under its name.
    QDBusConnection::disconnectFromBus(m_name);
}

QList<AtspiBusClient::Node> AtspiBusClient::applications()
{
    return children({QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/accessible/root")});
}

// Asks the bus daemon, not the node, so it works even when the application is too busy to answer.
// Needs a live connection, as interface() is null without one.
std::optional<qint64> AtspiBusClient::processOf(const Node &node)
{
    const QDBusReply<uint> owner = m_bus.interface()->servicePid(node.bus);
    if (!owner.isValid())
        return std::nullopt;
    return qint64(owner.value());
}

std::optional<AtspiBusClient::Node> AtspiBusClient::applicationOf(qint64 pid)
{
    // Costs one blocking query per application until a match. An application whose owner cannot be
    // found gives nullopt, which never equals pid, so it is passed over.
    for (const Node &application : applications())
        if (processOf(application) == pid)
            return application;
    return std::nullopt;
}

QDBusMessage AtspiBusClient::call(const Node &node, const QString &interface, const QString &method,
                                  const QVariantList &arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(node.bus, node.path, interface, method);
    message.setArguments(arguments);
    // Block waits without turning the event loop: a call that this same thread would have to
    // answer sits here until kCallTimeoutMs runs out.
    return m_bus.call(message, QDBus::Block, kCallTimeoutMs);
}

QDBusPendingCall AtspiBusClient::callAsync(const Node &node, const QString &interface, const QString &method,
                                           const QVariantList &arguments, int timeoutMs)
{
    QDBusMessage message = QDBusMessage::createMethodCall(node.bus, node.path, interface, method);
    message.setArguments(arguments);
    return m_bus.asyncCall(message, timeoutMs);
}

QList<AtspiBusClient::Node> AtspiBusClient::children(const Node &node)
{
    QList<Node> found;
    const QDBusMessage reply = call(node, kAccessible, QStringLiteral("GetChildren"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return found;
    // The reply is an array of (bus name, object path) structures. QDBusArgument is a cursor, so
    // the reads must follow that order and each begin needs its matching end.
    const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        QString service;
        QDBusObjectPath path;
        list.beginStructure();
        list >> service >> path;
        list.endStructure();
        found.append({service, path.path()});
    }
    list.endArray();
    return found;
}

QVariant AtspiBusClient::property(const Node &node, const QString &name)
{
    const QDBusMessage reply =
        call(node, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"), {kAccessible, name});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    // Get wraps its result in a D-Bus variant; unwrapping it here hands callers the plain value.
    return reply.arguments().first().value<QDBusVariant>().variant();
}

// The worker uses work and done by reference, so this must not return before the join. With a
// limit of 1000 ms and work that takes 1500 ms, it returns false after about 1500 ms.
bool AtspiBusClient::runAside(const std::function<void()> &work, int timeoutMs)
{
    std::atomic<bool> done = false;
    std::thread worker([&] {
        work();
        done = true;
    });
    const bool finished = pumpUntil([&] { return done.load(); }, timeoutMs);
    // Late work still waits for this thread's answers (each call within its own bound): answer until it ends.
    while (!done.load())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    return finished;
}

bool AtspiBusClient::isNoAnswer(const QDBusMessage &reply)
{
    if (reply.type() == QDBusMessage::ReplyMessage)
        return false;
    if (reply.type() != QDBusMessage::ErrorMessage)
        return true;
    // Other error names, such as org.freedesktop.DBus.Error.UnknownMethod, count as an answer.
    static const QStringList silent = {QStringLiteral("org.freedesktop.DBus.Error.NoReply"),
                                       QStringLiteral("org.freedesktop.DBus.Error.Timeout"),
                                       QStringLiteral("org.freedesktop.DBus.Error.TimedOut"),
                                       QStringLiteral("org.freedesktop.DBus.Error.Disconnected"),
                                       QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"),
                                       QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner"),
                                       QStringLiteral("org.freedesktop.DBus.Error.LimitsExceeded")};
    return silent.contains(reply.errorName());
}
