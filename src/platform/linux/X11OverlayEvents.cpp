/*
 * Turns login manager signals, Qt's screen signals and property changes on the X root window into
 * one signal, notified, whose argument names the kind of change. Setup has two halves, watchLogind
 * and watchDesktop, and the constructor used decides whether the first runs at once or from the
 * event loop; the second is queued in both. From then on a socket notifier on the X connection
 * calls readEvents, which compares the active window's process with m_lastActivePid.
 */
#include "platform/linux/X11OverlayEvents.h"

#include "platform/linux/LogindWatcher.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSocketNotifier>

#include <X11/Xlib.h>

X11OverlayEvents::X11OverlayEvents(QObject *parent)
    : OverlayEventSource(parent)
{
    // Queued on this object, so the call is dropped if the object is destroyed before the event
    // loop reaches it.
    QMetaObject::invokeMethod(
        this,
        [this] {
            watchLogind(QDBusConnection::systemBus());
            watchDesktop();
        },
        Qt::QueuedConnection);
}

X11OverlayEvents::X11OverlayEvents(const QDBusConnection &systemBus, QObject *parent)
    : OverlayEventSource(parent)
{
    watchLogind(systemBus);
    QMetaObject::invokeMethod(this, &X11OverlayEvents::watchDesktop, Qt::QueuedConnection);
}

void X11OverlayEvents::watchLogind(const QDBusConnection &systemBus)
{
    m_logind = new LogindWatcher(systemBus, this);
    connect(m_logind, &LogindWatcher::woke, this, [this] { Q_EMIT notified(OverlayNotification::woke); });
    connect(m_logind, &LogindWatcher::sessionBecameActive, this,
            [this] { Q_EMIT notified(OverlayNotification::sessionBecameActive); });
}

void X11OverlayEvents::watchDesktop()
{
    // Without a QGuiApplication there are no screens to watch, but the X part below still runs.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        auto changed = [this] { Q_EMIT notified(OverlayNotification::screenParametersChanged); };
        connect(app, &QGuiApplication::screenAdded, this, [this, changed](QScreen *screen) {
            watchScreen(screen);
            changed();
        });
        connect(app, &QGuiApplication::screenRemoved, this, changed);
        connect(app, &QGuiApplication::primaryScreenChanged, this, changed);
        // Screens present already are not announced by screenAdded, so they are connected here.
        for (QScreen *screen : QGuiApplication::screens())
            watchScreen(screen);
    }

    Display *display = m_x.display();
    if (!display)
        return;
    // The server keeps an event mask per client: setting it on this connection leaves the one Qt
    // chose for the root window alone.
    XSelectInput(display, m_x.rootWindow(), PropertyChangeMask);
    XFlush(display);
    m_lastActivePid = activePid();
    m_notifier = new QSocketNotifier(ConnectionNumber(display), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &X11OverlayEvents::readEvents);
}

X11OverlayEvents::~X11OverlayEvents() = default;

void X11OverlayEvents::watchScreen(QScreen *screen)
{
    auto changed = [this] { Q_EMIT notified(OverlayNotification::screenParametersChanged); };
    connect(screen, &QScreen::geometryChanged, this, changed);
    connect(screen, &QScreen::availableGeometryChanged, this, changed);
    connect(screen, &QScreen::logicalDotsPerInchChanged, this, changed);
}

// Three outcomes: nullopt when no window is active, 0 when the active window names no process,
// else its process id.
std::optional<qint64> X11OverlayEvents::activePid()
{
    const auto window = m_x.windowProperty(m_x.rootWindow(), "_NET_ACTIVE_WINDOW");
    if (!window || !*window)
        return std::nullopt;
    const auto pid = m_x.cardinal(*window, "_NET_WM_PID");
    return pid ? std::optional<qint64>(qint64(*pid)) : std::optional<qint64>(0);
}

void X11OverlayEvents::readEvents()
{
    Display *display = m_x.display();
    const Atom currentDesktop = m_x.atom("_NET_CURRENT_DESKTOP");
    const Atom activeWindow = m_x.atom("_NET_ACTIVE_WINDOW");
    bool desktopChanged = false;
    bool activeChanged = false;
    // One activation may stand for several events, so the queue is emptied; the flags fold
    // repeated changes into one notification of each kind.
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != PropertyNotify || event.xproperty.window != m_x.rootWindow())
            continue;
        if (event.xproperty.atom == currentDesktop)
            desktopChanged = true;
        else if (event.xproperty.atom == activeWindow)
            activeChanged = true;
    }
    if (desktopChanged)
        Q_EMIT notified(OverlayNotification::activeSpaceChanged);
    if (activeChanged) {
        const auto pid = activePid();
        // With 4100 stored, another window of process 4100 emits nothing and one of 4200 does. If
        // no window is active in between, the stored value is reset, so 4100 coming back is
        // reported again.
        if (pid && pid != m_lastActivePid) {
            m_lastActivePid = pid;
            Q_EMIT notified(OverlayNotification::applicationActivated);
        } else if (!pid) {
            m_lastActivePid.reset();
        }
    }
}

#include "moc_X11OverlayEvents.cpp"
