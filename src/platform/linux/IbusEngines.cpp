#include "platform/linux/IbusEngines.h"

#include "platform/linux/FcitxIbusInputMethod.h"

#include <QString>
#include <QStringList>

// libdbus, which Qt's D-Bus module and AT-SPI load anyway (its headers and library come with AT-SPI's build flags):
// Qt's own connections are opened on Qt's one D-Bus thread, which a daemon that never answers would hold up for all.
#include <dbus/dbus.h>

#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace {

const char *const kBusService = "org.freedesktop.DBus";
const char *const kBusPath = "/org/freedesktop/DBus";
const char *const kEngineFolder = "/org/freedesktop/IBus/Engine";
const char *const kEngineInterface = "org.freedesktop.IBus.Engine";
constexpr dbus_uint32_t kReturnKeysym = 0xff0d;
constexpr dbus_uint32_t kReturnKeycode = 28; // ibus counts key codes as evdev does
constexpr dbus_uint32_t kReleaseMask = 1u << 30;
// How long one turn of the connection waits for the socket before it looks whether it was cancelled.
constexpr int kTurnMs = 50;

struct ConnectionDeleter {
    void operator()(DBusConnection *connection) const
    {
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
    }
};
struct MessageDeleter {
    void operator()(DBusMessage *message) const { dbus_message_unref(message); }
};
using Connection = std::unique_ptr<DBusConnection, ConnectionDeleter>;
using Message = std::unique_ptr<DBusMessage, MessageDeleter>;

// The daemon's own names, which serve no engine.
bool isEngineService(const QString &name)
{
    return !name.startsWith(u':') && name != QStringLiteral("org.freedesktop.DBus") &&
           name != QStringLiteral("org.freedesktop.IBus") && name != QStringLiteral("org.freedesktop.IBus.Config") &&
           !name.startsWith(QStringLiteral("org.freedesktop.IBus.Panel"));
}

Message methodCall(const char *service, const char *path, const char *interface, const char *method)
{
    Message call(dbus_message_new_method_call(service, path, interface, method));
    if (call)
        // Nothing here starts a program for a name.
        dbus_message_set_auto_start(call.get(), FALSE);
    return call;
}

Message returnKey(const QByteArray &service, const QByteArray &path, dbus_uint32_t state)
{
    Message key = methodCall(service.constData(), path.constData(), kEngineInterface, "ProcessKeyEvent");
    if (key && !dbus_message_append_args(key.get(), DBUS_TYPE_UINT32, &kReturnKeysym, DBUS_TYPE_UINT32, &kReturnKeycode,
                                         DBUS_TYPE_UINT32, &state, DBUS_TYPE_INVALID))
        key.reset();
    return key;
}

// One conversation: calls sent at once and their replies awaited together, turn by turn, so that a cancel is seen
// within a turn whatever the daemon does.
class Conversation {
public:
    Conversation(DBusConnection *connection, const std::atomic<bool> &cancelled)
        : m_connection(connection)
        , m_cancelled(cancelled)
    {}

    // The replies in the order of the calls (an error reply is a reply; a call that could not be sent has none), or
    // the outcome that ended the conversation (gone, cancelled).
    std::variant<std::vector<Message>, IbusEngines::Outcome> ask(std::vector<Message> calls)
    {
        std::vector<DBusPendingCall *> pending;
        const auto release = [&pending] {
            for (DBusPendingCall *call : pending)
                if (call) {
                    dbus_pending_call_cancel(call);
                    dbus_pending_call_unref(call);
                }
        };
        for (const Message &call : calls) {
            DBusPendingCall *one = nullptr;
            // Our own bound is the caller's: the call waits as long as it is wanted.
            if (!call || !dbus_connection_send_with_reply(m_connection, call.get(), &one, DBUS_TIMEOUT_INFINITE))
                one = nullptr;
            pending.push_back(one);
        }
        const auto allDone = [&pending] {
            for (DBusPendingCall *call : pending)
                if (call && !dbus_pending_call_get_completed(call))
                    return false;
            return true;
        };
        while (!allDone()) {
            if (m_cancelled.load()) {
                release();
                return IbusEngines::Outcome::cancelled;
            }
            // False once the connection is closed: the daemon went away (or never answered its socket's greeting).
            if (!dbus_connection_read_write_dispatch(m_connection, kTurnMs) ||
                !dbus_connection_get_is_connected(m_connection)) {
                release();
                return IbusEngines::Outcome::gone;
            }
        }
        std::vector<Message> replies;
        for (DBusPendingCall *&call : pending) {
            replies.emplace_back(call ? dbus_pending_call_steal_reply(call) : nullptr);
            if (call)
                dbus_pending_call_unref(std::exchange(call, nullptr));
        }
        return replies;
    }

private:
    DBusConnection *m_connection;
    const std::atomic<bool> &m_cancelled;
};

