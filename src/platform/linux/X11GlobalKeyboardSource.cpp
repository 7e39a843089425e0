#include "platform/linux/X11GlobalKeyboardSource.h"

#include "platform/linux/X11Connection.h"
#include "platform/linux/X11ErrorTrap.h"
#include "platform/linux/X11KeyCodes.h"
#include "platform/linux/X11KeyboardWatcher.h"

#include "support/Log.h"

#include <QGuiApplication>
#include <QWindow>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <vector>

X11GlobalKeyboardSource::X11GlobalKeyboardSource(SyntheticKeyLedger &ledger, X11KeyboardWatcher &keys, QObject *parent)
    : QObject(parent)
    , m_keys(keys)
    , m_answers(ledger, keys)
{}

X11GlobalKeyboardSource::~X11GlobalKeyboardSource()
{
    stop();
}

bool X11GlobalKeyboardSource::start(Handler handler)
{
    if (!m_display && !open())
        return false;
    m_handler = std::move(handler);
    // The keys heard before the handler wait for it: the start of the application hands the handler in while it has
    // more to build before the event loop runs.
    QMetaObject::invokeMethod(this, &X11GlobalKeyboardSource::processEvents, Qt::QueuedConnection);
    return true;
}

bool X11GlobalKeyboardSource::listenAhead(const QList<KeyGrab> &grabs)
{
    if (!m_display && !open())
        return false;
    m_grabs = grabs;
    applyGrabs();
    m_answers.wake();
    return true;
}

bool X11GlobalKeyboardSource::open()
{
    // The keys themselves come from the stream, which says why where there is none.
    if (!m_keys.open())
        return false;
    Display *display = X11Connection::open();
    if (!display) {
        Log::line(QStringLiteral("[Hotkey] 全局快捷键不可用：无法连接 X 服务器（%@）"),
                  {qEnvironmentVariable("DISPLAY")});
        return false;
    }
    m_display = display;
    m_root = DefaultRootWindow(display);

    // The focus leaving the root window (none, the pointer's or the root window itself had it) is heard here; the
    // focus leaving a window, on that window while the grabs are on it.
    XSelectInput(display, m_root, FocusChangeMask);
    m_grabWindow = m_watchedWindow = m_root;
    // Auto-repeats of a grabbed key then arrive as presses only, without the fake releases between them.
    XkbSetDetectableAutoRepeat(display, True, nullptr);
    readModifierMapping();
    followFocus();
    XSync(display, False);
    // From the first grab on, a grabbed press freezes the whole session's keyboard, and the main thread may not turn
    // its event loop for seconds at any time: every grabbed key is answered on the answers' thread. Both of its calls
    // come from that thread and only post.
    const bool answering = m_answers.start(
        display,
        [this] { QMetaObject::invokeMethod(this, &X11GlobalKeyboardSource::takeHeardKeys, Qt::QueuedConnection); },
        [this] {
            if (!m_otherEventsPosted.exchange(true))
                QMetaObject::invokeMethod(this, &X11GlobalKeyboardSource::processEvents, Qt::QueuedConnection);
        });
    if (!answering) {
        Log::line(QStringLiteral("[Hotkey] 全局快捷键不可用：无法启动应答按键的线程"), {});
        stop();
        return false;
    }
    return true;
}

void X11GlobalKeyboardSource::stop()
{
    if (!m_display)
        return;
    m_answers.stop();
    // Closing the connection drops its grabs and event selections on the server; once the server's end has begun
    // there is nothing to drop, and a thread may hold the connection still.
    X11ErrorTrap::unwatch(m_display);
    if (!X11ErrorTrap::ending())
        XCloseDisplay(m_display);
    m_display = nullptr;
    m_handler = nullptr;
    m_grabsRetaken = nullptr;
    m_taken.clear();
    m_takenOn.clear();
    m_grabWindow = m_watchedWindow = 0;
    m_down.clear();
    m_mods = {};
    m_captured = m_releaseWhenKeysUp = m_holdingKeyboard = false;
}

QList<KeyGrab> X11GlobalKeyboardSource::setGrabs(const QList<KeyGrab> &grabs)
{
    m_grabs = grabs;
    if (!m_display || X11ErrorTrap::ending())
        return {};
    const QList<KeyGrab> failed = applyGrabs();
    // The replies may have brought grabbed keys into the queue, where the answers' thread looks for them.
    m_answers.wake();
    QMetaObject::invokeMethod(this, &X11GlobalKeyboardSource::processEvents, Qt::QueuedConnection);
    return failed;
}

