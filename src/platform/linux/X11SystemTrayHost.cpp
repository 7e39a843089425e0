#include "platform/linux/X11SystemTrayHost.h"

#include "platform/linux/KdeComplementaryInk.h"
#include "platform/linux/KdeGlobals.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QRgba64>
#include <QSocketNotifier>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

#include <algorithm>
#include <array>
#include <bit>
#include <memory>

X11SystemTrayHost::X11SystemTrayHost(QObject *parent, Start start)
    : SystemTrayHost(parent)
{
    if (KdeGlobals::isKdeSession()) {
        m_panelInk = new KdeComplementaryInk(KdeGlobals::userFilePath(), this);
        connect(m_panelInk, &KdeComplementaryInk::inkChanged, this, [this] {
            if (!m_ink)
                Q_EMIT iconInkChanged();
        });
    }
    if (start == Start::atOnce)
        QMetaObject::invokeMethod(this, &X11SystemTrayHost::watch, Qt::QueuedConnection);
}

void X11SystemTrayHost::startWatching()
{
    watch();
}

X11SystemTrayHost::~X11SystemTrayHost()
{
    followPanel(0);
}

std::optional<QColor> X11SystemTrayHost::iconInk() const
{
    if (m_ink || !m_panelInk)
        return m_ink;
    return m_panelInk->ink();
}

void X11SystemTrayHost::watch()
{
    if (m_watching)
        return;
    m_watching = true;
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
    // A tray host that takes the selection tells the root window's structure listeners; a panel that comes or goes
    // is one of the root's children, and one that reserves its room changes the work area the root names.
    XSelectInput(display, m_x.rootWindow(), StructureNotifyMask | SubstructureNotifyMask | PropertyChangeMask);
    m_workArea = m_x.atom("_NET_WORKAREA");
    // The server takes no damage request from a client that has not said which version of the extension it speaks.
    int damageError = 0;
    int major = 1;
    int minor = 1;
    if (!XDamageQueryExtension(display, &m_damageEvent, &damageError) || !XDamageQueryVersion(display, &major, &minor))
        m_damageEvent = -1;
    // The icon's window told before: its dock and its moves within the tray.
    if (m_iconWindow)
        XSelectInput(display, Window(m_iconWindow), StructureNotifyMask);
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
        bool ground = false;
        // Only the panel's drawing: the panel is the one found before.
        bool drawn = true;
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
            else if (m_damageEvent >= 0 && event.type == m_damageEvent + XDamageNotify) {
                // The box round all the panel drew since its drawing was last taken; told again only as it grows. A
                // clock that redraws its seconds draws the same box each time: left untaken, it is told once and
                // never wakes us again, until the panel draws elsewhere too.
                const auto &drawn = reinterpret_cast<const XDamageNotifyEvent &>(event);
                if (redrawsGround(QRect(drawn.area.x, drawn.area.y, drawn.area.width, drawn.area.height),
                                  m_measuredArea, m_iconArea)) {
                    XDamageSubtract(display, drawn.damage, 0, 0);
                    ground = true;
                }
            } else if (aboutTheGround(event)) {
                ground = true;
                drawn = false;
            }
        }
        if (changed)
            readOwner();
        else if (look)
            readLook();
        else if (ground)
            measureGround(!drawn);
        // Each of them reads replies, which may bring events into Xlib's queue, where the notifier does not see them.
        again = changed || look || ground;
    }
}

bool X11SystemTrayHost::aboutTheGround(const XEvent &event) const
{
    // The event's window is the one it is about in each of these (xany.window is the listener's).
    Window window = 0;
    switch (event.type) {
    case MapNotify:
        window = event.xmap.window;
        // A panel that comes, where the icon is none's to dock.
        if (!m_panel || !m_iconWindow)
            return true;
        break;
    case UnmapNotify:
        window = event.xunmap.window;
        break;
    case DestroyNotify:
        window = event.xdestroywindow.window;
        break;
    case ReparentNotify:
        window = event.xreparent.window;
        break;
    case ConfigureNotify:
        window = event.xconfigure.window;
        break;
    case PropertyNotify:
        // A panel not found when it mapped (its frame came first, its type later) is found once it reserves its room.
        return !m_panel && event.xproperty.window == m_x.rootWindow() && event.xproperty.atom == m_workArea;
    default:
        return false;
    }
    return window && (window == m_panel || window == m_iconWindow);
}

void X11SystemTrayHost::setIconWindow(quintptr window)
{
    // Until the desktop is asked, the window is only kept: its events are chosen and it is measured then.
    if (!m_watching) {
        m_iconWindow = window;
        return;
    }
    if (!m_x.display())
        return;
    if (window != m_iconWindow) {
        m_iconWindow = window;
        m_iconDocked = false;
        // Its docking (a reparent into the tray) and its moves within the tray change what is round it.
        XSelectInput(m_x.display(), Window(window), StructureNotifyMask);
    }
    // Until it has been measured docked (its reparent may have come before the events were chosen). Told from within
    // the icon's paint too: the pixels go out first, then the panel is measured (a new ink paints anew).
    if (!m_iconDocked)
        QMetaObject::invokeMethod(
            this, [this] { measureGround(); }, Qt::QueuedConnection);
}

