#include "platform/linux/IbusEngines.h"

#include "platform/linux/FcitxIbusInputMethod.h"

#include <QString>
#include <QStringList>

// libdbus, which Qt's D-Bus module and AT-SPI load anyway (its headers and library come with AT-SPI's build flags), for
// the messages' wire form and the addresses' syntax. The connection is our own: libdbus connects a blocking socket,
// which a daemon whose listen queue is full holds for as long as it stands still, and Qt opens every connection on its
// one D-Bus thread, which such a daemon would hold up for all.
#include <dbus/dbus.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const char *const kBusService = "org.freedesktop.DBus";
const char *const kBusPath = "/org/freedesktop/DBus";
const char *const kEngineFolder = "/org/freedesktop/IBus/Engine";
const char *const kEngineInterface = "org.freedesktop.IBus.Engine";
constexpr dbus_uint32_t kReturnKeysym = 0xff0d;
constexpr dbus_uint32_t kReturnKeycode = 28; // ibus counts key codes as evdev does
constexpr dbus_uint32_t kReleaseMask = 1u << 30;
constexpr dbus_uint32_t kShiftMask = 1u << 0;
constexpr dbus_uint32_t kControlMask = 1u << 2;
// ibus's panel extension: its Unicode entry (Ctrl+Shift+U) and its emoji entry, which take every key the engine
// leaves while one of them is open.
const char *const kExtensionService = "org.freedesktop.IBus.Panel.Extension.Emoji";
const char *const kExtensionPath = "/org/freedesktop/IBus/Panel/Extension/Emoji";
const char *const kPanelInterface = "org.freedesktop.IBus.Panel";
// Every call ibus forwards to the extension's key handler, whoever it is addressed to: ibus hands a key to the
// extension only while an entry of it is open.
const char *const kExtensionKeysRule = "eavesdrop='true',type='method_call',path='/org/freedesktop/IBus/Panel/Extension/"
                                       "Emoji',interface='org.freedesktop.IBus.Panel',member='ProcessKeyEvent'";
// How long one turn of the connection waits for the socket before it looks whether it was given up.
constexpr int kTurnMs = 50;
// ibus's answers are a few kilobytes (its names, an engine's introspection): a larger one is not taken.
constexpr int kMessageLimit = 1 << 20;
// The fixed part of a message's header, which says how long the message is.
constexpr qsizetype kFixedHeader = 16;
// An authentication line is a few dozen bytes.
constexpr qsizetype kLineLimit = 4096;

struct MessageDeleter {
    void operator()(DBusMessage *message) const { dbus_message_unref(message); }
};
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

Message returnKey(const QByteArray &service, const QByteArray &path, dbus_uint32_t state,
                  const char *interface = kEngineInterface)
{
    Message key = methodCall(service.constData(), path.constData(), interface, "ProcessKeyEvent");
    if (key && !dbus_message_append_args(key.get(), DBUS_TYPE_UINT32, &kReturnKeysym, DBUS_TYPE_UINT32, &kReturnKeycode,
                                         DBUS_TYPE_UINT32, &state, DBUS_TYPE_INVALID))
        key.reset();
    return key;
}

struct SocketAddress {
    sockaddr_un address{};
    socklen_t length = 0;
};

// Where the first entry of the address that names a local socket ("unix:path=..." or "unix:abstract=...") listens.
std::optional<SocketAddress> socketAddress(const QByteArray &address)
{
    DBusError error;
    dbus_error_init(&error);
    DBusAddressEntry **entries = nullptr;
    int count = 0;
    const bool parsed = dbus_parse_address(address.constData(), &entries, &count, &error);
    dbus_error_free(&error);
    if (!parsed)
        return std::nullopt;
    std::optional<SocketAddress> found;
    for (int i = 0; i < count && !found; ++i) {
        if (std::strcmp(dbus_address_entry_get_method(entries[i]), "unix") != 0)
            continue;
        const char *path = dbus_address_entry_get_value(entries[i], "path");
        const char *name = path ? path : dbus_address_entry_get_value(entries[i], "abstract");
        if (!name)
            continue;
        // An abstract name follows a zero byte and ends where the address does; a path ends with its zero byte.
        const size_t offset = path ? 0 : 1;
        const size_t length = std::strlen(name);
        SocketAddress socket;
        if (length == 0 || offset + length >= sizeof(socket.address.sun_path))
            continue;
        socket.address.sun_family = AF_UNIX;
        std::memcpy(socket.address.sun_path + offset, name, length);
        socket.length = socklen_t(offsetof(sockaddr_un, sun_path) + offset + length + (path ? 1 : 0));
        found = socket;
    }
    dbus_address_entries_free(entries);
    return found;
}