QList<KeyGrab> X11GlobalKeyboardSource::applyGrabs()
{
    // Only what differs from the grabs held is changed, new grabs taken before old ones are let go of: between
    // letting go of a chord's grab and taking it again its key would reach the focused window, while the chord still
    // fires from the raw events (a stray "k" in front of the dictated text). When keys come from another keyboard
    // device than the last (the user's keys after our own synthesised ones), the server may announce a mapping change
    // that changes nothing: the grabs then stay as they are.
    QList<KeyGrab> failed;
    GrabCombos expressible;
    for (const KeyGrab &grab : std::as_const(m_grabs)) {
        if (std::optional<std::set<Combo>> combos = combosOf(grab))
            expressible.emplace_back(grab, std::move(*combos));
        else
            failed.append(grab);
    }
    const std::set<Combo> wanted = takeFollowingGrabs(expressible, failed);
    const std::set<ComboOn> wantedOn = takeWindowGrabs(expressible, wanted, failed);
    // What no grab wants any more: chords unbound, modifiers moved, and the rest of a grab that failed in part. A
    // combination now held on a window of its own there is handed over, not let go of.
    for (auto it = m_taken.begin(); it != m_taken.end();) {
        if (wanted.count(it->first)) {
            ++it;
            continue;
        }
        if (!wantedOn.count({it->first.first, it->first.second, it->second}))
            XUngrabKey(m_display, it->first.first, it->first.second, it->second);
        it = m_taken.erase(it);
    }
    // Only grabs that were on the root window move here, and the root window never refuses a grab it holds.
    moveGrabs();
    // Let go of once the grabs that follow the focus have moved: one of them that took a combination over on that
    // window holds it now.
    for (auto it = m_takenOn.begin(); it != m_takenOn.end();) {
        if (wantedOn.count(*it)) {
            ++it;
            continue;
        }
        const auto &[code, mods, window] = *it;
        const auto following = m_taken.find({code, mods});
        if (following == m_taken.end() || following->second != window)
            XUngrabKey(m_display, code, mods, window);
        it = m_takenOn.erase(it);
    }
    XSync(m_display, False);
    publishGrabs();
    return failed;
}

void X11GlobalKeyboardSource::publishGrabs()
{
    X11GrabAnswers::Grabs published;
    for (const KeyGrab &grab : std::as_const(m_grabs))
        if (const std::optional<std::set<Combo>> combos = combosOf(grab))
            for (const Combo &combo : *combos)
                published.modsOf.emplace(combo, grab.mods);
    for (const auto &[keycode, mask] : m_modifierMasks)
        published.modifierKeycodes.insert(keycode);
    m_answers.setGrabs(std::move(published));
}

std::set<X11GlobalKeyboardSource::Combo> X11GlobalKeyboardSource::takeFollowingGrabs(const GrabCombos &expressible,
                                                                                     QList<KeyGrab> &failed)
{
    std::set<Combo> wanted;
    for (const auto &[grab, combos] : expressible) {
        if (grab.window)
            continue;
        // A new combination is taken on the root window first, where another client's grab of it (a window
        // manager's shortcut) is refused, and would otherwise take the key before ours on the focus window ever
        // could. moveGrabs takes it on to the focus window.
        const unsigned long errorsBefore = X11ErrorTrap::errorCount(m_display);
        std::vector<Combo> added;
        for (const auto &combo : combos) {
            if (m_taken.count(combo))
                continue;
            XGrabKey(m_display, combo.first, combo.second, m_root, False, GrabModeAsync, GrabModeSync);
            added.push_back(combo);
        }
        XSync(m_display, False);
        if (X11ErrorTrap::errorCount(m_display) != errorsBefore) {
            for (const auto &[code, combo] : added)
                XUngrabKey(m_display, code, combo, m_root);
            failed.append(grab);
            continue;
        }
        for (const auto &combo : added)
            m_taken.emplace(combo, m_root);
        wanted.insert(combos.begin(), combos.end());
    }
    return wanted;
}

