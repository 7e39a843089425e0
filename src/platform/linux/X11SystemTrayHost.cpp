#include "platform/linux/X11SystemTrayHost.h"

#include <QByteArray>
#include <QSocketNotifier>

#include <X11/Xlib.h>

X11SystemTrayHost::X11SystemTrayHost(QObject *parent)
    : SystemTrayHost(parent)
{
    QMetaObject::invokeMethod(this, &X11SystemTrayHost::watch, Qt::QueuedConnection);
}

X11SystemTrayHost::~X11SystemTrayHost() = default;

void X11SystemTrayHost::watch()
{
    Display *display = m_x.display();
    if (!display) {
        m_present = false;
        Q_EMIT presenceChanged();
        return;
    }
    m_selection = m_x.atom(QByteArray("_NET_SYSTEM_TRAY_S" + QByteArray::number(DefaultScreen(display))).constData());
    m_manager = m_x.atom("MANAGER");
    // A tray host that takes the selection tells the root window's structure listeners.
    XSelectInput(display, m_x.rootWindow(), StructureNotifyMask);
    readOwner();
    m_notifier = new QSocketNotifier(ConnectionNumber(display), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &X11SystemTrayHost::readEvents);
    // Replies read meanwhile may have brought events into Xlib's queue, where the notifier does not see them.
    QMetaObject::invokeMethod(this, &X11SystemTrayHost::readEvents, Qt::QueuedConnection);
}

void X11SystemTrayHost::readEvents()
{
    Display *display = m_x.display();
    // Asking for the owner reads replies, and events with them into Xlib's queue: read on until the queue is empty.
    for (bool changed = true; changed;) {
        changed = false;
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == ClientMessage && event.xclient.message_type == m_manager &&
                static_cast<unsigned long>(event.xclient.data.l[1]) == m_selection)
                changed = true;
            else if (event.type == DestroyNotify && m_owner && event.xdestroywindow.window == m_owner)
                changed = true;
        }
        if (changed)
            readOwner();
    }
}

void X11SystemTrayHost::readOwner()
{
    Display *display = m_x.display();
    const Window owner = XGetSelectionOwner(display, m_selection);
    if (owner != m_owner) {
        m_owner = owner;
        // Its window's end is the host's end. Asked again afterwards: an owner that went in between is not followed.
        if (owner)
            XSelectInput(display, owner, StructureNotifyMask);
        XSync(display, False);
        if (XGetSelectionOwner(display, m_selection) != owner) {
            readOwner();
            return;
        }
    }
    const bool present = m_owner != 0;
    if (m_present == present)
        return;
    m_present = present;
    Q_EMIT presenceChanged();
}

#include "moc_X11SystemTrayHost.cpp"
