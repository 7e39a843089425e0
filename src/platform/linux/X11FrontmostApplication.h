#pragma once

#include "platform/FrontmostApplication.h"
#include "platform/linux/X11Connection.h"

// The application of the EWMH active window (_NET_ACTIVE_WINDOW): its process (_NET_WM_PID), WM_CLASS and
// desktop-file id (_GTK_APPLICATION_ID or _KDE_NET_WM_DESKTOP_FILE), named through the alias table. Needs a window
// manager that maintains _NET_ACTIVE_WINDOW.
class X11FrontmostApplication final : public FrontmostApplication {
public:
    std::optional<FrontApplication> frontmost() override;
    std::optional<quint64> activeWindow() override;
    bool activateWindow(quint64 window) override;

private:
    X11Connection m_x;
};
