#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QVariantMap>

// The two login-manager events an overlay cares about: the machine woke up (PrepareForSleep(false)) and our login
// session became the active one again. On a bus without a login manager neither ever fires.
class LogindWatcher final : public QObject {
    Q_OBJECT
public:
    explicit LogindWatcher(const QDBusConnection &bus, QObject *parent = nullptr);

Q_SIGNALS:
    void woke();
    void sessionBecameActive();
    // Our session is known and its changes are followed from now on.
    void sessionWatched();

private Q_SLOTS:
    void onPrepareForSleep(bool start);
    void onSessionPropertiesChanged(const QString &interface, const QVariantMap &changed,
                                    const QStringList &invalidated);

private:
    QDBusConnection m_bus;
};
