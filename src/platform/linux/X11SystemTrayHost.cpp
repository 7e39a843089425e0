#include "platform/linux/X11SystemTrayHost.h"

#include "platform/linux/KdeComplementaryInk.h"
#include "platform/linux/KdeGlobals.h"

#include <QByteArray>
#include <QRgba64>
#include <QSocketNotifier>

#include <X11/Xlib.h>

#include <algorithm>

X11SystemTrayHost::X11SystemTrayHost(QObject *parent)
    : SystemTrayHost(parent)
{
    if (KdeGlobals::isKdeSession()) {
        m_panelInk = new KdeComplementaryInk(KdeGlobals::userFilePath(), this);
        connect(m_panelInk, &KdeComplementaryInk::inkChanged, this, [this] {
            if (!m_ink)
                Q_EMIT iconInkChanged();
        });
    }
    QMetaObject::invokeMethod(this, &X11SystemTrayHost::watch, Qt::QueuedConnection);
}

X11SystemTrayHost::~X11SystemTrayHost() = default;

std::optional<QColor> X11SystemTrayHost::iconInk() const
{
    if (m_ink || !m_panelInk)
        return m_ink;
    return m_panelInk->ink();
}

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
    m_colors = m_x.atom("_NET_SYSTEM_TRAY_COLORS");
    m_iconSizeAtom = m_x.atom("_NET_SYSTEM_TRAY_ICON_SIZE");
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
    // Asking for the owner or its colours reads replies, and events with them into Xlib's queue: read on until the
    // queue is empty.
    for (bool again = true; again;) {
        bool changed = false;
        bool look = false;
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == ClientMessage && event.xclient.message_type == m_manager &&
                static_cast<unsigned long>(event.xclient.data.l[1]) == m_selection)
                changed = true;
            else if (event.type == DestroyNotify && m_owner && event.xdestroywindow.window == m_owner)
                changed = true;
            else if (event.type == PropertyNotify && m_owner && event.xproperty.window == m_owner &&
                     (event.xproperty.atom == m_colors || event.xproperty.atom == m_iconSizeAtom))
                look = true;
        }
        if (changed)
            readOwner();
        else if (look)
            readLook();
        again = changed || look;
    }
}

void X11SystemTrayHost::readOwner()
{
    Display *display = m_x.display();
    const Window owner = XGetSelectionOwner(display, m_selection);
    if (owner != m_owner) {
        m_owner = owner;
        // Its window's end is the host's end, and its colours are followed. Asked again afterwards: an owner that went
        // in between is not followed.
        if (owner)
            XSelectInput(display, owner, StructureNotifyMask | PropertyChangeMask);
        XSync(display, False);
        if (XGetSelectionOwner(display, m_selection) != owner) {
            readOwner();
            return;
        }
    }
    readLook();
    const bool present = m_owner != 0;
    if (m_present == present)
        return;
    m_present = present;
    Q_EMIT presenceChanged();
}

void X11SystemTrayHost::readLook()
{
    std::optional<QColor> ink;
    std::optional<int> iconSize;
    if (m_owner) {
        const auto colors = m_x.property(m_owner, "_NET_SYSTEM_TRAY_COLORS", "CARDINAL");
        if (colors && colors->format == 32 && colors->items >= 3) {
            // 32-bit items come as C longs; the foreground is the first three, 16 bits a channel.
            const auto *channel = reinterpret_cast<const unsigned long *>(colors->data.constData());
            const auto part = [&](int i) { return quint16(std::min<unsigned long>(channel[i], 0xffff)); };
            ink = QColor(QRgba64::fromRgba64(part(0), part(1), part(2), 0xffff));
        }
        const auto side = m_x.property(m_owner, "_NET_SYSTEM_TRAY_ICON_SIZE", "CARDINAL");
        if (side && side->format == 32 && side->items == 1) {
            // A side no panel has is the host's mistake: Qt's own size stays.
            const unsigned long pixels = *reinterpret_cast<const unsigned long *>(side->data.constData());
            if (pixels >= 8 && pixels <= 512)
                iconSize = int(pixels);
        }
    }
    if (ink != m_ink) {
        const std::optional<QColor> before = iconInk();
        m_ink = ink;
        if (iconInk() != before)
            Q_EMIT iconInkChanged();
    }
    if (iconSize != m_iconSize) {
        m_iconSize = iconSize;
        Q_EMIT iconSizeChanged();
    }
}

#include "moc_X11SystemTrayHost.cpp"