namespace {

struct XFreeDeleter {
    void operator()(void *data) const { XFree(data); }
};
struct XImageFree {
    void operator()(XImage *image) const { XDestroyImage(image); }
};

// The window's rectangle in root coordinates; none when it is not viewable or has gone.
std::optional<QRect> viewableRect(Display *display, Window window)
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
        return std::nullopt;
    int x = 0;
    int y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child))
        return std::nullopt;
    return QRect(x, y, attributes.width, attributes.height);
}

// The root's child that holds the window (the window itself when it is one); none when it has gone.
Window topLevelOf(Display *display, Window window)
{
    for (;;) {
        Window root = 0;
        Window parent = 0;
        Window *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &count))
            return 0;
        if (children)
            XFree(children);
        if (!parent || parent == root)
            return window;
        window = parent;
    }
}

// The window's children, bottom to top; none when it has gone.
QList<Window> childrenOf(Display *display, Window window)
{
    Window root = 0;
    Window parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
        return {};
    const std::unique_ptr<Window, XFreeDeleter> owned(children);
    return QList<Window>(children, children + count);
}

// A channel of a pixel as the image's mask places it, scaled to 8 bits.
int channelOf(unsigned long pixel, unsigned long mask)
{
    if (!mask)
        return 0;
    const int shift = std::countr_zero(mask);
    const unsigned long top = mask >> shift;
    return int(((pixel & mask) >> shift) * 255 / top);
}

} // namespace

std::optional<QColor> X11SystemTrayHost::commonestColour(const QImage &image, const QRect &hole)
{
    QHash<int, int> counts;
    QHash<int, std::array<qint64, 3>> sums;
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (hole.contains(x, y))
                continue;
            const QRgb pixel = line[x];
            const int key = (qRed(pixel) >> 4) << 8 | (qGreen(pixel) >> 4) << 4 | qBlue(pixel) >> 4;
            ++counts[key];
            auto &sum = sums[key];
            sum[0] += qRed(pixel);
            sum[1] += qGreen(pixel);
            sum[2] += qBlue(pixel);
        }
    }
    if (counts.isEmpty())
        return std::nullopt;
    int best = counts.cbegin().key();
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > counts.value(best) || (it.value() == counts.value(best) && it.key() < best))
            best = it.key();
    const qint64 n = counts.value(best);
    const auto &sum = sums[best];
    return QColor(int(sum[0] / n), int(sum[1] / n), int(sum[2] / n));
}

bool X11SystemTrayHost::redrawsGround(const QRect &drawn, const QRect &measured, const std::optional<QRect> &icon)
{
    if (measured.isEmpty())
        return true;
    // A theme switch repaints all of the panel; a clock, a task button or another icon's animation a part of it,
    // which does not change the commonest colour of the ground (a clock with seconds beside the icon covers nearly
    // half the ground measured at the panel's end).
    const QRect common = drawn & measured;
    return qint64(common.width()) * common.height() * 4 >= qint64(measured.width()) * measured.height() * 3 ||
           (icon && drawn.contains(icon->center()));
}

void X11SystemTrayHost::measureGround(bool search)
{
    Display *display = m_x.display();
    if (!display)
        return;
    // The panel: the top-level window the tray docked the icon in, else the largest dock window on the screen.
    Window panel = 0;
    std::optional<QRect> icon;
    if (m_iconWindow) {
        const Window top = topLevelOf(display, Window(m_iconWindow));
        if (top && top != Window(m_iconWindow)) {
            icon = viewableRect(display, Window(m_iconWindow));
            // A tray may dock the icon in a holder of its own no bigger than the icon and draw the holder's picture
            // onto its panel itself (LXQt's, a window off to the side that the screen never shows): that is no
            // panel, and the panel is looked for as where the icon is none of ours to find.
            const std::optional<QRect> holder = icon ? viewableRect(display, top) : std::nullopt;
            if (holder && !icon->contains(*holder))
                panel = top;
            else
                icon.reset();
        }
        m_iconDocked = icon.has_value();
        // Our icon's window, still waiting for the tray to dock it: its dock is heard and measured round it. The
        // screen's docks are not searched meanwhile: on a busy desktop that took longer than the dock itself, and held
        // up the icon's first paint.
        if (top == Window(m_iconWindow)) {
            readQueuedEventsLater();
            return;
        }
    }
    std::optional<QRect> area;
    if (panel) {
        area = viewableRect(display, panel);
    } else if (!search && m_panel) {
        // The panel drew: the one found before.
        panel = Window(m_panel);
        area = viewableRect(display, panel);
    } else {
        panel = Window(largestDock(area));
    }
    followPanel(panel);
    const std::optional<QColor> ground = area ? readGround(panel, *area, icon) : std::nullopt;
    if (!area) {
        m_measuredArea = QRect();
        m_iconArea.reset();
    }
    // Its replies may have brought events into Xlib's queue (the panel's drawing among them, which is told once until
    // taken).
    readQueuedEventsLater();
    if (ground == m_ground)
        return;
    m_ground = ground;
    Q_EMIT iconInkChanged();
}

