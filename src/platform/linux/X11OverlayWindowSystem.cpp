#include "platform/linux/X11OverlayWindowSystem.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <QByteArray>

namespace {

constexpr unsigned long kAllDesktops = 0xFFFFFFFFul;
constexpr long kStateAdd = 1;

void sendToRoot(const X11Connection &x, XID window, const char *type, long l0, long l1, long l2)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = x.atom(type);
    event.xclient.format = 32;
    event.xclient.data.l[0] = l0;
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = 2; // a pager's request: obeyed whatever the focus-stealing rules
    XSendEvent(x.display(), x.rootWindow(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

} // namespace

bool X11OverlayWindowSystem::managed(quint64 window) const
{
    // The window manager sets WM_STATE when it takes a window on and removes it (or sets it to Withdrawn) when it
    // lets the window go. A managed window may be unmapped all the same: on another desktop, or minimised.
    const auto state = m_x.property(window, "WM_STATE", "WM_STATE");
    return state && state->format == 32 && state->items >= 1 &&
           *reinterpret_cast<const long *>(state->data.constData()) != WithdrawnState;
}

void X11OverlayWindowSystem::applyOverlayStates(quint64 window, int)
{
    // Every overlay level means the same here: above other windows, on every desktop.
    Display *display = m_x.display();
    if (!display || !window)
        return;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes))
        return;
    const char *states[] = {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR",
                            "_NET_WM_STATE_SKIP_PAGER"};
    // A window manager reads the properties only as it takes a window on, and ignores their later changes: a card it
    // had put on another desktop (and unmapped there) stayed there, written "on every desktop" to no effect.
    if (!managed(window)) {
        QList<long> atoms;
        if (const auto current = m_x.property(window, "_NET_WM_STATE", "ATOM"); current && current->format == 32) {
            const long *items = reinterpret_cast<const long *>(current->data.constData());
            for (unsigned long i = 0; i < current->items; ++i)
                atoms.append(items[i]);
        }
        for (const char *state : states) {
            const long atom = long(m_x.atom(state));
            if (!atoms.contains(atom))
                atoms.append(atom);
        }
        XChangeProperty(display, window, m_x.atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(atoms.constData()), int(atoms.size()));
        const long desktop = long(kAllDesktops);
        XChangeProperty(display, window, m_x.atom("_NET_WM_DESKTOP"), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(&desktop), 1);
        // Written on a connection of our own: Qt's map, on its connection, reads the states and writes them back
        // with its own added, and a read the server answers before our write drops ours. The window then has no
        // sticky state, and xfwm4, which does not read "every desktop" from the desktop number, put it on its last
        // desktop and never showed it. Our write is done at the server before Qt asks.
        XSync(display, False);
    } else {
        sendToRoot(m_x, window, "_NET_WM_STATE", kStateAdd, long(m_x.atom(states[0])), long(m_x.atom(states[1])));
        sendToRoot(m_x, window, "_NET_WM_STATE", kStateAdd, long(m_x.atom(states[2])), long(m_x.atom(states[3])));
        sendToRoot(m_x, window, "_NET_WM_DESKTOP", long(kAllDesktops), 2, 0);
        XFlush(display);
    }
}

void X11OverlayWindowSystem::raiseWithoutActivating(quint64 window)
{
    Display *display = m_x.display();
    if (!display || !window)
        return;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes))
        return;
    if (attributes.override_redirect) {
        // No window manager stacks it: the server raises it itself.
        XRaiseWindow(display, window);
    } else {
        // A managed window is raised only by its window manager's restack, which leaves the focus where it is. Its
        // client's own raise (a ConfigureWindow with Above) goes to the window manager as a request to come forward,
        // and xfwm4 answers that with the focus: a waiting card raised as the user clicked into another program took
        // the user's keys back 30 ms later.
        sendToRoot(m_x, window, "_NET_RESTACK_WINDOW", 2, 0, Above);
    }
    XFlush(display);
}

void X11OverlayWindowSystem::activate(quint64 window)
{
    Display *display = m_x.display();
    if (!display || !window)
        return;
    sendToRoot(m_x, window, "_NET_ACTIVE_WINDOW", 2, CurrentTime, 0); // source: a pager, as for the user's request
    XFlush(display);
}

OverlayWindowHealth X11OverlayWindowSystem::health(quint64 window)
{
    OverlayWindowHealth health;
    Display *display = m_x.display();
    if (!display || !window)
        return health;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes))
        return health;
    health.visible = attributes.map_state == IsViewable;
    const auto desktop = m_x.cardinal(window, "_NET_WM_DESKTOP");
    const auto current = m_x.cardinal(m_x.rootWindow(), "_NET_CURRENT_DESKTOP");
    health.onActiveDesktop = !desktop || (*desktop & kAllDesktops) == kAllDesktops || !current || *desktop == *current;
    if (const auto opacity = m_x.cardinal(window, "_NET_WM_WINDOW_OPACITY"))
        health.alpha = double(*opacity & kAllDesktops) / double(kAllDesktops);
    return health;
}

bool X11OverlayWindowSystem::hasCompositor()
{
    Display *display = m_x.display();
    if (!display)
        return false;
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(display));
    return XGetSelectionOwner(display, m_x.atom(name.constData())) != None;
}