// One conversation with ibus's bus over a socket of its own: calls sent at once and their replies awaited together,
// turn by turn, so that giving up is seen within a turn whatever the daemon does, from the connecting on.
class Conversation {
public:
    explicit Conversation(std::function<bool()> givenUp)
        : m_givenUp(std::move(givenUp))
    {}
    ~Conversation()
    {
        if (m_socket >= 0)
            ::close(m_socket);
    }
    Conversation(const Conversation &) = delete;
    Conversation &operator=(const Conversation &) = delete;

    // Connects and is let in as this user; otherwise the outcome that ended it (gone, cancelled).
    std::optional<IbusEngines::Outcome> open(const QByteArray &address)
    {
        const std::optional<SocketAddress> target = socketAddress(address);
        if (!target)
            return IbusEngines::Outcome::gone;
        m_socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (m_socket < 0)
            return IbusEngines::Outcome::gone;
        // A daemon whose listen queue is full refuses a new connection for now, until it takes one of those waiting:
        // it is asked again each turn. No such daemon, or none listening, is gone.
        while (::connect(m_socket, reinterpret_cast<const sockaddr *>(&target->address), target->length) != 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN)
                return IbusEngines::Outcome::gone;
            if (m_givenUp())
                return IbusEngines::Outcome::cancelled;
            ::poll(nullptr, 0, kTurnMs);
        }
        // The client's zero byte comes first, then the authentication as the user this process runs as.
        m_out = QByteArray(1, '\0') + "AUTH EXTERNAL " + QByteArray::number(::getuid()).toHex() + "\r\n";
        qsizetype end = -1;
        while ((end = m_in.indexOf("\r\n")) < 0) {
            if (m_givenUp())
                return IbusEngines::Outcome::cancelled;
            if (!turn() || m_in.size() > kLineLimit)
                return IbusEngines::Outcome::gone;
        }
        const bool accepted = m_in.startsWith("OK ");
        m_in.remove(0, end + 2);
        if (!accepted)
            return IbusEngines::Outcome::gone;
        m_out += "BEGIN\r\n";
        return std::nullopt;
    }

    // The replies in the order of the calls (an error reply is a reply; a call that could not be sent has none), or
    // the outcome that ended the conversation (gone, cancelled).
    std::variant<std::vector<Message>, IbusEngines::Outcome> ask(std::vector<Message> calls)
    {
        std::vector<dbus_uint32_t> serials;
        std::vector<Message> replies(calls.size());
        size_t awaited = 0;
        for (const Message &call : calls) {
            dbus_uint32_t serial = 0;
            char *wire = nullptr;
            int length = 0;
            if (call) {
                dbus_message_set_serial(call.get(), ++m_serial);
                if (dbus_message_marshal(call.get(), &wire, &length)) {
                    m_out.append(wire, length);
                    dbus_free(wire);
                    serial = m_serial;
                    ++awaited;
                }
            }
            serials.push_back(serial);
        }
        while (awaited > 0) {
            if (m_givenUp())
                return IbusEngines::Outcome::cancelled;
            // False once the connection is closed: the daemon went away.
            if (!turn())
                return IbusEngines::Outcome::gone;
            while (Message message = nextMessage()) {
                const int type = dbus_message_get_type(message.get());
                if (type != DBUS_MESSAGE_TYPE_METHOD_RETURN && type != DBUS_MESSAGE_TYPE_ERROR)
                    continue;
                const dbus_uint32_t answered = dbus_message_get_reply_serial(message.get());
                const auto call = std::find(serials.begin(), serials.end(), answered);
                if (answered == 0 || call == serials.end() || replies[size_t(call - serials.begin())])
                    continue;
                replies[size_t(call - serials.begin())] = std::move(message);
                --awaited;
            }
            // What came is no message of a bus: nothing more can be understood on this connection.
            if (m_broken)
                return IbusEngines::Outcome::gone;
        }
        return replies;
    }

    // Reads what comes until a message for which seen holds: none then, or the outcome that ended the conversation
    // (gone, cancelled).
    std::optional<IbusEngines::Outcome> watch(const std::function<bool(DBusMessage *)> &seen)
    {
        for (;;) {
            while (Message message = nextMessage())
                if (seen(message.get()))
                    return std::nullopt;
            if (m_broken)
                return IbusEngines::Outcome::gone;
            if (m_givenUp())
                return IbusEngines::Outcome::cancelled;
            if (!turn())
                return IbusEngines::Outcome::gone;
        }
    }

