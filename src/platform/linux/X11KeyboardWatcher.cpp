#include "platform/linux/X11KeyboardWatcher.h"

#include "platform/linux/X11Connection.h"
#include "platform/linux/X11ErrorTrap.h"
#include "platform/linux/X11KeyCodes.h"
#include "support/Log.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

X11KeyboardWatcher::~X11KeyboardWatcher()
{
    close();
}

bool X11KeyboardWatcher::open()
{
    if (m_display)
        return true;
    // The connection is opened here and then used by the watcher's thread alone (Xlib makes each connection safe for
    // threads of its own accord since 1.8).
    Display *display = X11Connection::open();
    if (!display) {
        Log::line(QStringLiteral("[Hotkey] 全局快捷键不可用：无法连接 X 服务器（%@）"),
                  {qEnvironmentVariable("DISPLAY")});
        return false;
    }
    // 2.1: the raw events of a key that another client (our own grabs' connection) holds grabbed come here all the
    // same.
    int event = 0, error = 0, major = 2, minor = 1;
    if (!XQueryExtension(display, "XInputExtension", &m_xiOpcode, &event, &error) ||
        XIQueryVersion(display, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1) ||
        pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        Log::line(QStringLiteral("[Hotkey] 全局快捷键不可用：X 服务器不支持 XInput 2.1"), {});
        X11Connection::close(display);
        return false;
    }
    m_display = display;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    readModifierMapping();
    XSync(display, False);
    m_quit = false;
    m_streaming = true;
    m_thread = std::thread([this] { run(); });
    return true;
}

void X11KeyboardWatcher::close()
{
    if (!m_display)
        return;
    m_quit = true;
    wake();
    m_thread.join();
    ::close(m_wake[0]);
    ::close(m_wake[1]);
    m_wake[0] = m_wake[1] = -1;
    X11ErrorTrap::unwatch(m_display);
    XCloseDisplay(m_display);
    m_display = nullptr;
    m_streaming = false;
    {
        const std::lock_guard lock(m_handlerLock);
        m_backlog.clear();
    }
    {
        const std::lock_guard lock(m_rawLock);
        m_raw.clear();
    }
    m_modifierKeycodes.clear();
    m_down.clear();
    m_mods = {};
}

void X11KeyboardWatcher::wake()
{
    const char byte = 1;
    (void)!write(m_wake[1], &byte, 1);
}

void X11KeyboardWatcher::setRawListener(std::function<void()> arrived)
{
    const std::lock_guard lock(m_rawLock);
    m_rawArrived = std::move(arrived);
    m_raw.clear();
}

std::vector<X11KeyboardWatcher::RawKey> X11KeyboardWatcher::takeRawKeys()
{
    const std::lock_guard lock(m_rawLock);
    return std::exchange(m_raw, {});
}

bool X11KeyboardWatcher::start(Handler handler)
{
    if (!open())
        return false;
    {
        const std::lock_guard lock(m_handlerLock);
        m_handler = std::move(handler);
        m_handed = true;
    }
    // What was kept goes to the handler on the watcher's thread, before any key that follows.
    wake();
    return true;
}

void X11KeyboardWatcher::stop()
{
    const std::lock_guard lock(m_handlerLock);
    m_handler = nullptr;
    m_backlog.clear();
}

void X11KeyboardWatcher::run()
{
    pollfd fds[2] = {{ConnectionNumber(m_display), POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    const auto ended = [this] {
        m_streaming = false;
        const std::lock_guard lock(m_rawLock);
        if (m_rawArrived)
            m_rawArrived();
    };
    for (;;) {
        // What Xlib has read into its queue already (with a reply, say) the socket no longer announces.
        while (XPending(m_display)) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type == GenericEvent && event.xcookie.extension == m_xiOpcode &&
                XGetEventData(m_display, &event.xcookie)) {
                const auto *raw = static_cast<const XIRawEvent *>(event.xcookie.data);
                if (raw->evtype == XI_RawKeyPress || raw->evtype == XI_RawKeyRelease)
                    handleKey(raw->detail, raw->time, raw->evtype == XI_RawKeyPress);
                XFreeEventData(m_display, &event.xcookie);
            } else if (event.type == MappingNotify) {
                XRefreshKeyboardMapping(&event.xmapping);
                if (event.xmapping.request == MappingModifier)
                    readModifierMapping();
            }
        }
        {
            // A handler that came since: what was kept is its first.
            const std::lock_guard lock(m_handlerLock);
            if (m_handler)
                while (!m_backlog.empty()) {
                    m_handler(m_backlog.front());
                    m_backlog.pop_front();
                }
        }
        // A connection the server closed reads as ready for ever: the watcher ends with it, whether Xlib found it
        // broken above or the socket says so below, and tells the source it ended.
        if (X11ErrorTrap::lost(m_display))
            return ended();
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            return ended();
        if (fds[0].revents & (POLLERR | POLLHUP))
            return ended();
        if (fds[1].revents) {
            char drained[16];
            while (read(m_wake[0], drained, sizeof drained) > 0) {
            }
            if (m_quit)
                return;
        }
    }
}

void X11KeyboardWatcher::handleKey(int keycode, unsigned long time, bool pressed)
{
    {
        const std::lock_guard lock(m_rawLock);
        if (m_rawArrived) {
            m_raw.push_back({keycode, time, pressed});
            // One call for the keys that wait: the listener takes them all.
            if (m_raw.size() == 1)
                m_rawArrived();
        }
    }
    const auto at = X11KeyCodes::steadyMoment(time);
    const bool modifier = m_modifierKeycodes.count(keycode) > 0 || X11KeyCodes::isChordModifier(keycode);
    bool repeat = false;
    if (pressed)
        repeat = !m_down.insert(keycode).second;
    else
        m_down.erase(keycode);
    const std::lock_guard lock(m_handlerLock);
    if (modifier) {
        const HotkeySet mods = X11KeyCodes::chordModifiersHeld(m_down);
        if (mods == m_mods)
            return;
        m_mods = mods;
        deliverLocked({GlobalKeyEvent::Type::modifiersChanged, GlobalKeyEvent::noMacKey, m_mods, false, at});
        return;
    }
    deliverLocked({pressed ? GlobalKeyEvent::Type::keyDown : GlobalKeyEvent::Type::keyUp,
                   X11KeyCodes::macKeyOf(keycode), m_mods, pressed && repeat, at});
}

void X11KeyboardWatcher::deliverLocked(const GlobalKeyEvent &event)
{
    if (!m_handed) {
        // Kept for the first handler: the newest, should the start take long.
        m_backlog.push_back(event);
        if (m_backlog.size() > kBacklog)
            m_backlog.pop_front();
        return;
    }
    if (!m_handler)
        return;
    while (!m_backlog.empty()) {
        m_handler(m_backlog.front());
        m_backlog.pop_front();
    }
    m_handler(event);
}

void X11KeyboardWatcher::readModifierMapping()
{
    m_modifierKeycodes.clear();
    XModifierKeymap *map = XGetModifierMapping(m_display);
    if (!map)
        return;
    for (int i = 0; i < 8 * map->max_keypermod; ++i)
        if (const int keycode = map->modifiermap[i])
            m_modifierKeycodes.insert(keycode);
    XFreeModifiermap(map);
}
