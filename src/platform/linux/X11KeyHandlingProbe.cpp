#include "platform/linux/X11KeyHandlingProbe.h"

#include "platform/InputMethod.h"

#include <QSocketNotifier>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>

X11KeyHandlingProbe::X11KeyHandlingProbe(InputMethod &inputMethod, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_inputMethod(inputMethod)
    , m_clock(clock)
{}

X11KeyHandlingProbe::~X11KeyHandlingProbe()
{
    *m_alive = false;
    m_notifier.reset();
    for (const Ping &ping : m_pings)
        ping.answered.resume(false);
}

void X11KeyHandlingProbe::open()
{
    // At the first paste, not while the application starts.
    if (m_opened)
        return;
    m_opened = true;
    Display *d = m_x.display();
    if (!d)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(d), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &X11KeyHandlingProbe::processEvents);
}

void X11KeyHandlingProbe::watchRoot()
{
    Display *d = m_x.display();
    if (!d || m_watching++ > 0)
        return;
    XWindowAttributes attributes{};
    m_rootMaskBefore = XGetWindowAttributes(d, m_x.rootWindow(), &attributes) ? attributes.your_event_mask : 0;
    // A program answers the ping to the root window, for the window manager, with the structure notices (Qt) or the
    // substructure ones (GTK) besides the redirect: a client that selects either there gets the answer too.
    XSelectInput(d, m_x.rootWindow(), m_rootMaskBefore | StructureNotifyMask | SubstructureNotifyMask);
    XFlush(d);
}

void X11KeyHandlingProbe::unwatchRoot()
{
    Display *d = m_x.display();
    if (!d || --m_watching > 0)
        return;
    XSelectInput(d, m_x.rootWindow(), m_rootMaskBefore);
    XFlush(d);
}

void X11KeyHandlingProbe::processEvents()
{
    Display *d = m_x.display();
    const Atom protocols = m_x.atom("WM_PROTOCOLS");
    const Atom ping = m_x.atom("_NET_WM_PING");
    while (d && XPending(d)) {
        XEvent event;
        XNextEvent(d, &event);
        ++m_eventsTaken;
        if (event.type != ClientMessage || event.xclient.message_type != protocols || event.xclient.format != 32 ||
            Atom(event.xclient.data.l[0]) != ping)
            continue;
        for (const Ping &asked : m_pings)
            if (asked.stamp == event.xclient.data.l[1] && asked.window == (unsigned long)event.xclient.data.l[2])
                asked.answered.resume(true);
    }
}

bool X11KeyHandlingProbe::takesPings(unsigned long window)
{
    Atom *atoms = nullptr;
    int count = 0;
    // A window that went away has none: the error is counted, never fatal.
    if (!XGetWMProtocols(m_x.display(), window, &atoms, &count) || !atoms)
        return false;
    const Atom ping = m_x.atom("_NET_WM_PING");
    const bool takes = std::find(atoms, atoms + count, ping) != atoms + count;
    XFree(atoms);
    return takes;
}

QCoro::Task<KeyHandlingProbe::Outcome> X11KeyHandlingProbe::awaitKeysHandled(quint64 window, Clock::Duration within)
{
    const std::shared_ptr<bool> alive = m_alive;
    open();
    Display *d = m_x.display();
    if (!d || !window || !takesPings(window))
        co_return Outcome::cannotAsk;
    const Clock::Duration until = m_clock.elapsed() + within;
    watchRoot();
    // The stamp is ours to match the answer by: the program sends it back as it came.
    Ping &ping = m_pings.emplace_back(Ping{window, ++m_stamps, {}});
    const OneShot<bool> answered = ping.answered;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = m_x.atom("WM_PROTOCOLS");
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(m_x.atom("_NET_WM_PING"));
    event.xclient.data.l[1] = ping.stamp;
    event.xclient.data.l[2] = long(window);
    XSendEvent(d, window, False, NoEventMask, &event);
    XFlush(d);
    // The question about the window's protocols may have read events into Xlib's queue, which no notice announces.
    QMetaObject::invokeMethod(this, &X11KeyHandlingProbe::processEvents, Qt::QueuedConnection);
    const TimerHandle timeout = m_clock.schedule(within, [answered] { answered.resume(false); });
    const bool answeredInTime = co_await answered.wait();
    timeout.cancel();
    if (!*alive)
        co_return Outcome::unanswered;
    unwatchRoot();
    m_pings.remove_if([&](const Ping &p) { return p.stamp == event.xclient.data.l[1]; });
    if (!answeredInTime)
        co_return Outcome::unanswered;
    const InputMethod::KeysHandled inputMethod =
        co_await m_inputMethod.awaitHandled(std::max(until - m_clock.elapsed(), Clock::Duration(0)));
    if (!*alive || inputMethod == InputMethod::KeysHandled::unknown)
        co_return Outcome::unanswered;
    co_return inputMethod == InputMethod::KeysHandled::noneBetween ? Outcome::handledByWindow : Outcome::handled;
}

#include "moc_X11KeyHandlingProbe.cpp"
