#pragma once

#include "platform/linux/IbusEngines.h"

#include <QByteArray>

// libdbus, which Qt's D-Bus module and AT-SPI load anyway (its headers and library come with AT-SPI's build flags), for
// the messages' wire form and the addresses' syntax. The connection is our own: libdbus connects a blocking socket,
// which a daemon whose listen queue is full holds for as long as it stands still, and Qt opens every connection on its
// one D-Bus thread, which such a daemon would hold up for all.
#include <dbus/dbus.h>

#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

struct IbusMessageDeleter {
    void operator()(DBusMessage *message) const { dbus_message_unref(message); }
};
using IbusMessage = std::unique_ptr<DBusMessage, IbusMessageDeleter>;

// A call that starts no program for its name; none when it cannot be made.
IbusMessage ibusMethodCall(const char *service, const char *path, const char *interface, const char *method);

// One conversation with ibus's bus over a socket of its own: calls sent at once and their replies awaited together,
// turn by turn, so that giving up is seen within a turn whatever the daemon does, from the connecting on. It blocks:
// it runs on a thread of its own, never on the main thread.
class IbusConversation {
public:
    // Asked once a turn (a twentieth of a second) whether the caller has given up.
    explicit IbusConversation(std::function<bool()> givenUp);
    ~IbusConversation();
    IbusConversation(const IbusConversation &) = delete;
    IbusConversation &operator=(const IbusConversation &) = delete;

    // Connects and is let in as this user; otherwise the outcome that ended it (gone, cancelled).
    std::optional<IbusEngines::Outcome> open(const QByteArray &address);
    // The replies in the order of the calls (an error reply is a reply; a call that could not be sent has none), or
    // the outcome that ended the conversation (gone, cancelled). Other messages that come meanwhile are dropped.
    std::variant<std::vector<IbusMessage>, IbusEngines::Outcome> ask(std::vector<IbusMessage> calls);
    // Queues the call, to go with the next turn; its serial, by which its reply names it, or 0 when it cannot go.
    dbus_uint32_t send(const IbusMessage &call);
    // Reads what comes until a message for which seen holds: none then, or the outcome that ended the conversation
    // (gone, cancelled).
    std::optional<IbusEngines::Outcome> watch(const std::function<bool(DBusMessage *)> &seen);

private:
    bool turn();
    IbusMessage nextMessage();

    std::function<bool()> m_givenUp;
    int m_socket = -1;
    QByteArray m_out;
    QByteArray m_in;
    dbus_uint32_t m_serial = 0;
    bool m_broken = false;
};