bool isReply(const Message &message)
{
    return message && dbus_message_get_type(message.get()) == DBUS_MESSAGE_TYPE_METHOD_RETURN;
}

std::optional<QString> stringOf(const Message &reply)
{
    const char *text = nullptr;
    if (!isReply(reply) || !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID))
        return std::nullopt;
    return QString::fromUtf8(text);
}

QStringList namesOf(const Message &reply)
{
    char **names = nullptr;
    int count = 0;
    if (!isReply(reply) || !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &names,
                                                  &count, DBUS_TYPE_INVALID))
        return {};
    QStringList list;
    for (int i = 0; i < count; ++i)
        list.append(QString::fromUtf8(names[i]));
    dbus_free_string_array(names);
    return list;
}

bool handled(const Message &reply)
{
    dbus_bool_t taken = FALSE;
    return isReply(reply) &&
           dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_BOOLEAN, &taken, DBUS_TYPE_INVALID) && taken;
}

} // namespace

IbusEngines::Outcome IbusEngines::commitCompositions(const QByteArray &address, const std::atomic<bool> &cancelled)
{
    DBusError error;
    dbus_error_init(&error);
    // Connecting does not wait for the daemon: the greeting and the bus's Hello are answered, or not, in the turns
    // below.
    Connection connection(dbus_connection_open_private(address.constData(), &error));
    dbus_error_free(&error);
    if (!connection)
        return Outcome::gone;
    dbus_connection_set_exit_on_disconnect(connection.get(), FALSE);
    Conversation conversation(connection.get(), cancelled);

    std::vector<Message> greeting;
    greeting.push_back(methodCall(kBusService, kBusPath, kBusService, "Hello"));
    greeting.push_back(methodCall(kBusService, kBusPath, kBusService, "ListNames"));
    auto names = conversation.ask(std::move(greeting));
    if (const auto *ended = std::get_if<Outcome>(&names))
        return *ended;
    const std::vector<Message> &greeted = std::get<std::vector<Message>>(names);
    if (!isReply(greeted[0]) || !isReply(greeted[1]))
        return Outcome::gone;

    // Every engine process at once: each answers with the engines it serves.
    std::vector<QByteArray> services;
    std::vector<Message> listings;
    for (const QString &name : namesOf(greeted[1]))
        if (isEngineService(name)) {
            services.push_back(name.toUtf8());
            listings.push_back(methodCall(services.back().constData(), kEngineFolder,
                                          "org.freedesktop.DBus.Introspectable", "Introspect"));
        }
    auto listed = conversation.ask(std::move(listings));
    if (const auto *ended = std::get_if<Outcome>(&listed))
        return *ended;
    std::vector<std::pair<QByteArray, QByteArray>> engines;
    const std::vector<Message> &introspections = std::get<std::vector<Message>>(listed);
    for (size_t i = 0; i < introspections.size(); ++i)
        if (const std::optional<QString> xml = stringOf(introspections[i]))
            for (const QString &node : FcitxIbusInputMethod::engineNodes(*xml))
                engines.emplace_back(services[i], QByteArray(kEngineFolder) + '/' + node.toUtf8());

    std::vector<Message> presses;
    for (const auto &[service, path] : engines)
        presses.push_back(returnKey(service, path, 0));
    auto pressed = conversation.ask(std::move(presses));
    if (const auto *ended = std::get_if<Outcome>(&pressed))
        return *ended;
    // The key's release, as a keyboard sends it, to the engines that took the press.
    std::vector<Message> releases;
    const std::vector<Message> &answers = std::get<std::vector<Message>>(pressed);
    for (size_t i = 0; i < answers.size(); ++i)
        if (handled(answers[i]))
            releases.push_back(returnKey(engines[i].first, engines[i].second, kReleaseMask));
    if (releases.empty())
        return Outcome::clear;
    auto released = conversation.ask(std::move(releases));
    if (const auto *ended = std::get_if<Outcome>(&released))
        return *ended == Outcome::gone ? Outcome::committed : *ended;
    return Outcome::committed;
}
