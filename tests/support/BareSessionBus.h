#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <optional>

// A session bus of the test's own (a dbus-daemon this object starts) on which no service is activatable: its only
// service folder is an empty one. A name nobody owns is answered at once as unowned, whatever services the machine's
// desktops installed (a notification daemon that the session bus would start, and that never registers without its
// desktop).
class BareSessionBus {
public:
    BareSessionBus() = default;
    ~BareSessionBus();
    BareSessionBus(const BareSessionBus &) = delete;
    BareSessionBus &operator=(const BareSessionBus &) = delete;

    // The reason when the bus did not start.
    std::optional<QString> start();
    QString address() const { return m_address; }
    // A connection of its own to the bus, disconnected as the bus ends.
    QDBusConnection connection(const QString &name);

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    QStringList m_connections;
};