std::set<X11GlobalKeyboardSource::ComboOn> X11GlobalKeyboardSource::takeWindowGrabs(const GrabCombos &expressible,
                                                                                    const std::set<Combo> &wanted,
                                                                                    QList<KeyGrab> &failed)
{
    // Taken there at once: a combination that also follows the focus is covered by that grab wherever the focus is.
    // Grabbing a combination again on a window where this connection holds it already only replaces the grab.
    std::set<ComboOn> wantedOn;
    for (const auto &[grab, combos] : expressible) {
        if (!grab.window)
            continue;
        const unsigned long errorsBefore = X11ErrorTrap::errorCount(m_display);
        std::vector<ComboOn> added;
        for (const auto &[code, mods] : combos) {
            const ComboOn held{code, mods, grab.window};
            if (wanted.count({code, mods}) || m_takenOn.count(held))
                continue;
            XGrabKey(m_display, code, mods, grab.window, False, GrabModeAsync, GrabModeSync);
            added.push_back(held);
        }
        XSync(m_display, False);
        if (X11ErrorTrap::errorCount(m_display) != errorsBefore) {
            // Refused (another client holds the combination there) or the window is gone.
            for (const auto &[code, mods, window] : added)
                if (!m_taken.count({code, mods}) || m_taken[{code, mods}] != window)
                    XUngrabKey(m_display, code, mods, window);
            failed.append(grab);
            continue;
        }
        m_takenOn.insert(added.begin(), added.end());
        for (const auto &[code, mods] : combos)
            if (!wanted.count({code, mods}))
                wantedOn.insert({code, mods, grab.window});
    }
    return wantedOn;
}

std::optional<std::set<std::pair<int, unsigned>>> X11GlobalKeyboardSource::combosOf(const KeyGrab &grab) const
{
    const int keycode = X11KeyCodes::keycodeOf(grab.key);
    unsigned mods = 0;
    bool expressible = keycode != 0 && !grab.mods.contains(Hotkey::fn);
    for (const auto &[hotkey, macKey] : X11KeyCodes::kModifierKeys) {
        if (!grab.mods.contains(hotkey))
            continue;
        const auto it = m_modifierMasks.find(X11KeyCodes::keycodeOf(macKey));
        expressible = expressible && it != m_modifierMasks.end();
        if (it != m_modifierMasks.end())
            mods |= it->second;
    }
    if (!expressible)
        return std::nullopt;
    // The grab must hold whatever the lock keys are. Each modifier combination is a grab of its own (never
    // AnyModifier), so a combination another client holds (a window manager's Alt+Escape) costs only itself.
    std::set<std::pair<int, unsigned>> combos;
    for (unsigned locks : {0u, unsigned(LockMask), m_numLockMask, unsigned(LockMask) | m_numLockMask})
        combos.insert({keycode, mods | locks});
    return combos;
}

unsigned long X11GlobalKeyboardSource::focusWindow()
{
    Window focus = None;
    int revertTo = 0;
    XGetInputFocus(m_display, &focus, &revertTo);
    // With the focus on no window or following the pointer, keys go to whatever window the pointer is in: only a grab
    // on the root window covers them all.
    return focus == None || focus == PointerRoot ? m_root : focus;
}

bool X11GlobalKeyboardSource::isOwnWindow(unsigned long window)
{
    // Asked without creating a window: winId() would give one that has none yet a native window.
    if (!qGuiApp)
        return false;
    const QWindowList windows = QGuiApplication::allWindows();
    return std::any_of(windows.begin(), windows.end(),
                       [window](const QWindow *w) { return w->handle() && w->winId() == WId(window); });
}

void X11GlobalKeyboardSource::followFocus()
{
    // The server looks for a key's passive grab from the root window down to the focus window, and takes the first
    // it finds. A grab found on any window but the focus window moves the focus there while it is active: the focus
    // window gets a FocusOut, GTK takes it for a loss of focus and its input-method module ends an open composition
    // (fcitx5 commits it as shown, ibus drops it). A grab on the focus window itself moves no focus: XInput 2 clients
    // (GTK 3) hear nothing of it, core ones a FocusOut and FocusIn of that same window (Qt ignores them). The focus
    // may move again while the grabs move: it is asked again after each move, until it stays.
    //
    // While one of our own windows has the focus the grabs stay on the root window. Our windows are the ones that
    // close or hide under the user's chord (the main window, a prompt), and the focus then goes on to another
    // program's window before we hear of it: a grab left on the window that lost the focus would let the
    // chord's key through to that program. Our own fields compose with Qt, which a grab on the root window leaves
    // alone.
    for (int round = 0; round < 4; ++round) {
        const unsigned long focus = focusWindow();
        const unsigned long target = focus != m_root && isOwnWindow(focus) ? m_root : focus;
        if (focus == m_watchedWindow && target == m_grabWindow)
            return;
        // Heard before the grabs move, so that no later change is missed; a window already gone answers BadWindow,
        // which the trap counts, and the focus has moved again.
        const unsigned long unwatched = m_watchedWindow;
        if (focus != m_watchedWindow) {
            if (focus != m_root)
                XSelectInput(m_display, focus, FocusChangeMask);
            m_watchedWindow = focus;
        }
        bool held = true;
        if (target != m_grabWindow) {
            m_grabWindow = target;
            held = moveGrabs();
        }
        if (unwatched != m_watchedWindow && unwatched != m_root)
            XSelectInput(m_display, unwatched, NoEventMask);
        XSync(m_display, False);
        if (!held) {
            const QList<KeyGrab> failed = applyGrabs();
            if (m_grabsRetaken)
                m_grabsRetaken(failed);
        }
    }
}

