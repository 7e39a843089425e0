/*
 * Answers questions about windows, desktops and screens by reading properties over one X
 * connection, and changes them by sending requests to the root window, where the window manager
 * picks them up. A listing takes the ids from a root property and has describe() read each window
 * in turn; no window state is kept between calls, so an id may die between two of them. A true
 * result from a request means that the message was sent, not that the window manager obeyed.
 * Finding the front window and raising one are left to m_front.
 */
#include "platform/linux/X11WindowSystem.h"

#include <QGuiApplication>
#include <QScreen>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cmath>

namespace {

// Window types that sit above or below ordinary windows or are no application window at all.
const char *const kSpecialTypes[] = {"_NET_WM_WINDOW_TYPE_DESKTOP",       "_NET_WM_WINDOW_TYPE_DOCK",
                                     "_NET_WM_WINDOW_TYPE_TOOLBAR",       "_NET_WM_WINDOW_TYPE_MENU",
                                     "_NET_WM_WINDOW_TYPE_SPLASH",        "_NET_WM_WINDOW_TYPE_NOTIFICATION",
                                     "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU",
                                     "_NET_WM_WINDOW_TYPE_TOOLTIP",       "_NET_WM_WINDOW_TYPE_UTILITY"};

} // namespace

// Keeps the order in which the property lists the ids. No display, no such property and a wrong
// format all give an empty list, so callers cannot tell them apart.
QList<quint64> X11WindowSystem::windowList(const char *property)
{
    QList<quint64> ids;
    if (!m_x.display())
        return ids;
    const auto list = m_x.property(m_x.rootWindow(), property, "WINDOW", 1 << 20);
    if (!list || list->format != 32)
        return ids;
    // Xlib hands 32-bit items over as unsigned longs, 8 bytes each on a 64-bit build; reading them
    // as quint32 would yield every id followed by a zero.
    const auto *items = reinterpret_cast<const unsigned long *>(list->data.constData());
    for (unsigned long i = 0; i < list->items; ++i)
        ids.append(items[i]);
    return ids;
}

// Needs an open display: windows() comes here only with ids it has read, and frameGeometry()
// checks first. Only failing attributes end the description; a property that is absent leaves its
// field at the default.
std::optional<DesktopWindow> X11WindowSystem::describe(quint64 id, std::optional<quint32> current)
{
    Display *d = m_x.display();
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(d, Window(id), &attributes))
        return std::nullopt; // gone between the list and now

    DesktopWindow w;
    w.id = id;
    const auto pid = m_x.cardinal(Window(id), "_NET_WM_PID");
    // A pid that does not fit a positive qint32 becomes 0, which stands for unknown; 0x80000000
    // would otherwise turn negative.
    w.pid = pid && *pid > 0 && *pid <= 0x7fffffff ? qint32(*pid) : 0;
    XClassHint hint{nullptr, nullptr};
    if (XGetClassHint(d, Window(id), &hint)) {
        w.wmInstance = QString::fromLocal8Bit(hint.res_name);
        w.wmClass = QString::fromLocal8Bit(hint.res_class);
        // XGetClassHint allocates both strings for the caller; QString has copied them by now.
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    // An empty id counts as absent: the second property is then tried, and desktopFileID stays
    // unset if that is empty too.
    auto desktopID = m_x.utf8Property(Window(id), "_GTK_APPLICATION_ID");
    if (!desktopID || desktopID->isEmpty())
        desktopID = m_x.utf8Property(Window(id), "_KDE_NET_WM_DESKTOP_FILE");
    if (desktopID && !desktopID->isEmpty())
        w.desktopFileID = desktopID;
    auto title = m_x.utf8Property(Window(id), "_NET_WM_NAME");
    // Only an absent _NET_WM_NAME falls back to the older WM_NAME; an empty one is kept as the
    // title.
    if (!title) {
        if (const auto legacy = m_x.property(Window(id), "WM_NAME", nullptr, 4096); legacy && legacy->format == 8)
            title = QString::fromLatin1(legacy->data);
    }
    w.title = title.value_or(QString());

    Window child = 0;
    int x = 0;
    int y = 0;
    // The position in the attributes is relative to the parent, which is the frame once a window
    // manager has reparented the window. Translating the window's own origin gives root
    // coordinates: a client at (4, 28) in a frame at (100, 50) comes out at (104, 78).
    XTranslateCoordinates(d, Window(id), Window(m_x.rootWindow()), 0, 0, &x, &y, &child);
    w.geometry = QRect(x, y, attributes.width, attributes.height);

    if (const auto types = m_x.property(Window(id), "_NET_WM_WINDOW_TYPE", "ATOM"); types && types->format == 32) {
        const auto *items = reinterpret_cast<const unsigned long *>(types->data.constData());
        // The first type the window names is the one it prefers.
        if (types->items > 0)
            for (const char *special : kSpecialTypes)
                if (items[0] == m_x.atom(special))
                    w.normal = false;
    }
    if (const auto desktop = m_x.cardinal(Window(id), "_NET_WM_DESKTOP"))
        w.desktop = quint32(*desktop);
    if (const auto states = m_x.property(Window(id), "_NET_WM_STATE", "ATOM"); states && states->format == 32) {
        const auto *items = reinterpret_cast<const unsigned long *>(states->data.constData());
        for (unsigned long i = 0; i < states->items; ++i)
            if (items[i] == m_x.atom("_NET_WM_STATE_HIDDEN"))
                w.hidden = true;
    }
    // Viewable means that the window and all its ancestors are mapped. An unknown desktop on
    // either side counts as the current one, so without a window manager the mapping alone
    // decides; a window on desktop 2 while 1 is shown is off screen.
    const bool viewable = attributes.map_state == IsViewable;
    w.onScreen =
        viewable && (!current || !w.desktop || *w.desktop == DesktopWindow::allDesktops || *w.desktop == *current);
    return w;
}