private:
    // One turn: waits up to kTurnMs for the socket, then writes what is queued and reads what came. False once the
    // connection is closed.
    bool turn()
    {
        pollfd watched{m_socket, short(POLLIN | (m_out.isEmpty() ? 0 : POLLOUT)), 0};
        const int ready = ::poll(&watched, 1, kTurnMs);
        if (ready <= 0)
            return ready == 0 || errno == EINTR;
        if (watched.revents & POLLOUT) {
            const ssize_t sent = ::send(m_socket, m_out.constData(), size_t(m_out.size()), MSG_NOSIGNAL);
            if (sent > 0)
                m_out.remove(0, qsizetype(sent));
            else if (sent < 0 && errno != EAGAIN && errno != EINTR)
                return false;
        }
        if (watched.revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[16384];
            const ssize_t got = ::recv(m_socket, buffer, sizeof buffer, 0);
            if (got == 0)
                return false;
            if (got < 0)
                return errno == EAGAIN || errno == EINTR;
            m_in.append(buffer, qsizetype(got));
        }
        return true;
    }

    // The next whole message that came, if any. Sets m_broken when what came is no message, or a larger one than
    // ibus sends.
    Message nextMessage()
    {
        if (m_broken || m_in.size() < kFixedHeader)
            return {};
        const int needed =
            dbus_message_demarshal_bytes_needed(m_in.constData(), int(std::min<qsizetype>(m_in.size(), INT_MAX)));
        if (needed <= 0 || needed > kMessageLimit) {
            m_broken = true;
            return {};
        }
        if (m_in.size() < needed)
            return {};
        DBusError error;
        dbus_error_init(&error);
        Message message(dbus_message_demarshal(m_in.constData(), needed, &error));
        dbus_error_free(&error);
        m_in.remove(0, needed);
        if (!message)
            m_broken = true;
        return message;
    }

    std::function<bool()> m_givenUp;
    int m_socket = -1;
    QByteArray m_out;
    QByteArray m_in;
    dbus_uint32_t m_serial = 0;
    bool m_broken = false;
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

// Whether the call hands a paste chord's press to the extension (Ctrl+V, Ctrl+Shift+V, Shift+Insert), as ibus forwards
// the keys its engine leaves.
bool isPastePress(DBusMessage *call)
{
    dbus_uint32_t keysym = 0;
    dbus_uint32_t keycode = 0;
    dbus_uint32_t state = 0;
    if (dbus_message_get_type(call) != DBUS_MESSAGE_TYPE_METHOD_CALL ||
        !dbus_message_has_path(call, kExtensionPath) || !dbus_message_has_member(call, "ProcessKeyEvent") ||
        !dbus_message_get_args(call, nullptr, DBUS_TYPE_UINT32, &keysym, DBUS_TYPE_UINT32, &keycode, DBUS_TYPE_UINT32,
                               &state, DBUS_TYPE_INVALID) ||
        (state & kReleaseMask))
        return false;
    return ((keysym == 'v' || keysym == 'V') && (state & kControlMask)) || (keysym == 0xff63 && (state & kShiftMask));
}

