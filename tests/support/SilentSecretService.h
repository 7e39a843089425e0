#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

// A D-Bus session bus of its own whose Secret Service ("org.freedesktop.secrets") takes every call and never answers
// one: a keyring that hangs (an unlock prompt nobody sees, a daemon stuck). The bus is private so that no keyring
// another test activated holds the name; a program started with address() as DBUS_SESSION_BUS_ADDRESS asks it.
class SilentSecretService {
public:
    SilentSecretService();
    ~SilentSecretService();
    SilentSecretService(const SilentSecretService &) = delete;
    SilentSecretService &operator=(const SilentSecretService &) = delete;

    // Starts the bus and takes the name; the reason when that failed.
    std::optional<QString> start();
    QString address() const { return m_address; }
    // Calls the service took (and left without an answer).
    int calls() const;

private:
    class Sink;

    QProcess m_bus;
    QString m_address;
    QString m_connectionName;
    std::unique_ptr<Sink> m_sink;
};
