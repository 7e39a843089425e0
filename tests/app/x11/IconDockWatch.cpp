/*
 * Has the X server report changes to the root's children, then searches that queue for a
 * reparenting that carries the process's _NET_WM_PID.
 */
#include "IconDockWatch.h"

#include "TestUtil.h"

#include <QProcess>

#include <X11/Xlib.h>

IconDockWatch::IconDockWatch()
{
    XSelectInput(m_x.display(), Window(m_x.rootWindow()), SubstructureNotifyMask);
    // The round trip puts the selection in force before a process started afterwards can dock.
    XSync(m_x.display(), False);
}

void IconDockWatch::forgetEarlier()
{
    while (XPending(m_x.display())) {
        XEvent event;
        XNextEvent(m_x.display(), &event);
    }
}

bool IconDockWatch::waitForDock(const QProcess &app, int timeoutMs)
{
    const unsigned long pid = static_cast<unsigned long>(app.processId());
    bool docked = false;
    pumpUntil(
        [&] {
            // Stops at the first match, leaving later events queued for the next call.
            while (!docked && XPending(m_x.display())) {
                XEvent event;
                XNextEvent(m_x.display(), &event);
                docked = event.type == ReparentNotify && event.xreparent.parent != Window(m_x.rootWindow()) &&
                         m_x.cardinal(event.xreparent.window, "_NET_WM_PID") == pid;
                if (docked)
                    m_icon = event.xreparent.window;
            }
            // The queue is read first, so a dock already queued counts even if the process has
            // ended.
            return docked || app.state() == QProcess::NotRunning;
        },
        timeoutMs);
    return docked;
}