// Front to back. The current desktop is read once, so that all windows are judged against the same
// one; windows that went since the list was read are left out.
QList<DesktopWindow> X11WindowSystem::windows()
{
    QList<DesktopWindow> result;
    const QList<quint64> stacking = windowList("_NET_CLIENT_LIST_STACKING");
    const auto current = currentDesktop();
    // The stacking list runs bottom to top.
    for (auto it = stacking.crbegin(); it != stacking.crend(); ++it)
        if (auto w = describe(*it, current))
            result.append(*w);
    return result;
}

// In the order the window manager took the windows on, oldest first, which does not change as
// windows are raised.
QList<quint64> X11WindowSystem::clientOrder()
{
    return windowList("_NET_CLIENT_LIST");
}

std::optional<qint32> X11WindowSystem::frontmostPid()
{
    const auto front = m_front.frontmost();
    if (!front || front->pid <= 0)
        return std::nullopt;
    return front->pid;
}

// The window's desktop is shown first, then the window is activated. A window on all desktops, or
// one whose desktop is unknown, needs no switch. The result is that of the activation alone.
bool X11WindowSystem::activate(quint64 window)
{
    if (!m_x.display() || window == 0)
        return false;
    const auto desktop = m_x.cardinal(Window(window), "_NET_WM_DESKTOP");
    const auto current = currentDesktop();
    if (desktop && current && *desktop != DesktopWindow::allDesktops && quint32(*desktop) != *current)
        switchToDesktop(quint32(*desktop));
    return m_front.activateWindow(window);
}

std::optional<quint64> X11WindowSystem::clientInside(quint64 frame)
{
    // Frames nest their client a level or two deep; the bounds only stop a runaway walk.
    constexpr int kMaxDepth = 4;
    // Counted over all levels together; reaching it ends the search with no client, even if
    // windows are left to look at.
    constexpr qsizetype kMaxWindows = 256;
    Display *d = m_x.display();
    QList<quint64> level{frame};
    qsizetype seen = 0;
    for (int depth = 0; depth <= kMaxDepth && !level.isEmpty() && seen < kMaxWindows; ++depth) {
        QList<quint64> next;
        for (const quint64 w : level) {
            // Having WM_STATE is enough, its value does not matter. The frame itself is tested
            // first, at depth 0, so a client without a frame is found at once.
            if (m_x.property(Window(w), "WM_STATE", "WM_STATE", 8))
                return w;
            if (++seen >= kMaxWindows)
                return std::nullopt;
            Window root = 0;
            Window parent = 0;
            Window *children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(d, Window(w), &root, &parent, &children, &count))
                continue; // gone meanwhile
            for (unsigned int i = 0; i < count; ++i)
                next.append(children[i]);
            // The list belongs to the caller; it is null for a window without children.
            if (children)
                XFree(children);
        }
        level = next;
    }
    return std::nullopt;
}

