#include "platform/linux/X11ClipboardManagers.h"

#include <QByteArray>
#include <QList>

bool X11ClipboardManagers::keepsContentUnasked(const X11Connection &x, XID managerWindow)
{
    const XID leader = x.windowProperty(managerWindow, "WM_CLIENT_LEADER").value_or(managerWindow);
    for (const XID window : {leader, managerWindow}) {
        // The instance name, then the class name, each ending with a zero byte.
        const std::optional<X11Connection::Property> wmClass = x.property(window, "WM_CLASS", "STRING");
        if (wmClass && wmClass->format == 8)
            return wmClass->data.split('\0').value(0) == "xfce4-clipman";
    }
    return false;
}