bool X11GlobalKeyboardSource::moveGrabs()
{
    std::vector<std::pair<int, unsigned>> moving;
    for (const auto &[combo, window] : m_taken)
        if (window != m_grabWindow)
            moving.push_back(combo);
    if (moving.empty())
        return true;
    // Each combination is taken on its new window before it is let go of on the old one, which may still be on the
    // focus's path (an ancestor of the new focus window): a key pressed meanwhile is caught by one grab or the other.
    const unsigned long errorsBefore = X11ErrorTrap::errorCount(m_display);
    for (const auto &[code, mods] : moving)
        XGrabKey(m_display, code, mods, m_grabWindow, False, GrabModeAsync, GrabModeSync);
    XSync(m_display, False);
    const bool allTaken = X11ErrorTrap::errorCount(m_display) == errorsBefore;
    bool allHeld = true;
    // Let go of after every answer is in: the BadWindow of a window that is gone must not pass for a refusal.
    std::vector<std::pair<std::pair<int, unsigned>, unsigned long>> released;
    for (const auto &combo : moving) {
        const unsigned long was = m_taken[combo];
        bool taken = allTaken;
        if (!allTaken) {
            // Which ones were refused (another client's grab of the combination on that window, or the window is
            // gone): each is asked again on its own; a grab of ours taken again is only replaced.
            const unsigned long before = X11ErrorTrap::errorCount(m_display);
            XGrabKey(m_display, combo.first, combo.second, m_grabWindow, False, GrabModeAsync, GrabModeSync);
            XSync(m_display, False);
            taken = X11ErrorTrap::errorCount(m_display) == before;
        }
        unsigned long now = taken ? m_grabWindow : m_root;
        if (!taken && was != m_root && m_grabWindow != m_root) {
            // Back to the root window, where it is found before any other window's.
            const unsigned long before = X11ErrorTrap::errorCount(m_display);
            XGrabKey(m_display, combo.first, combo.second, m_root, False, GrabModeAsync, GrabModeSync);
            XSync(m_display, False);
            if (X11ErrorTrap::errorCount(m_display) != before)
                now = 0;
        } else if (!taken && was != m_root) {
            now = 0;
        }
        if (was != now)
            released.push_back({combo, was});
        if (now) {
            m_taken[combo] = now;
        } else {
            m_taken.erase(combo);
            allHeld = false;
        }
    }
    // The old window may be gone, and its grabs with it: the BadWindow is counted and changes nothing.
    for (const auto &[combo, window] : released)
        XUngrabKey(m_display, combo.first, combo.second, window);
    XSync(m_display, False);
    return allHeld;
}

void X11GlobalKeyboardSource::setKeyboardCaptured(bool captured)
{
    if (!m_display || captured == m_captured || X11ErrorTrap::ending())
        return;
    m_captured = captured;
    if (captured) {
        m_releaseWhenKeysUp = false;
        // The capture's keys are the handler's, and no answer may give its keyboard grab up.
        m_answers.setHoldingKeyboard(true);
        const int status = XGrabKeyboard(m_display, m_root, False, GrabModeAsync, GrabModeAsync, CurrentTime);
        m_holdingKeyboard = status == GrabSuccess;
        m_answers.setHoldingKeyboard(m_holdingKeyboard);
        m_answers.wake();
        if (status != GrabSuccess)
            Log::line(QStringLiteral("[Hotkey] 录制快捷键时无法独占键盘（%@）"), {QString::number(status)});
        QMetaObject::invokeMethod(this, &X11GlobalKeyboardSource::processEvents, Qt::QueuedConnection);
        return;
    }
    // Keys still held when the capture ends would send their releases to the focused window, which never saw them
    // go down: the keyboard stays ours until every key is up.
    if (m_down.empty())
        releaseKeyboard();
    else
        m_releaseWhenKeysUp = true;
}

void X11GlobalKeyboardSource::releaseKeyboard()
{
    m_releaseWhenKeysUp = false;
    m_holdingKeyboard = false;
    XUngrabKeyboard(m_display, CurrentTime);
    XFlush(m_display);
    m_answers.setHoldingKeyboard(false);
    m_answers.wake();
}

