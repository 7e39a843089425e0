#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// A login manager on a private bus of its own (a dbus-daemon this object starts), standing in for the system bus:
// it answers GetSessionByPID with one session, hands out inhibitors (Inhibit) and sends PrepareForSleep and the
// session's Active changes on demand.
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

    // The arguments of each Inhibit call (what, who, why, mode), in order.
    QList<QStringList> inhibitCalls() const;
    // Whether every copy of the descriptor handed out by the given Inhibit call has been closed.
    bool inhibitorReleased(int index) const;

private:
    QProcess m_daemon;
    QString m_address;
    QString m_connectionName;
    class Manager *m_manager = nullptr;
};
