#pragma once

#include <QDeadlineTimer>
#include <QString>

// The desktop's notifications: a message its notification server shows, and keeps after this process has ended.
class DesktopNotifications {
public:
    virtual ~DesktopNotifications() = default;

    // Hands the summary and the body to the notification server and waits, until bound at most, for it to take them:
    // the quit says with it what goes with the process, and a message merely queued would go too. False when no
    // server took it in time.
    virtual bool notify(const QString &summary, const QString &body, QDeadlineTimer bound) = 0;
};
