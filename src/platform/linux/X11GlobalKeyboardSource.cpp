#include "platform/linux/X11GlobalKeyboardSource.h"

#include "platform/linux/X11Connection.h"
#include "platform/linux/X11ErrorTrap.h"
#include "platform/linux/X11KeyCodes.h"
#include "platform/linux/X11KeyboardWatcher.h"

#include "platform/KeyCodeMap.h"
#include "platform/SyntheticKeyLedger.h"
#include "support/Log.h"

#include <QGuiApplication>
#include <QSocketNotifier>
#include <QWindow>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <vector>

namespace {

constexpr size_t kDecisionMemory = 32;

} // namespace

X11GlobalKeyboardSource::X11GlobalKeyboardSource(SyntheticKeyLedger &ledger, X11KeyboardWatcher &keys, Clock &clock,
                                                 QObject *parent)
    : QObject(parent)
    , m_ledger(ledger)
    , m_keys(keys)
    , m_clock(clock)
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
    if (!m_notifier) {
        m_notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(m_display), QSocketNotifier::Read);
        connect(m_notifier.get(), &QSocketNotifier::activated, this, &X11GlobalKeyboardSource::processEvents);
    }
    // What came before the handler, and what Xlib read into its queue with replies, the socket does not announce.
    // The grabbed presses are still answered ahead until then: the start of the application hands the handler in
    // while it has more to build before the event loop runs.
    QMetaObject::invokeMethod(this, &X11GlobalKeyboardSource::processEvents, Qt::QueuedConnection);
    return true;
}

bool X11GlobalKeyboardSource::listenAhead(const QList<KeyGrab> &grabs)
{
    if (!m_display && !open())
        return false;
    m_grabs = grabs;
    applyGrabs();
    // From now on a grabbed press freezes the whole session's keyboard, and the main thread may not turn its event
    // loop for seconds.
    if (!m_handler)
        m_answersAhead.start(m_display);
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
    // Keys that come before the handler wait in the stream, as the grabbed ones wait on this connection.
    m_keys.setRawListener(this, [this] { processEvents(); });

    // The focus leaving the root window (none, the pointer's or the root window itself had it) is heard here; the
    // focus leaving a window, on that window while the grabs are on it.
    XSelectInput(display, m_root, FocusChangeMask);
    m_grabWindow = m_watchedWindow = m_root;
    // Auto-repeats of a grabbed key then arrive as presses only, without the fake releases between them.
    XkbSetDetectableAutoRepeat(display, True, nullptr);
    readModifierMapping();
    followFocus();
    XSync(display, False);
    return true;
}

void X11GlobalKeyboardSource::stop()
{
    if (!m_display)
        return;
    m_answersAhead.stop();
    m_notifier.reset();
    m_keys.setRawListener(nullptr, {});
    m_parked.clear();
    m_rawCopyDue.cancel();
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
    m_decisions.clear();
    m_captured = m_releaseWhenKeysUp = m_holdingKeyboard = false;
}

