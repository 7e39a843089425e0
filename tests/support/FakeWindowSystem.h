/*
 * Stands in for the desktop with plain public fields: a test fills in windows, screens and the
 * current desktop, and the queries answer from them. Actions append to lists and report success,
 * but leave the window list as it is. Only a desktop switch changes an answer by itself; other
 * effects of an activation have to come from onActivate.
 */
#pragma once

#include "platform/WindowSystem.h"

#include <QHash>

#include <functional>
#include <utility>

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
        // An explicit order wins. Otherwise prepending reverses the list: windows 1, 2, 3 from
        // front to back give 3, 2, 1.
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
        // Runs after the activation is recorded, so the hook can already find it in activated; it
        // may set frontPid to imitate a focus change.
        if (onActivate)
            onActivate(window);
        return true;
    }
    // The first listed window on the current screen that holds the point, as the list runs front to back.
    std::optional<qint32> pidAt(QPoint point) override
    {
        for (const DesktopWindow &w : windowList)
            if (w.onScreen && !w.hidden && w.geometry.contains(point))
                return w.pid > 0 ? std::optional<qint32>(w.pid) : std::nullopt;
        return std::nullopt;
    }
    QList<QRect> screens() override { return screenList; }
    std::optional<quint32> currentDesktop() override { return desktop; }
    bool switchToDesktop(quint32 to) override
    {
        switches.append(to);
        // Later currentDesktop() calls report the new desktop.
        desktop = to;
        return true;
    }

    bool minimize(quint64 window) override
    {
        minimized.append(window);
        return true;
    }
    bool close(quint64 window) override
    {
        closed.append(window);
        return true;
    }
    bool setFullScreen(quint64 window) override
    {
        fullScreened.append(window);
        return true;
    }
    bool setFrameGeometry(quint64 window, const QRect &frame) override
    {
        // Only the request is kept; frameGeometry() goes on giving the old frame until the test
        // changes it.
        frameRequests.append({window, frame});
        return true;
    }
    std::optional<QRect> frameGeometry(quint64 window) override
    {
        // Tests for the key and not the value, because an entry may itself be empty: that makes a
        // listed window's frame unknown, with no fall back to its geometry.
        if (frames.contains(window))
            return frames.value(window);
        for (const DesktopWindow &w : windowList)
            if (w.id == window)
                return w.geometry;
        return std::nullopt;
    }
    std::optional<QRect> workArea() override { return workAreaRect; }

    QList<DesktopWindow> windowList; // front to back
    QList<quint64> clients;          // empty: the reverse of windowList
    std::optional<qint32> frontPid;
    QList<QRect> screenList{QRect(0, 0, 1920, 1080)};
    std::optional<quint32> desktop;
    std::function<void(quint64)> onActivate;

    QHash<quint64, std::optional<QRect>> frames; // in place of the window's geometry
    std::optional<QRect> workAreaRect;

    QList<quint64> activated;
    QList<quint64> minimized;
    QList<quint64> closed;
    QList<quint64> fullScreened;
    QList<std::pair<quint64, QRect>> frameRequests;
    QList<quint32> switches;
    int windowQueries = 0;
    int frontmostQueries = 0;
};
