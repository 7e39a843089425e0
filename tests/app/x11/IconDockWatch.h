#pragma once

#include "platform/linux/X11Connection.h"

class QProcess;

// The dock of Quillon's icon as the X server announces it (a window of the process moved out of the root into the
// tray host's), on a connection of the test's own. Made before the process starts, so that the dock is not missed.
class IconDockWatch {
public:
    IconDockWatch();

    // Forgets what the server announced so far (an earlier start's dock).
    void forgetEarlier();
    // Whether a window of the process docked before the process ended and the time was up.
    bool waitForDock(const QProcess &app, int timeoutMs = 30000);
    // The window that docked last.
    XID icon() const { return m_icon; }

private:
    X11Connection m_x;
    XID m_icon = 0;
};
