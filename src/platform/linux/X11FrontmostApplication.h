#pragma once

#include "platform/FrontmostApplication.h"
#include "platform/linux/DesktopEntryNames.h"
#include "platform/linux/X11Connection.h"

#include <memory>

// The application of the EWMH active window (_NET_ACTIVE_WINDOW): its process (_NET_WM_PID), WM_CLASS and
// desktop-file id (_GTK_APPLICATION_ID or _KDE_NET_WM_DESKTOP_FILE), identified through the alias table and named as
// the desktop's menus name it (the alias table's name, else WM_CLASS, where no desktop entry matches). Needs a window
// manager that maintains _NET_ACTIVE_WINDOW.
class X11FrontmostApplication final : public FrontmostApplication {
public:
    // The desktop entries are read now, in the background, so that the first chord finds their names.
    X11FrontmostApplication() { m_names.refresh(); }

    std::optional<FrontApplication> frontmost() override;
    std::optional<quint64> activeWindow() override;
    bool activateWindow(quint64 window) override;

    // The process of the active window (_NET_WM_PID), without naming its application: what every accessibility
    // read asks first, so it never reads desktop entries.
    std::optional<qint32> activePid();
    // The title of the active window (_NET_WM_NAME, else WM_NAME); none when no window is active or it has none.
    std::optional<QString> activeWindowTitle();

private:
    // Our connection, opened at the first question. One the X server refused (all its client slots taken, its
    // authority file being rewritten) is asked for again at the next question: kept as none, it left every paste of a
    // session without its target window.
    X11Connection &connection();

    std::unique_ptr<X11Connection> m_x = std::make_unique<X11Connection>();
    bool m_refusalLogged = false;
    DesktopEntryNames m_names;
};