std::optional<qint32> X11WindowSystem::pidAt(QPoint point)
{
    Display *d = m_x.display();
    if (!d)
        return std::nullopt;
    const Window root = Window(m_x.rootWindow());
    const auto childAt = [&](Window parent) -> Window {
        Window child = 0;
        int x = 0;
        int y = 0;
        // With the root as the source, the point stays in root coordinates at every level; only
        // the child is of use, the translated x and y are not.
        if (!XTranslateCoordinates(d, root, parent, point.x(), point.y(), &x, &y, &child))
            return 0;
        return child;
    };
    // The server's own answer: the topmost mapped child of the root whose shape and input shape hold the point, which
    // is where a button press there goes (an overlay that lets clicks through is passed over, as the server does).
    const Window top = childAt(root);
    if (top == 0)
        return std::nullopt;
    // Down the windows under the point to the client window, which carries WM_STATE; where the point lies on the
    // frame's decorations, the client the frame holds.
    std::optional<quint64> client;
    constexpr int kMaxDepth = 16;
    Window w = top;
    for (int depth = 0; w != 0 && depth < kMaxDepth; ++depth, w = childAt(w))
        if (m_x.property(w, "WM_STATE", "WM_STATE", 8)) {
            client = w;
            break;
        }
    // Starts again from the top window, not from where the walk ended: on a title bar the walk
    // ends in a decoration that does not contain the client.
    if (!client)
        client = clientInside(top);
    // An unmanaged window (a menu, a tooltip, an overlay panel) names its process itself.
    const auto pid = m_x.cardinal(Window(client.value_or(top)), "_NET_WM_PID");
    // The same range as in describe(), but here a pid outside it means no answer rather than 0.
    if (!pid || *pid == 0 || *pid > 0x7fffffff)
        return std::nullopt;
    return qint32(*pid);
}

QList<QRect> X11WindowSystem::screens()
{
    QList<QRect> rects;
    // Screens exist only under a QGuiApplication; with a plain QCoreApplication, or none, the list
    // is empty.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return rects;
    for (const QScreen *screen : QGuiApplication::screens()) {
        const QRect g = screen->geometry();
        // Only the size is scaled, as Qt leaves a screen's origin in device pixels: 1280x720 at
        // ratio 1.5 becomes 1920x1080 at the same top left.
        const qreal ratio = screen->devicePixelRatio();
        // Window geometry is in device pixels; Qt's screen geometry is in its own scaled units.
        rects.append(
            QRect(g.topLeft(), QSize(int(std::lround(g.width() * ratio)), int(std::lround(g.height() * ratio)))));
    }
    return rects;
}

std::optional<quint32> X11WindowSystem::currentDesktop()
{
    if (!m_x.display())
        return std::nullopt;
    const auto current = m_x.cardinal(m_x.rootWindow(), "_NET_CURRENT_DESKTOP");
    if (!current)
        return std::nullopt;
    return quint32(*current);
}