void X11GlobalKeyboardSource::readModifierMapping()
{
    m_modifierMasks.clear();
    XModifierKeymap *map = XGetModifierMapping(m_display);
    if (map) {
        for (int row = 0; row < 8; ++row)
            for (int i = 0; i < map->max_keypermod; ++i)
                if (const int keycode = map->modifiermap[row * map->max_keypermod + i])
                    m_modifierMasks.emplace(keycode, 1u << row);
        XFreeModifiermap(map);
    }
    const auto numLock = m_modifierMasks.find(XKeysymToKeycode(m_display, XK_Num_Lock));
    m_numLockMask = numLock != m_modifierMasks.end() ? numLock->second : 0;
    publishGrabs();
}

void X11GlobalKeyboardSource::processEvents()
{
    m_otherEventsPosted = false;
    if (!m_display || X11ErrorTrap::ending())
        return;
    // The answers' thread reads the socket and takes the keys; what else it brought into the queue is ours, and so is
    // what the replies to the requests made here bring.
    const auto isOther = [](Display *, XEvent *event, XPointer) -> Bool {
        return event->type != KeyPress && event->type != KeyRelease;
    };
    XEvent event;
    while (m_display && XCheckIfEvent(m_display, &event, isOther, nullptr)) {
        if (event.type == FocusIn || event.type == FocusOut) {
            followFocus();
        } else if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
            if (event.xmapping.request == MappingKeyboard || event.xmapping.request == MappingModifier) {
                readModifierMapping();
                const QList<KeyGrab> failed = applyGrabs();
                if (m_grabsRetaken)
                    m_grabsRetaken(failed);
            }
        }
    }
    m_answers.wake();
    takeHeardKeys();
}

void X11GlobalKeyboardSource::takeHeardKeys()
{
    // Heard ahead of the handler: the keys wait for it.
    if (!m_handler)
        return;
    for (const X11GrabAnswers::Heard &key : m_answers.takeHeard()) {
        // The handler may stop the source (the application's end).
        if (!m_handler)
            return;
        if (key.synthetic)
            continue;
        m_eventAt = X11KeyCodes::steadyMoment(key.time);
        if (!key.pressed)
            handleRelease(key.keycode);
        else if (key.heardBefore)
            m_down.insert(key.keycode);
        else if (key.repeatFromGrab)
            handleRepeat(key.keycode, key.heldOn);
        else
            handlePress(key.keycode, key.heldOn, key.held);
    }
}

void X11GlobalKeyboardSource::handleRepeat(int keycode, unsigned long heldOn)
{
    if (isModifierKey(keycode))
        return;
    GlobalKeyEvent event{GlobalKeyEvent::Type::keyDown, macKey(keycode), m_mods, true, m_eventAt};
    event.heldOn = heldOn;
    m_handler(event);
}

void X11GlobalKeyboardSource::handlePress(int keycode, unsigned long heldOn, std::optional<HotkeySet> held)
{
    const bool repeat = !m_down.insert(keycode).second;
    if (isModifierKey(keycode)) {
        updateModifiers();
        return;
    }
    // Its answer was given on the answers' thread; what the handler says now changes nothing on the server.
    GlobalKeyEvent event{GlobalKeyEvent::Type::keyDown, macKey(keycode), held.value_or(m_mods), repeat, m_eventAt};
    event.heldOn = heldOn;
    event.reachedFocusedWindow = heldOn == 0;
    m_handler(event);
}

void X11GlobalKeyboardSource::handleRelease(int keycode)
{
    m_down.erase(keycode);
    if (isModifierKey(keycode))
        updateModifiers();
    else if (m_handler)
        m_handler({GlobalKeyEvent::Type::keyUp, macKey(keycode), m_mods, false, m_eventAt});
    if (m_releaseWhenKeysUp && m_down.empty())
        releaseKeyboard();
}

void X11GlobalKeyboardSource::updateModifiers()
{
    const HotkeySet mods = X11KeyCodes::chordModifiersHeld(m_down);
    if (mods == m_mods)
        return;
    m_mods = mods;
    if (m_handler)
        m_handler({GlobalKeyEvent::Type::modifiersChanged, GlobalKeyEvent::noMacKey, m_mods, false, m_eventAt});
}

bool X11GlobalKeyboardSource::isModifierKey(int keycode) const
{
    return m_modifierMasks.count(keycode) > 0 || X11KeyCodes::isChordModifier(keycode);
}

quint16 X11GlobalKeyboardSource::macKey(int keycode)
{
    return X11KeyCodes::macKeyOf(keycode);
}

#include "moc_X11GlobalKeyboardSource.cpp"