QList<KeyGrab> X11GlobalKeyboardSource::setGrabs(const QList<KeyGrab> &grabs)
{
    m_grabs = grabs;
    const bool answeringAhead = m_answersAhead.stop();
    if (!m_display || X11ErrorTrap::ending())
        return {};
    const QList<KeyGrab> failed = applyGrabs();
    if (answeringAhead)
        m_answersAhead.start(m_display);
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
    return failed;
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
    // The capture's keys are the handler's, and no answer ahead may give its keyboard grab up.
    m_answersAhead.stop();
    if (!m_display || captured == m_captured || X11ErrorTrap::ending())
        return;
    m_captured = captured;
    if (captured) {
        m_releaseWhenKeysUp = false;
        const int status = XGrabKeyboard(m_display, m_root, False, GrabModeAsync, GrabModeAsync, CurrentTime);
        m_holdingKeyboard = status == GrabSuccess;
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
}

void X11GlobalKeyboardSource::processEvents()
{
    // Heard ahead of the handler: the keys wait in the stream, and the grabbed presses are answered ahead.
    if (!m_handler)
        return;
    // The event loop has the connection from now on.
    m_answersAhead.stop();
    if (X11ErrorTrap::ending())
        return;
    takeStreamedKeys();
    while (m_display && XPending(m_display)) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type == KeyPress || event.type == KeyRelease) {
            handleGrabbedKey(int(event.xkey.keycode), event.xkey.time, event.type == KeyPress, event.xkey.window,
                             event.xkey.state);
        } else if (event.type == FocusIn || event.type == FocusOut) {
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
    // A connection the server closed reads as ready for ever.
    if (m_display && m_notifier && X11ErrorTrap::lost(m_display))
        m_notifier->setEnabled(false);
    // Once the stream has ended, a grabbed press waits for nothing.
    answerParked();
}

void X11GlobalKeyboardSource::takeStreamedKeys()
{
    for (const X11KeyboardWatcher::RawKey &key : m_keys.takeRawKeys()) {
        // The handler may stop the source (the application's end).
        if (!m_handler)
            return;
        handleKey(key.keycode, key.time, key.pressed);
    }
    answerParked();
}

void X11GlobalKeyboardSource::handleKey(int keycode, unsigned long time, bool pressed)
{
    m_eventAt = X11KeyCodes::steadyMoment(time);
    if (pressed)
        handlePress(keycode, time, 0);
    else
        handleRelease(keycode);
}

void X11GlobalKeyboardSource::handleGrabbedKey(int keycode, unsigned long time, bool pressed, unsigned long grabWindow,
                                               unsigned state)
{
    // While the capture holds the keyboard every key comes through its grab, and through the stream too: the
    // stream's copy counts, and nothing waits for an answer.
    if (m_holdingKeyboard)
        return;
    if (!pressed) {
        XAllowEvents(m_display, ReplayKeyboard, time);
        XFlush(m_display);
        return;
    }
    // The server sends a press's raw copy before its grab's copy, but on another connection, which the stream reads
    // on its own thread: the press is answered once its raw copy has been handled, after every key before it (a
    // modifier pressed just before a chord's key must count).
    m_parked.push_back({keycode, time, grabWindow, state, m_clock.elapsed()});
    takeStreamedKeys();
}

void X11GlobalKeyboardSource::answerParked()
{
    m_rawCopyDue.cancel();
    while (!m_parked.empty()) {
        const Parked parked = m_parked.front();
        m_eventAt = X11KeyCodes::steadyMoment(parked.time);
        bool swallow = false;
        if (const auto raw = takeOtherCopy(parked.keycode, parked.time, false)) {
            swallow = raw->swallow;
        } else if (m_keys.streaming() && m_down.count(parked.keycode)) {
            // The key is down, and this press came without a raw copy: the server repeats the held key through the
            // grab alone, or the release and press of a quick second stroke have not come through the stream yet.
            // Either way it gets the answer a repeat gets (a chord's key stays swallowed and fires no second time),
            // and a second stroke's raw copy, after its release, is heard as a press of its own.
            swallow = handleRepeat(parked.keycode, parked.window);
        } else if (!m_keys.streaming() || m_clock.elapsed() - parked.since >= kRawCopyWait) {
            // Its raw copy will never come, or has not come while the whole session's keyboard waited (the stream's
            // thread has not handled it): the press is heard from the grab alone, with the modifiers of the grab
            // that caught it, which the stream has not brought either; a raw copy that comes after all only learns
            // its answer.
            swallow =
                handlePress(parked.keycode, parked.time, parked.window, modifiersOfGrab(parked.keycode, parked.state));
        } else {
            // Answered when its raw copy comes, and at the latest when its wait is over.
            m_rawCopyDue =
                m_clock.schedule(parked.since + kRawCopyWait - m_clock.elapsed(), [this] { takeStreamedKeys(); });
            return;
        }
        // The handler may stop the source (the application's end), which lets every grab go.
        if (m_parked.empty())
            return;
        m_parked.pop_front();
        answer(swallow, parked.time);
    }
}

bool X11GlobalKeyboardSource::handleRepeat(int keycode, unsigned long grabWindow)
{
    if (isModifierKey(keycode) || !m_handler)
        return false;
    GlobalKeyEvent event{GlobalKeyEvent::Type::keyDown, macKey(keycode), m_mods, true, m_eventAt};
    if (isPromptKey(keycode))
        event.heldOn = grabWindow;
    return m_handler(event);
}

void X11GlobalKeyboardSource::answer(bool swallow, unsigned long time)
{
    // A grabbed press froze the keyboard until this answer. While a grab of ours is active the server delivers every
    // key event of the session to us, the keys our own process synthesises for the chord's action included: an undo's
    // Ctrl+Z, sent while the user still holds the chord's key, would come back to us instead of reaching the focused
    // window. So a swallowed press gives the grab up at once: the press is dropped, and whatever was queued behind it
    // (keys synthesised while the handler ran) and everything after it go to the focused window. The key's repeats
    // activate the grab again and are swallowed the same way; its release reaches the focused window, without its
    // press, which applications ignore. A press we pass is replayed to the focused window as if the grab had never
    // been there, which ends the grab too.
    if (!m_display)
        return;
    if (swallow)
        XUngrabKeyboard(m_display, CurrentTime);
    else
        XAllowEvents(m_display, ReplayKeyboard, time);
    XFlush(m_display);
}

bool X11GlobalKeyboardSource::handlePress(int keycode, unsigned long time, unsigned long grabWindow,
                                          std::optional<HotkeySet> held)
{
    const bool viaGrab = grabWindow != 0;
    // A press that activates one of our passive grabs reaches us twice, from the stream and through the grab: the
    // raw copy is handled and the grab's learns its answer (answerParked), but for a stream that ended, where the
    // grab's copy is the only one; a raw copy that comes after all then only learns the answer.
    bool swallow = false;
    if (const auto first = takeOtherCopy(keycode, time, !viaGrab)) {
        swallow = first->swallow;
    } else if (m_ledger.consume(KeyCodeMap::evdevFromX11Keycode(keycode), true)) {
        remember({keycode, time, viaGrab, false});
    } else {
        const bool repeat = !m_down.insert(keycode).second;
        if (isModifierKey(keycode)) {
            updateModifiers();
        } else {
            GlobalKeyEvent event{GlobalKeyEvent::Type::keyDown, macKey(keycode), held.value_or(m_mods), repeat,
                                 m_eventAt};
            // Only the prompt keys are asked about: what answers a prompt must not also have reached the focused
            // window, nor be taken from a window the prompt does not hold the key in.
            if (isPromptKey(keycode)) {
                event.heldOn = viaGrab ? grabWindow : ownGrabHolding(keycode, time);
                event.reachedFocusedWindow = event.heldOn == 0;
            }
            swallow = m_handler && m_handler(event);
        }
        remember({keycode, time, viaGrab, swallow});
    }
    return swallow;
}

std::optional<HotkeySet> X11GlobalKeyboardSource::modifiersOfGrab(int keycode, unsigned state) const
{
    // The core state's low byte holds the modifiers; the rest, the pointer's buttons and the layout group.
    const std::pair<int, unsigned> combo{keycode, state & 0xFFu};
    for (const KeyGrab &grab : m_grabs)
        if (const auto combos = combosOf(grab); combos && combos->count(combo))
            return grab.mods;
    return std::nullopt;
}

bool X11GlobalKeyboardSource::isPromptKey(int keycode) const
{
    return std::any_of(m_grabs.cbegin(), m_grabs.cend(), [&](const KeyGrab &grab) {
        return grab.promptKey && X11KeyCodes::keycodeOf(grab.key) == keycode;
    });
}

unsigned long X11GlobalKeyboardSource::ownGrabHolding(int keycode, unsigned long time)
{
    // A grab's copy that came first waits for this raw copy to be answered, and says where it was held.
    const auto parked = std::find_if(m_parked.cbegin(), m_parked.cend(),
                                     [&](const Parked &p) { return p.keycode == keycode && p.time == time; });
    if (parked != m_parked.cend())
        return parked->window;
    // The server sends a grab's copy of a press along with its raw event: the stream has the raw one, so once the
    // server has answered a request sent now on this connection, the copy is in its queue if there is one. A press
    // from before the grab was taken has none, and so has one where the focus is outside the window a grab is held
    // on.
    XSync(m_display, False);
    struct Wanted {
        int keycode;
        unsigned long time;
        unsigned long window;
    } wanted{keycode, time, 0};
    XEvent unused;
    // Looks without taking anything from the queue.
    XCheckIfEvent(
        m_display, &unused,
        [](Display *, XEvent *event, XPointer arg) -> Bool {
            auto *w = reinterpret_cast<Wanted *>(arg);
            if (event->type == KeyPress && int(event->xkey.keycode) == w->keycode && event->xkey.time == w->time)
                w->window = event->xkey.window;
            return False;
        },
        reinterpret_cast<XPointer>(&wanted));
    return wanted.window;
}

bool X11GlobalKeyboardSource::handleRelease(int keycode)
{
    // A release comes once from the stream; the copy a grab of ours delivers is not handled.
    if (m_ledger.consume(KeyCodeMap::evdevFromX11Keycode(keycode), false))
        return false;
    // The press of this key has been answered; a note kept for its other copy can only mislead a later press.
    m_decisions.erase(std::remove_if(m_decisions.begin(), m_decisions.end(),
                                     [keycode](const Decision &d) { return d.keycode == keycode; }),
                      m_decisions.end());
    m_down.erase(keycode);
    bool swallow = false;
    if (isModifierKey(keycode))
        updateModifiers();
    else if (m_handler)
        swallow = m_handler({GlobalKeyEvent::Type::keyUp, macKey(keycode), m_mods, false, m_eventAt});
    if (m_releaseWhenKeysUp && m_down.empty())
        releaseKeyboard();
    return swallow;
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

std::optional<X11GlobalKeyboardSource::Decision> X11GlobalKeyboardSource::takeOtherCopy(int keycode, unsigned long time,
                                                                                        bool viaGrab)
{
    // Newest first: the server's millisecond clock can give two quick presses of one key the same time.
    const auto it = std::find_if(m_decisions.rbegin(), m_decisions.rend(), [&](const Decision &d) {
        return d.keycode == keycode && d.time == time && d.viaGrab == viaGrab;
    });
    if (it == m_decisions.rend())
        return std::nullopt;
    const Decision found = *it;
    m_decisions.erase(std::next(it).base());
    return found;
}

void X11GlobalKeyboardSource::remember(const Decision &decision)
{
    m_decisions.push_back(decision);
    if (m_decisions.size() > kDecisionMemory)
        m_decisions.pop_front();
}

quint16 X11GlobalKeyboardSource::macKey(int keycode)
{
    return X11KeyCodes::macKeyOf(keycode);
}

#include "moc_X11GlobalKeyboardSource.cpp"
