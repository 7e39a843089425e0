#include "platform/linux/X11GrabAnswers.h"

#include "platform/KeyCodeMap.h"
#include "platform/SyntheticKeyLedger.h"
#include "platform/linux/X11ErrorTrap.h"
#include "platform/linux/X11KeyCodes.h"
#include "platform/linux/X11KeyboardWatcher.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr size_t kDecidedMemory = 32;

} // namespace

X11GrabAnswers::X11GrabAnswers(SyntheticKeyLedger &ledger, X11KeyboardWatcher &keys)
    : m_ledger(ledger)
    , m_keys(keys)
{}

X11GrabAnswers::~X11GrabAnswers()
{
    stop();
}

bool X11GrabAnswers::start(Display *display, std::function<void()> heard, std::function<void()> otherEvents)
{
    if (running())
        return true;
    if (!display || X11ErrorTrap::lost(display) || pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    m_display = display;
    m_heardArrived = std::move(heard);
    m_otherEvents = std::move(otherEvents);
    m_quit = false;
    m_ended = false;
    // The stream's keys wake this thread; those kept before it came are its first.
    m_keys.setRawListener([this] { wake(); });
    m_thread = std::thread([this] {
        run();
        const std::lock_guard lock(m_endLock);
        m_ended = true;
        m_endChanged.notify_all();
    });
    return true;
}

void X11GrabAnswers::stop()
{
    if (!running())
        return;
    m_keys.setRawListener({});
    m_quit = true;
    wake();
    std::unique_lock lock(m_endLock);
    while (!m_endChanged.wait_for(lock, std::chrono::milliseconds(10), [this] { return m_ended; })) {
        if (X11ErrorTrap::ending()) {
            // The thread never leaves, and keeps its pipe.
            m_thread.detach();
            m_wake[0] = m_wake[1] = -1;
            m_display = nullptr;
            return;
        }
    }
    lock.unlock();
    m_thread.join();
    ::close(m_wake[0]);
    ::close(m_wake[1]);
    m_wake[0] = m_wake[1] = -1;
    m_display = nullptr;
    m_copies.clear();
    m_decided.clear();
    m_down.clear();
    m_swallowedDown.clear();
    m_mods = {};
    const std::lock_guard heardLock(m_heardLock);
    m_heard.clear();
}

void X11GrabAnswers::setGrabs(Grabs grabs)
{
    {
        const std::lock_guard lock(m_publishedLock);
        m_grabs = std::move(grabs);
    }
    wake();
}

void X11GrabAnswers::setAnswerer(GlobalKeyboardSource::Answerer answerer)
{
    const std::lock_guard lock(m_publishedLock);
    m_answerer = std::move(answerer);
}

void X11GrabAnswers::wake()
{
    if (m_wake[1] < 0)
        return;
    const char byte = 1;
    (void)!write(m_wake[1], &byte, 1);
}

std::vector<X11GrabAnswers::Heard> X11GrabAnswers::takeHeard()
{
    const std::lock_guard lock(m_heardLock);
    return std::exchange(m_heard, {});
}

void X11GrabAnswers::run()
{
    pollfd fds[2] = {{ConnectionNumber(m_display), POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    for (;;) {
        readConnection();
        for (const X11KeyboardWatcher::RawKey &key : m_keys.takeRawKeys()) {
            // The grabbed keys the server handed over before this one are answered first, as they came.
            answerCopies(key.time);
            handleRaw(key.keycode, key.time, key.pressed);
        }
        const auto due = answerCopies().due;
        // A connection the server closed reads as ready for ever.
        if (X11ErrorTrap::lost(m_display))
            return;
        int timeout = -1;
        if (due) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - std::chrono::steady_clock::now());
            timeout = int(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        }
        if (poll(fds, 2, timeout) < 0 && errno != EINTR)
            return;
        if (fds[0].revents & (POLLERR | POLLHUP))
            return;
        if (fds[1].revents) {
            char drained[16];
            while (read(m_wake[0], drained, sizeof drained) > 0) {
            }
        }
        if (m_quit)
            return;
    }
}

void X11GrabAnswers::readConnection()
{
    // What the socket holds is read into the queue, where the poll no longer announces it: the focus changes and
    // mapping notes stay there for the main thread.
    XEventsQueued(m_display, QueuedAfterReading);
    const auto isKey = [](Display *, XEvent *event, XPointer) -> Bool {
        return event->type == KeyPress || event->type == KeyRelease;
    };
    XEvent event;
    while (XCheckIfEvent(m_display, &event, isKey, nullptr)) {
        const auto due =
            X11KeyCodes::steadyMoment(event.xkey.time).value_or(std::chrono::steady_clock::now()) + kRawCopyWait;
        m_copies.push_back({int(event.xkey.keycode), event.xkey.time, event.type == KeyPress, event.xkey.window,
                            event.xkey.state, due});
    }
    if (XEventsQueued(m_display, QueuedAlready) > 0 && m_otherEvents)
        m_otherEvents();
}

void X11GrabAnswers::handleRaw(int keycode, unsigned long time, bool pressed)
{
    const auto at = X11KeyCodes::steadyMoment(time);
    if (m_ledger.consume(KeyCodeMap::evdevFromX11Keycode(keycode), pressed)) {
        // Our own key: one that a grab of ours caught goes on to the focused window.
        if (pressed)
            if (const auto copy = takeCopy(keycode, time))
                answer(false, copy->time);
        report({keycode, time, pressed, true});
        return;
    }
    if (!pressed) {
        // What was noted for the key's presses before this release can only mislead a later press; a press the
        // server handed over after it or in the same millisecond (a quick second stroke's) keeps its note. The
        // server's clock is 32 bits wide and wraps.
        m_decided.erase(std::remove_if(m_decided.begin(), m_decided.end(),
                                       [&](const Decided &d) {
                                           return d.keycode == keycode && qint32(quint32(time) - quint32(d.time)) > 0;
                                       }),
                        m_decided.end());
        m_down.erase(keycode);
        m_swallowedDown.erase(keycode);
        if (isModifierKey(keycode))
            updateModifiers(at);
        else
            decide({GlobalKeyEvent::Type::keyUp, X11KeyCodes::macKeyOf(keycode), m_mods, false, at}, false);
        report({keycode, time, false});
        return;
    }
    // A press already answered, its raw copy late.
    std::optional<Decided> decided;
    const auto found = std::find_if(m_decided.begin(), m_decided.end(),
                                    [&](const Decided &d) { return d.keycode == keycode && d.time == time; });
    if (found != m_decided.end()) {
        decided = *found;
        m_decided.erase(found);
    }
    if (decided && !decided->asRepeat) {
        // Heard from its grab alone: it only goes down now.
        Heard heard{keycode, time, true};
        heard.heardBefore = true;
        report(heard);
        return;
    }
    const bool repeat = !m_down.insert(keycode).second;
    if (isModifierKey(keycode)) {
        updateModifiers(at);
        report({keycode, time, true});
        return;
    }
    // The server sends a grab's copy of a press along with its raw event, but on another connection: once it has
    // answered a request sent now on this one, the copy is in its queue if there is one. A press with none went to the
    // focused window, or to another program that holds the whole keyboard (an open menu).
    std::optional<Copy> copy = takeCopy(keycode, time);
    if (!copy && !decided && isGrabbedKeycode(keycode)) {
        // While a grabbed key the server handed over before this one waits for its answer, the keyboard is frozen
        // and this press waits behind it: it is looked for again once those are answered.
        for (bool answered = true; !copy && answered;) {
            XSync(m_display, False);
            readConnection();
            copy = takeCopy(keycode, time);
            answered = !copy && answerCopies(time).answered;
        }
    }
    GlobalKeyEvent event{GlobalKeyEvent::Type::keyDown, X11KeyCodes::macKeyOf(keycode), m_mods, repeat, at};
    event.heldOn = copy ? copy->window : decided ? decided->window : 0;
    event.reachedFocusedWindow = event.heldOn == 0;
    const bool swallow = decide(event, bool(copy));
    if (copy) {
        answer(swallow, copy->time);
        noteAnswer(keycode, swallow);
    } else if (decided && swallow) {
        // Held back and answered as a repeat already: its own repeats are swallowed too.
        noteAnswer(keycode, true);
    }
    Heard heard{keycode, time, true};
    heard.heldOn = event.heldOn;
    report(heard);
}

X11GrabAnswers::Answered X11GrabAnswers::answerCopies(std::optional<unsigned long> before)
{
    Answered result;
    for (; !m_copies.empty(); result.answered = true) {
        const Copy copy = m_copies.front();
        // The server's clock is 32 bits wide and wraps.
        if (before && qint32(quint32(*before) - quint32(copy.time)) <= 0)
            return result;
        if (m_holdingKeyboard) {
            // The capture's grab holds every key, and nothing is frozen.
            m_copies.pop_front();
            continue;
        }
        if (!copy.pressed) {
            // A release comes through a grab only after a press that went the same way.
            m_copies.pop_front();
            XAllowEvents(m_display, ReplayKeyboard, copy.time);
            XFlush(m_display);
            continue;
        }
        const auto at = X11KeyCodes::steadyMoment(copy.time);
        const quint16 macKey = X11KeyCodes::macKeyOf(copy.keycode);
        if (m_keys.streaming() && m_down.count(copy.keycode)) {
            // The key is down, and this press came without a raw copy: the server repeats the held key through the
            // grab alone, or the release and press of a quick second stroke have not come through the stream yet.
            // Either way it gets the answer a repeat gets (a chord's key stays swallowed and fires no second time),
            // and a second stroke's raw copy, after its release, is heard as a press of its own.
            m_copies.pop_front();
            GlobalKeyEvent event{GlobalKeyEvent::Type::keyDown, macKey, m_mods, true, at};
            event.heldOn = copy.window;
            const bool swallow = decide(event, true);
            answer(swallow || m_swallowedDown.count(copy.keycode), copy.time);
            remember({copy.keycode, copy.time, true, copy.window});
            Heard heard{copy.keycode, copy.time, true};
            heard.repeatFromGrab = true;
            heard.heldOn = copy.window;
            report(heard);
            continue;
        }
        if (!before && m_keys.streaming() && std::chrono::steady_clock::now() < copy.due) {
            result.due = copy.due;
            return result;
        }
        // Its raw copy will never come (the stream has ended, or has gone past it), or has not come while the whole
        // session's keyboard waited: the press is heard from the grab alone, with the modifiers of the grab that caught
        // it, which the stream has not brought either; a raw copy that comes after all only goes down.
        m_copies.pop_front();
        std::optional<HotkeySet> held;
        {
            const std::lock_guard lock(m_publishedLock);
            // The core state's low byte holds the modifiers; the rest, the pointer's buttons and the layout group.
            const auto grab = m_grabs.modsOf.find({copy.keycode, copy.state & 0xFFu});
            if (grab != m_grabs.modsOf.end())
                held = grab->second;
        }
        m_down.insert(copy.keycode);
        GlobalKeyEvent event{GlobalKeyEvent::Type::keyDown, macKey, held.value_or(m_mods), false, at};
        event.heldOn = copy.window;
        const bool swallow = decide(event, true);
        answer(swallow, copy.time);
        noteAnswer(copy.keycode, swallow);
        remember({copy.keycode, copy.time, false, copy.window});
        Heard heard{copy.keycode, copy.time, true};
        heard.held = held;
        heard.heldOn = copy.window;
        report(heard);
    }
    return result;
}

void X11GrabAnswers::noteAnswer(int keycode, bool swallowed)
{
    if (swallowed)
        m_swallowedDown.insert(keycode);
    else
        m_swallowedDown.erase(keycode);
}

void X11GrabAnswers::remember(const Decided &decided)
{
    m_decided.push_back(decided);
    if (m_decided.size() > kDecidedMemory)
        m_decided.pop_front();
}

std::optional<X11GrabAnswers::Copy> X11GrabAnswers::takeCopy(int keycode, unsigned long time)
{
    const auto it = std::find_if(m_copies.begin(), m_copies.end(),
                                 [&](const Copy &c) { return c.pressed && c.keycode == keycode && c.time == time; });
    if (it == m_copies.end())
        return std::nullopt;
    const Copy copy = *it;
    m_copies.erase(it);
    return copy;
}

bool X11GrabAnswers::decide(const GlobalKeyEvent &event, bool grabbed)
{
    const std::lock_guard lock(m_publishedLock);
    if (!m_answerer)
        return grabbed;
    return m_answerer(event) && grabbed;
}

void X11GrabAnswers::answer(bool swallow, unsigned long time)
{
    // A grabbed press froze the keyboard until this answer. While a grab of ours is active the server delivers every
    // key event of the session to us, the keys our own process synthesises for the chord's action included: an undo's
    // Ctrl+Z, sent while the user still holds the chord's key, would come back to us instead of reaching the focused
    // window. So a swallowed press gives the grab up at once: the press is dropped, and whatever was queued behind it
    // (keys synthesised meanwhile) and everything after it go to the focused window. The key's repeats activate the
    // grab again and are answered the same way; its release reaches the focused window, without its press, which
    // applications ignore. A press we pass is replayed to the focused window as if the grab had never been there,
    // which ends the grab too. While the capture holds the keyboard no grab of ours is frozen, and none is given up.
    if (m_holdingKeyboard)
        return;
    if (swallow)
        XUngrabKeyboard(m_display, CurrentTime);
    else
        XAllowEvents(m_display, ReplayKeyboard, time);
    XFlush(m_display);
}

void X11GrabAnswers::updateModifiers(std::optional<std::chrono::steady_clock::time_point> at)
{
    const HotkeySet mods = X11KeyCodes::chordModifiersHeld(m_down);
    if (mods == m_mods)
        return;
    m_mods = mods;
    decide({GlobalKeyEvent::Type::modifiersChanged, GlobalKeyEvent::noMacKey, m_mods, false, at}, false);
}

bool X11GrabAnswers::isModifierKey(int keycode)
{
    if (X11KeyCodes::isChordModifier(keycode))
        return true;
    const std::lock_guard lock(m_publishedLock);
    return m_grabs.modifierKeycodes.count(keycode) > 0;
}

bool X11GrabAnswers::isGrabbedKeycode(int keycode)
{
    const std::lock_guard lock(m_publishedLock);
    const auto it = m_grabs.modsOf.lower_bound({keycode, 0u});
    return it != m_grabs.modsOf.end() && it->first.first == keycode;
}

void X11GrabAnswers::report(const Heard &heard)
{
    {
        const std::lock_guard lock(m_heardLock);
        m_heard.push_back(heard);
        if (m_heard.size() > 1)
            return;
    }
    if (m_heardArrived)
        m_heardArrived();
}
