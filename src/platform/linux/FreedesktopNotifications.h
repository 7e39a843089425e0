#pragma once

#include "platform/DesktopNotifications.h"

#include <QDBusConnection>

// The freedesktop.org notification server of the session bus (org.freedesktop.Notifications), which every desktop's
// panel or notification daemon provides.
class FreedesktopNotifications final : public DesktopNotifications {
public:
    explicit FreedesktopNotifications(const QDBusConnection &bus);

    bool notify(const QString &summary, const QString &body, QDeadlineTimer bound) override;

private:
    QDBusConnection m_bus;
};
