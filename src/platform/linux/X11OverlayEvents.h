#pragma once

#include "platform/OverlayWindowSystem.h"
#include "platform/linux/X11Connection.h"

#include <QDBusConnection>

#include <optional>

class LogindWatcher;
class QSocketNotifier;

// The desktop events after which overlays are re-asserted: the current desktop changing and another process's
// window becoming active (root property changes on a connection of its own), wake and our session becoming active
// again (the login manager on the system bus), and screens added, removed or changed (Qt's screens). There is no
// counterpart of the displays waking or the application being unhidden.
class X11OverlayEvents final : public OverlayEventSource {
    Q_OBJECT
public:
    // The system bus and the X server are reached once the event loop runs: nothing they report can be handled
    // before, and connecting to them would hold up the start.
    explicit X11OverlayEvents(QObject *parent = nullptr);
    // The login manager on the given bus, watched from now on.
    explicit X11OverlayEvents(const QDBusConnection &systemBus, QObject *parent = nullptr);
    ~X11OverlayEvents() override;

    // None until the event loop has run once, when no bus was given.
    LogindWatcher *logind() const { return m_logind; }

private:
    void watchLogind(const QDBusConnection &systemBus);
    void watchDesktop();
    void readEvents();
    std::optional<qint64> activePid();
    void watchScreen(class QScreen *screen);

    X11Connection m_x;
    QSocketNotifier *m_notifier = nullptr;
    std::optional<qint64> m_lastActivePid;
    LogindWatcher *m_logind = nullptr;
};
