#pragma once

#include "platform/WindowSystem.h"
#include "platform/linux/X11Connection.h"
#include "platform/linux/X11FrontmostApplication.h"

#include <QMargins>

#include <initializer_list>

// The EWMH window list (_NET_CLIENT_LIST_STACKING), the active window and the desktops of the window manager.
// Without a window manager the list is empty and desktops are unknown.
class X11WindowSystem final : public WindowSystem {
public:
    QList<DesktopWindow> windows() override;
    QList<quint64> clientOrder() override;
    std::optional<qint32> frontmostPid() override;
    bool activate(quint64 window) override;
    std::optional<qint32> pidAt(QPoint point) override;
    QList<QRect> screens() override;
    std::optional<quint32> currentDesktop() override;
    bool switchToDesktop(quint32 desktop) override;
    bool minimize(quint64 window) override;
    bool close(quint64 window) override;
    bool setFullScreen(quint64 window) override;
    bool setFrameGeometry(quint64 window, const QRect &frame) override;
    std::optional<QRect> frameGeometry(quint64 window) override;
    std::optional<QRect> workArea() override;

private:
    QList<quint64> windowList(const char *property);
    std::optional<DesktopWindow> describe(quint64 window, std::optional<quint32> current);
    // The window a window manager's frame holds (the one with WM_STATE), searched breadth first; none inside an
    // unmanaged window.
    std::optional<quint64> clientInside(quint64 frame);
    // A client message to the root window about the window, as a pager sends it.
    bool sendToRoot(quint64 window, const char *type, std::initializer_list<long> data);
    // Left, right, top and bottom decoration widths (_NET_FRAME_EXTENTS); zeros when the window manager names none.
    QMargins frameExtents(quint64 window);

    X11Connection m_x;
    X11FrontmostApplication m_front;
};
