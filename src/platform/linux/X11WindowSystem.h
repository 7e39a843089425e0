#pragma once

#include "platform/WindowSystem.h"
#include "platform/linux/X11Connection.h"
#include "platform/linux/X11FrontmostApplication.h"

// The EWMH window list (_NET_CLIENT_LIST_STACKING), the active window and the desktops of the window manager.
// Without a window manager the list is empty and desktops are unknown.
class X11WindowSystem final : public WindowSystem {
public:
    QList<DesktopWindow> windows() override;
    QList<quint64> clientOrder() override;
    std::optional<qint32> frontmostPid() override;
    bool activate(quint64 window) override;
    QList<QRect> screens() override;
    std::optional<quint32> currentDesktop() override;
    bool switchToDesktop(quint32 desktop) override;

private:
    QList<quint64> windowList(const char *property);
    std::optional<DesktopWindow> describe(quint64 window, std::optional<quint32> current);

    X11Connection m_x;
    X11FrontmostApplication m_front;
};