bool handled(const Message &reply)
{
    dbus_bool_t taken = FALSE;
    return isReply(reply) &&
           dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_BOOLEAN, &taken, DBUS_TYPE_INVALID) && taken;
}

} // namespace

void IbusEngines::commitCompositions(const QByteArray &address, const std::atomic<bool> &cancelled,
                                     const std::function<void(Outcome)> &answered,
                                     const std::function<void()> &entryEnded)
{
    Conversation conversation([&cancelled] { return cancelled.load(); });
    bool watching = false;
    const Outcome outcome = [&] {
        if (const std::optional<Outcome> ended = conversation.open(address))
            return *ended;
        std::vector<Message> greeting;
        greeting.push_back(methodCall(kBusService, kBusPath, kBusService, "Hello"));
        // The watch on the extension is in place before the Returns are answered, and so before the paste's keys.
        Message rule = methodCall(kBusService, kBusPath, kBusService, "AddMatch");
        if (rule && !dbus_message_append_args(rule.get(), DBUS_TYPE_STRING, &kExtensionKeysRule, DBUS_TYPE_INVALID))
            rule.reset();
        greeting.push_back(std::move(rule));
        greeting.push_back(methodCall(kBusService, kBusPath, kBusService, "ListNames"));
        auto names = conversation.ask(std::move(greeting));
        if (const auto *ended = std::get_if<Outcome>(&names))
            return *ended;
        const std::vector<Message> &greeted = std::get<std::vector<Message>>(names);
        if (!isReply(greeted[0]) || !isReply(greeted[2]))
            return Outcome::gone;
        const QStringList listed = namesOf(greeted[2]);
        watching = isReply(greeted[1]) && listed.contains(QString::fromLatin1(kExtensionService));

        // Every engine process at once: each answers with the engines it serves.
        std::vector<QByteArray> services;
        std::vector<Message> listings;
        for (const QString &name : listed)
            if (isEngineService(name)) {
                services.push_back(name.toUtf8());
                listings.push_back(methodCall(services.back().constData(), kEngineFolder,
                                              "org.freedesktop.DBus.Introspectable", "Introspect"));
            }
        auto introspected = conversation.ask(std::move(listings));
        if (const auto *ended = std::get_if<Outcome>(&introspected))
            return *ended;
        std::vector<std::pair<QByteArray, QByteArray>> engines;
        const std::vector<Message> &introspections = std::get<std::vector<Message>>(introspected);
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
    }();
    answered(outcome);
    if (!watching || outcome == Outcome::gone || outcome == Outcome::cancelled)
        return;
    // A paste chord's press that ibus forwards to the extension is one the field never gets: an entry of it was
    // open and took it. That entry is ended as its own Return ends it (the code typed becomes its character, the
    // letters of an emoji search are committed as typed), so that the paste sent again reaches the field.
    if (conversation.watch([](DBusMessage *message) { return isPastePress(message); }))
        return;
    std::vector<Message> enter;
    enter.push_back(returnKey(kExtensionService, kExtensionPath, 0, kPanelInterface));
    const auto entered = conversation.ask(std::move(enter));
    if (const auto *replies = std::get_if<std::vector<Message>>(&entered); replies && isReply(replies->front()))
        entryEnded();
}

bool IbusEngines::keepsWaiting(const QByteArray &address, const std::function<bool()> &givenUp)
{
    Conversation conversation(givenUp);
    if (const std::optional<Outcome> ended = conversation.open(address))
        return *ended == Outcome::cancelled;
    std::vector<Message> hello;
    hello.push_back(methodCall(kBusService, kBusPath, kBusService, "Hello"));
    const auto answered = conversation.ask(std::move(hello));
    const auto *ended = std::get_if<Outcome>(&answered);
    return ended && *ended == Outcome::cancelled;
}