bool X11WindowSystem::switchToDesktop(quint32 desktop)
{
    Display *d = m_x.display();
    if (!d)
        return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = Window(m_x.rootWindow());
    event.xclient.message_type = Atom(m_x.atom("_NET_CURRENT_DESKTOP"));
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(desktop);
    event.xclient.data.l[1] = CurrentTime;
    // The window manager is the client that selects SubstructureRedirect on the root, so this mask
    // brings the message to it.
    const Status sent =
        XSendEvent(d, Window(m_x.rootWindow()), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    // No reply is waited for, so without the flush the request could sit in Xlib's buffer until a
    // later call.
    XFlush(d);
    return sent != 0;
}

// The event's window field names the window meant, while the event itself is sent to the root.
bool X11WindowSystem::sendToRoot(quint64 window, const char *type, std::initializer_list<long> data)
{
    Display *d = m_x.display();
    if (!d || window == 0)
        return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = Window(window);
    event.xclient.message_type = Atom(m_x.atom(type));
    event.xclient.format = 32;
    int i = 0;
    // A client message holds five longs: further values are dropped, and missing ones stay zero.
    for (const long value : data)
        if (i < 5)
            event.xclient.data.l[i++] = value;
    const Status sent =
        XSendEvent(d, Window(m_x.rootWindow()), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(d);
    return sent != 0;
}

namespace {
// The source field of EWMH requests: a pager, which window managers obey without focus-stealing checks.
constexpr long kSourcePager = 2;
// The first field of a _NET_WM_STATE request. Both set a state outright, so sending a request
// twice leaves the window as the first one did.
constexpr long kStateRemove = 0;
constexpr long kStateAdd = 1;
} // namespace

bool X11WindowSystem::minimize(quint64 window)
{
    Display *d = m_x.display();
    if (!d || window == 0)
        return false;
    const Status sent = XIconifyWindow(d, Window(window), DefaultScreen(d));
    XFlush(d);
    return sent != 0;
}

// A request that the application may still answer with a question or refuse, so the window can
// outlive a true result.
bool X11WindowSystem::close(quint64 window)
{
    return sendToRoot(window, "_NET_CLOSE_WINDOW", {CurrentTime, kSourcePager});
}

// The zero is the unused place for a second state. Full screen is only ever added here, never
// taken off.
bool X11WindowSystem::setFullScreen(quint64 window)
{
    return sendToRoot(window, "_NET_WM_STATE",
                      {kStateAdd, long(m_x.atom("_NET_WM_STATE_FULLSCREEN")), 0, kSourcePager});
}

QMargins X11WindowSystem::frameExtents(quint64 window)
{
    const auto extents = m_x.property(Window(window), "_NET_FRAME_EXTENTS", "CARDINAL");
    if (!extents || extents->format != 32 || extents->items < 4)
        return {};
    const auto *items = reinterpret_cast<const unsigned long *>(extents->data.constData());
    // The property runs left, right, top, bottom, but QMargins takes left, top, right, bottom: 4,
    // 5, 28, 6 becomes QMargins(4, 28, 5, 6).
    return QMargins(int(items[0]), int(items[2]), int(items[1]), int(items[3]));
}

// The client's rectangle grown by its decorations: 800x600 at (104, 78) with 4 left, 4 right, 28
// top and 4 bottom gives 808x632 at (100, 50). The current desktop only fills onScreen, which is
// not used here.
std::optional<QRect> X11WindowSystem::frameGeometry(quint64 window)
{
    if (!m_x.display())
        return std::nullopt;
    const auto w = describe(window, currentDesktop());
    if (!w)
        return std::nullopt;
    return w->geometry.marginsAdded(frameExtents(window));
}

bool X11WindowSystem::setFrameGeometry(quint64 window, const QRect &frame)
{
    if (!m_x.display() || window == 0)
        return false;
    // A maximised window keeps its size under most window managers: take the state off first.
    sendToRoot(window, "_NET_WM_STATE",
               {kStateRemove, long(m_x.atom("_NET_WM_STATE_MAXIMIZED_VERT")),
                long(m_x.atom("_NET_WM_STATE_MAXIMIZED_HORZ")), kSourcePager});
    // The reverse of frameGeometry(), so a rectangle read there can be given back here unchanged.
    const QRect client = frame.marginsRemoved(frameExtents(window));
    // Static gravity: the coordinates are the client window's own, decorations around it.
    constexpr long kStaticGravity = 10;
    // Flags telling which of the four numbers count: bits 8 and 9 for x and y, 10 and 11 for width
    // and height. Gravity lies below them and the source above, so a size request starts with
    // 0x2C0A and a position request with 0x230A.
    constexpr long kPosition = (1 << 8) | (1 << 9);
    constexpr long kSize = (1 << 10) | (1 << 11);
    // All four numbers are sent each time. A frame smaller than its decorations leaves a client
    // size of zero or less, which is raised to 1 because X has no empty windows.
    const auto request = [&](long fields) {
        return sendToRoot(window, "_NET_MOVERESIZE_WINDOW",
                          {kStaticGravity | (fields) | (kSourcePager << 12), client.x(), client.y(),
                           std::max(client.width(), 1), std::max(client.height(), 1)});
    };
    // Size, position, then size again: a window that the new position pushes against a screen edge is sized again.
    return request(kSize) && request(kPosition) && request(kSize);
}

std::optional<QRect> X11WindowSystem::workArea()
{
    if (!m_x.display())
        return std::nullopt;
    const auto area = m_x.property(m_x.rootWindow(), "_NET_WORKAREA", "CARDINAL");
    if (!area || area->format != 32 || area->items < 4)
        return std::nullopt;
    const auto *items = reinterpret_cast<const long *>(area->data.constData());
    // The property holds x, y, width and height for each desktop in turn: desktop 2 needs 12 items
    // and reads 8 to 11. Where the list is too short for the current desktop, the first one's area
    // is taken.
    unsigned long desktop = currentDesktop().value_or(0);
    if ((desktop + 1) * 4 > area->items)
        desktop = 0;
    // Braces: with parentheses clang reads this line as the declaration of a function.
    const QRect r{int(items[desktop * 4]), int(items[desktop * 4 + 1]), int(items[desktop * 4 + 2]),
                  int(items[desktop * 4 + 3])};
    if (r.isEmpty())
        return std::nullopt;
    return r;
}
