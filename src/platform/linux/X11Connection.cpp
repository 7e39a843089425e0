/*
 * Opens a connection to the X server at first use and reads atoms, window properties and selection
 * owners over it. The typed readers all go through property(), which copies Xlib's buffer into Qt
 * data and frees it, and turns an unusable connection into an empty result. The two free functions
 * at the end use Qt's connection instead, which this class neither opens nor closes.
 */
#include "platform/linux/X11Connection.h"

#include "platform/linux/X11ErrorTrap.h"

#include <QGuiApplication>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

X11Connection::X11Connection() = default;

Display *X11Connection::open()
{
    if (X11ErrorTrap::ending())
        return nullptr;
    X11ErrorTrap::prepare();
    Display *display = XOpenDisplay(nullptr);
    X11ErrorTrap::watch(display);
    return display;
}

void X11Connection::close(Display *display)
{
    if (!display)
        return;
    // Clears the lost mark too: a later connection may get the same address and would otherwise
    // pass for broken.
    X11ErrorTrap::unwatch(display);
    XCloseDisplay(display);
}

Display *X11Connection::display() const
{
    if (X11ErrorTrap::ending())
        return nullptr;
    // Runs once per object even if opening fails, so a refused connection stays null and another
    // try takes a new X11Connection.
    std::call_once(m_opened, [this] { m_display = open(); });
    return m_display && !X11ErrorTrap::lost(m_display) ? m_display : nullptr;
}

X11Connection::~X11Connection()
{
    // Not display(), which could open a connection just to close it and hides a broken one.
    close(m_display);
}

XID X11Connection::rootWindow() const
{
    return display() ? DefaultRootWindow(display()) : 0;
}

XID X11Connection::atom(const char *name) const
{
    return display() ? XInternAtom(display(), name, False) : 0;
}

std::optional<X11Connection::Property> X11Connection::property(XID window, const char *name, const char *type,
                                                               long maxBytes) const
{
    if (!display() || !window)
        return std::nullopt;
    Atom actualType = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char *data = nullptr;
    const Atom wanted = type ? atom(type) : AnyPropertyType;
    // The length is in 32-bit units: 65536 bytes ask for 16384 units, 4 bytes for one. A longer
    // value comes back cut.
    const int status = XGetWindowProperty(display(), window, atom(name), 0, maxBytes / 4, False, wanted, &actualType,
                                          &format, &items, &remaining, &data);
    // A missing property still gives Success, with type None; a property of another type gives its
    // real type and no items.
    if (status != Success || actualType == None || (type && actualType != wanted)) {
        if (data)
            XFree(data);
        return std::nullopt;
    }
    // With 8-byte longs, three 32-bit items take 24 bytes here, not 12.
    const qsizetype itemSize = format == 32 ? qsizetype(sizeof(long)) : format / 8;
    Property result{QByteArray(reinterpret_cast<const char *>(data), qsizetype(items) * itemSize), format, items};
    XFree(data);
    return result;
}

std::optional<unsigned long> X11Connection::cardinal(XID window, const char *name) const
{
    const auto p = property(window, name, "CARDINAL", 4);
    if (!p || p->format != 32 || p->items < 1)
        return std::nullopt;
    return *reinterpret_cast<const unsigned long *>(p->data.constData());
}

std::optional<XID> X11Connection::windowProperty(XID window, const char *name) const
{
    const auto p = property(window, name, "WINDOW", 4);
    if (!p || p->format != 32 || p->items < 1)
        return std::nullopt;
    const XID id = *reinterpret_cast<const unsigned long *>(p->data.constData());
    // A property set to None counts as absent, as when no window is active.
    if (!id)
        return std::nullopt;
    return id;
}

std::optional<QString> X11Connection::utf8Property(XID window, const char *name) const
{
    // Takes any type as long as the items are 8-bit; an empty property gives an empty string, not
    // nullopt.
    const auto p = property(window, name);
    if (!p || p->format != 8)
        return std::nullopt;
    return QString::fromUtf8(p->data);
}

XID X11Connection::followSelectionOwner(XID selection, long eventMask) const
{
    Display *d = display();
    for (;;) {
        const Window owner = XGetSelectionOwner(d, Atom(selection));
        if (owner)
            XSelectInput(d, owner, eventMask);
        XSync(d, False);
        // If A goes and B takes the selection before A's events are chosen, this second answer is
        // B, not A, and the loop starts over with B. With no owner both answers are 0 and the loop
        // ends.
        if (XGetSelectionOwner(d, Atom(selection)) == owner)
            return owner;
    }
}

// Neither asks anything of Qt's connection once the server's end has begun: Xlib may have found it broken, and a
// request on a broken connection dereferences null inside Xlib.
void flushQtX11Connection()
{
    if (X11ErrorTrap::ending())
        return;
    if (const auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr)
        if (Display *display = x11->display())
            XFlush(display);
}

bool hasX11Focus(unsigned long window)
{
    const auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display *display = x11 && !X11ErrorTrap::ending() ? x11->display() : nullptr;
    if (!display)
        return true;
    // Qt puts the focus on its top-level window itself. Nothing here can fail: an error on Qt's connection would
    // reach the handler that ends the process.
    Window focus = None;
    int revertTo = 0;
    XGetInputFocus(display, &focus, &revertTo);
    return focus == window;
}
