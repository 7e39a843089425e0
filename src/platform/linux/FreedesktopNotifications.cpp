#include "platform/linux/FreedesktopNotifications.h"

#include "support/Log.h"

#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

#include <algorithm>

FreedesktopNotifications::FreedesktopNotifications(const QDBusConnection &bus)
    : m_bus(bus)
{}

bool FreedesktopNotifications::notify(const QString &summary, const QString &body, QDeadlineTimer bound)
{
    if (!m_bus.isConnected()) {
        Log::line(QStringLiteral("[Notify] 没有会话总线, 未能发出通知: %@"), {summary});
        return false;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                       QStringLiteral("/org/freedesktop/Notifications"),
                                       QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // Critical: what it says stays on screen until the user closes it, where the server keeps such messages.
    const QVariantMap hints{{QStringLiteral("urgency"), QVariant::fromValue(uchar(2))}};
    call << QStringLiteral("Quillon") << uint(0) << QString() << summary << body << QStringList() << hints
         << qint32(-1);
    // A blocking call without an event loop of its own: nothing else of ours runs meanwhile, within the bound.
    const int timeout = bound.isForever() ? -1 : int(std::max<qint64>(1, bound.remainingTime()));
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, timeout);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return true;
    Log::line(QStringLiteral("[Notify] 未能发出通知 \"%@\": %@"), {summary, reply.errorMessage()});
    return false;
}
