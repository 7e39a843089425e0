#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>

// A login manager on a private bus of its own (a dbus-daemon this object starts), standing in for the system bus:
// it answers GetSessionByPID with one session and sends PrepareForSleep and the session's Active changes on demand.
class FakeLogind {
public:
    static inline const QString sessionPath = QStringLiteral("/org/freedesktop/login1/session/_31");

    FakeLogind();
    ~FakeLogind();
    FakeLogind(const FakeLogind &) = delete;
    FakeLogind &operator=(const FakeLogind &) = delete;

    // False when the bus could not be started or the name not taken.
    bool start();
    QString address() const { return m_address; }
    // A connection of the product's side to the private bus.
    QDBusConnection clientConnection(const QString &name) const;

    void sendPrepareForSleep(bool start);
    void sendSessionActive(bool active);

private:
    QProcess m_daemon;
    QString m_address;
    QString m_connectionName;
    class Manager *m_manager = nullptr;
};
