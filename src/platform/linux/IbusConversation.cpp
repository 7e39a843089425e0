#include "platform/linux/IbusConversation.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <utility>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// How long one turn of the connection waits for the socket before it looks whether it was given up.
constexpr int kTurnMs = 50;
// ibus's answers are a few kilobytes (its names, an engine's introspection): a larger one is not taken.
constexpr int kMessageLimit = 1 << 20;
// The fixed part of a message's header, which says how long the message is.
constexpr qsizetype kFixedHeader = 16;
// An authentication line is a few dozen bytes.
constexpr qsizetype kLineLimit = 4096;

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

} // namespace

IbusMessage ibusMethodCall(const char *service, const char *path, const char *interface, const char *method)
{
    IbusMessage call(dbus_message_new_method_call(service, path, interface, method));
    if (call)
        // Nothing here starts a program for a name.
        dbus_message_set_auto_start(call.get(), FALSE);
    return call;
}

IbusConversation::IbusConversation(std::function<bool()> givenUp)
    : m_givenUp(std::move(givenUp))
{}

IbusConversation::~IbusConversation()
{
    if (m_socket >= 0)
        ::close(m_socket);
}

std::optional<IbusEngines::Outcome> IbusConversation::open(const QByteArray &address)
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

std::variant<std::vector<IbusMessage>, IbusEngines::Outcome> IbusConversation::ask(std::vector<IbusMessage> calls)
{
    std::vector<dbus_uint32_t> serials;
    std::vector<IbusMessage> replies(calls.size());
    size_t awaited = 0;
    for (const IbusMessage &call : calls) {
        const dbus_uint32_t serial = send(call);
        if (serial != 0)
            ++awaited;
        serials.push_back(serial);
    }
    while (awaited > 0) {
        if (m_givenUp())
            return IbusEngines::Outcome::cancelled;
        // False once the connection is closed: the daemon went away.
        if (!turn())
            return IbusEngines::Outcome::gone;
        while (IbusMessage message = nextMessage()) {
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

dbus_uint32_t IbusConversation::send(const IbusMessage &call)
{
    char *wire = nullptr;
    int length = 0;
    if (!call)
        return 0;
    dbus_message_set_serial(call.get(), ++m_serial);
    if (!dbus_message_marshal(call.get(), &wire, &length))
        return 0;
    m_out.append(wire, length);
    dbus_free(wire);
    return m_serial;
}

std::optional<IbusEngines::Outcome> IbusConversation::watch(const std::function<bool(DBusMessage *)> &seen)
{
    for (;;) {
        while (IbusMessage message = nextMessage())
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

// One turn: waits up to kTurnMs for the socket, then writes what is queued and reads what came. False once the
// connection is closed.
bool IbusConversation::turn()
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
IbusMessage IbusConversation::nextMessage()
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
    IbusMessage message(dbus_message_demarshal(m_in.constData(), needed, &error));
    dbus_error_free(&error);
    m_in.remove(0, needed);
    if (!message)
        m_broken = true;
    return message;
}