unsigned long X11SystemTrayHost::largestDock(std::optional<QRect> &area)
{
    Display *display = m_x.display();
    Window panel = 0;
    // A window manager may frame a dock (openbox frames LXQt's panel, xfwm4 Xfce's): the root's children are looked
    // into one level down.
    const auto isDock = [this, dock = Atom(m_x.atom("_NET_WM_WINDOW_TYPE_DOCK"))](Window window) {
        const auto types = m_x.property(window, "_NET_WM_WINDOW_TYPE", "ATOM");
        if (!types || types->format != 32)
            return false;
        const auto *atoms = reinterpret_cast<const unsigned long *>(types->data.constData());
        return std::find(atoms, atoms + types->items, dock) != atoms + types->items;
    };
    const auto consider = [&](Window window) {
        const std::optional<QRect> rect = viewableRect(display, window);
        // A window a single pixel across reserves room but shows nothing (a strut of its own).
        if (rect && rect->width() > 1 && rect->height() > 1 &&
            (!area || qint64(rect->width()) * rect->height() > qint64(area->width()) * area->height())) {
            area = rect;
            panel = window;
        }
    };
    for (const Window top : childrenOf(display, m_x.rootWindow())) {
        if (isDock(top)) {
            consider(top);
            continue;
        }
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, top, &attributes) || attributes.map_state != IsViewable ||
            attributes.override_redirect)
            continue;
        for (const Window client : childrenOf(display, top))
            if (isDock(client))
                consider(client);
        // A window manager may map its frame before the panel inside it: the panel's own map is heard too.
        if (!panel)
            XSelectInput(display, top, SubstructureNotifyMask);
    }
    return panel;
}

std::optional<QColor> X11SystemTrayHost::readGround(unsigned long panel, const QRect &area,
                                                    const std::optional<QRect> &icon)
{
    Display *display = m_x.display();
    const QRect screen(0, 0, DisplayWidth(display, DefaultScreen(display)),
                       DisplayHeight(display, DefaultScreen(display)));
    QRect measured = area & screen;
    m_iconArea.reset();
    if (icon) {
        // Round the icon, a few of its panel's thicknesses either way: a panel may change its look along its length
        // (a start button, a task bar), and the icon stands on what is next to it.
        const int across = std::min(area.width(), area.height());
        const QRect band = area.width() >= area.height()
                               ? QRect(icon->center().x() - 4 * across, area.y(), 8 * across, area.height())
                               : QRect(area.x(), icon->center().y() - 4 * across, area.width(), 8 * across);
        measured &= band;
        m_iconArea = icon->translated(-area.topLeft());
    }
    m_measuredArea = measured.translated(-area.topLeft());
    if (measured.isEmpty())
        return std::nullopt;
    // The panel's own pixels, not the screen's: under a compositing manager the screen shows the panel's new drawing
    // only some time after the drawing that told us of it.
    const std::unique_ptr<XImage, XImageFree> shot(XGetImage(display, Window(panel), measured.x() - area.x(),
                                                             measured.y() - area.y(), unsigned(measured.width()),
                                                             unsigned(measured.height()), AllPlanes, ZPixmap));
    if (!shot)
        return std::nullopt;
    QImage image(measured.size(), QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const unsigned long pixel = XGetPixel(shot.get(), x, y);
            line[x] = qRgb(channelOf(pixel, shot->red_mask), channelOf(pixel, shot->green_mask),
                           channelOf(pixel, shot->blue_mask));
        }
    }
    return commonestColour(image, icon ? icon->translated(-measured.topLeft()) : QRect());
}

void X11SystemTrayHost::readQueuedEventsLater()
{
    // Replies read bring events into Xlib's queue, where the notifier does not see them.
    if (m_notifier && XQLength(m_x.display()) > 0)
        QMetaObject::invokeMethod(this, &X11SystemTrayHost::readEvents, Qt::QueuedConnection);
}

void X11SystemTrayHost::followPanel(unsigned long window)
{
    Display *display = m_x.display();
    if (window == m_panel || !display)
        return;
    if (m_damage)
        XDamageDestroy(display, m_damage);
    m_damage = 0;
    m_panel = window;
    if (!window)
        return;
    // Its moves and its end; what it draws (the window with what is docked in it) through XDamage.
    XSelectInput(display, Window(window), StructureNotifyMask);
    if (m_damageEvent >= 0)
        m_damage = XDamageCreate(display, Window(window), XDamageReportBoundingBox);
}

void X11SystemTrayHost::readOwner()
{
    // Its window's end is the host's end, and its colours are followed.
    m_owner = m_x.followSelectionOwner(m_selection, StructureNotifyMask | PropertyChangeMask);
    readLook();
    measureGround();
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
