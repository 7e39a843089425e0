#pragma once

#include "platform/WindowSystem.h"

#include <functional>

// A desktop the test lays out; activations and desktop switches are recorded.
class FakeWindowSystem final : public WindowSystem {
public:
    QList<DesktopWindow> windows() override
    {
        ++windowQueries;
        return windowList;
    }
    QList<quint64> clientOrder() override
    {
        if (!clients.isEmpty())
            return clients;
        QList<quint64> ids;
        for (const DesktopWindow &w : windowList)
            ids.prepend(w.id);
        return ids;
    }
    std::optional<qint32> frontmostPid() override
    {
        ++frontmostQueries;
        return frontPid;
    }
    bool activate(quint64 window) override
    {
        activated.append(window);
        if (onActivate)
            onActivate(window);
        return true;
    }
    QList<QRect> screens() override { return screenList; }
    std::optional<quint32> currentDesktop() override { return desktop; }
    bool switchToDesktop(quint32 to) override
    {
        switches.append(to);
        desktop = to;
        return true;
    }

    QList<DesktopWindow> windowList; // front to back
    QList<quint64> clients;          // empty: the reverse of windowList
    std::optional<qint32> frontPid;
    QList<QRect> screenList{QRect(0, 0, 1920, 1080)};
    std::optional<quint32> desktop;
    std::function<void(quint64)> onActivate;

    QList<quint64> activated;
    QList<quint32> switches;
    int windowQueries = 0;
    int frontmostQueries = 0;
};
