/*
 * Finds the active window through the root window's _NET_ACTIVE_WINDOW, describes the program
 * behind it, and asks the window manager to activate a given window. Each query starts at
 * connection(), which replaces an unusable connection, and gives nullopt when there is no display
 * or no active window. The window may vanish between two requests; its properties then simply read
 * as missing.
 */
#include "platform/linux/X11FrontmostApplication.h"

#include "platform/ApplicationAliases.h"
#include "support/Log.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <utility>

X11Connection &X11FrontmostApplication::connection()
{
    // An X11Connection tries to open once, so another try needs a new object. The replacement
    // destroys the old one: references from earlier calls must not be kept.
    if (!m_x->display()) {
        m_x = std::make_unique<X11Connection>();
        if (!m_x->display() && !std::exchange(m_refusalLogged, true))
            Log::write(QStringLiteral("[Frontmost] 连不上 X 服务器, 不知道前台窗口; 下次再连"));
    }
    return *m_x;
}

std::optional<FrontApplication> X11FrontmostApplication::frontmost()
{
    X11Connection &x = connection();
    Display *d = x.display();
    if (!d)
        return std::nullopt;
    const auto window = x.windowProperty(x.rootWindow(), "_NET_ACTIVE_WINDOW");
    if (!window)
        return std::nullopt;

    QString instance;
    QString wmClass;
    XClassHint hint{nullptr, nullptr};
    // On failure both names stay empty and identification goes on with the process and desktop id;
    // on success the two strings are ours to free.
    if (XGetClassHint(d, *window, &hint)) {
        instance = QString::fromLocal8Bit(hint.res_name);
        wmClass = QString::fromLocal8Bit(hint.res_class);
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    auto desktopID = x.utf8Property(*window, "_GTK_APPLICATION_ID");
    if (!desktopID || desktopID->isEmpty())
        desktopID = x.utf8Property(*window, "_KDE_NET_WM_DESKTOP_FILE");
    // From here the id is either absent or non-empty, so an empty property is not looked up as a
    // name.
    if (desktopID && desktopID->isEmpty())
        desktopID.reset();

    const auto pid = x.cardinal(*window, "_NET_WM_PID");
    // Checked before narrowing: 0x80000000 would turn negative as qint32. A missing or
    // out-of-range value becomes 0, and the window is still identified by its other properties.
    const qint32 validPid = pid && *pid > 0 && *pid <= 0x7fffffff ? qint32(*pid) : 0;
    FrontApplication app = ApplicationAliases::identify(validPid, instance, wmClass, desktopID);
    if (const std::optional<QString> name = m_names.nameFor(desktopID, instance, wmClass))
        app.name = *name;
    return app;
}

std::optional<qint32> X11FrontmostApplication::activePid()
{
    const std::optional<quint64> window = activeWindow();
    if (!window)
        return std::nullopt;
    // Open: it just answered.
    X11Connection &x = connection();
    const auto pid = x.cardinal(XID(*window), "_NET_WM_PID");
    if (!pid || *pid == 0 || *pid > 0x7fffffff)
        return std::nullopt;
    return qint32(*pid);
}

std::optional<QString> X11FrontmostApplication::activeWindowTitle()
{
    const std::optional<quint64> window = activeWindow();
    if (!window)
        return std::nullopt;
    // Open: it just answered.
    X11Connection &x = connection();
    std::optional<QString> title = x.utf8Property(Window(*window), "_NET_WM_NAME");
    // WM_NAME is asked for only when _NET_WM_NAME is absent, not when it is empty. The X type
    // STRING is Latin-1, hence the different decoding.
    if (!title)
        if (const auto legacy = x.property(Window(*window), "WM_NAME", "STRING", 4096); legacy && legacy->format == 8)
            title = QString::fromLatin1(legacy->data);
    if (!title || title->isEmpty())
        return std::nullopt;
    return title;
}

std::optional<quint64> X11FrontmostApplication::activeWindow()
{
    X11Connection &x = connection();
    if (!x.display())
        return std::nullopt;
    const auto window = x.windowProperty(x.rootWindow(), "_NET_ACTIVE_WINDOW");
    if (!window || *window == 0)
        return std::nullopt;
    return quint64(*window);
}

bool X11FrontmostApplication::activateWindow(quint64 window)
{
    X11Connection &x = connection();
    Display *d = x.display();
    if (!d || window == 0)
        return false;
    // The zeroed event leaves the remaining data fields at 0, including the one for the
    // requestor's own active window.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = Window(window);
    event.xclient.message_type = Atom(x.atom("_NET_ACTIVE_WINDOW"));
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2; // source: a pager, which window managers obey
    event.xclient.data.l[1] = CurrentTime;
    // Sent to the root window with these masks, the message reaches the window manager, which
    // decides. A nonzero status means the event was sent, not that the window became active.
    const Status sent =
        XSendEvent(d, Window(x.rootWindow()), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    // Without this the request could sit in Xlib's buffer until the next query on this connection.
    XFlush(d);
    return sent != 0;
}
