#pragma once

#include "platform/DesktopNotifications.h"

#include <QList>

// Records each notification; without a server (serverRuns false) it takes none and answers false, as the real one
// does when the call finds no notification server on the bus.
class FakeDesktopNotifications final : public DesktopNotifications {
public:
    struct Notification {
        QString summary;
        QString body;
    };

    bool notify(const QString &summary, const QString &body, QDeadlineTimer bound) override
    {
        bounds.append(bound);
        if (!serverRuns)
            return false;
        shown.append({summary, body});
        return true;
    }

    bool serverRuns = true;
    QList<Notification> shown;
    // The bound of every call, taken or not.
    QList<QDeadlineTimer> bounds;
};
