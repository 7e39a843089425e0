/*
 * Turns two login-manager D-Bus signals into Qt signals. The constructor subscribes to
 * PrepareForSleep at once, but the session's object path has to be asked for first, so
 * PropertiesChanged is followed only after that reply, when sessionWatched() is emitted.
 * Activations before then are not reported.
 */
#include "platform/linux/LogindWatcher.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>

#include <unistd.h>

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSession = QStringLiteral("org.freedesktop.login1.Session");

} // namespace

LogindWatcher::LogindWatcher(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{
    if (!m_bus.isConnected())
        return;
    m_bus.connect(kService, kManagerPath, kManager, QStringLiteral("PrepareForSleep"), this,
                  SLOT(onPrepareForSleep(bool)));
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kManagerPath, kManager, QStringLiteral("GetSessionByPID"));
    // The cast matters: the method takes an unsigned 32-bit integer, and a plain pid_t would be
    // sent as a signed one.
    call << quint32(::getpid());
    // Asked without blocking: start-up does not wait for the login manager.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *done) {
        done->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> session = *done;
        // Wake-ups are still reported; only session activation stays silent.
        if (session.isError())
            return;
        m_bus.connect(kService, session.value().path(), QStringLiteral("org.freedesktop.DBus.Properties"),
                      QStringLiteral("PropertiesChanged"), this,
                      SLOT(onSessionPropertiesChanged(QString, QVariantMap, QStringList)));
        Q_EMIT sessionWatched();
    });
}

void LogindWatcher::onPrepareForSleep(bool start)
{
    if (!start)
        Q_EMIT woke();
}

void LogindWatcher::onSessionPropertiesChanged(const QString &interface, const QVariantMap &changed,
                                               const QStringList &)
{
    // A change that lacks Active yields an invalid QVariant, which toBool() turns into false, so
    // only a change to true passes.
    if (interface == kSession && changed.value(QStringLiteral("Active")).toBool())
        Q_EMIT sessionBecameActive();
}

#include "moc_LogindWatcher.cpp"
