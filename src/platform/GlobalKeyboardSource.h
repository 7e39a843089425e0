#pragma once

#include "platform/KeyChord.h"

#include <QList>

#include <chrono>
#include <functional>
#include <optional>

// One key or modifier event of the desktop session. Keys are Mac virtual key codes by physical position; modifiers
// are the left/right keys held after the event. Modifier keys, Caps Lock and Num Lock only ever change the modifier
// state: they never arrive as key-downs.
struct GlobalKeyEvent {
    enum class Type { keyDown, keyUp, modifiersChanged };

    // A key that has no Mac counterpart.
    static constexpr quint16 noMacKey = 0xFFFF;

    Type type = Type::keyDown;
    quint16 key = noMacKey;
    HotkeySet mods;
    bool isRepeat = false;
    // When the key went down or up, on this machine's steady clock; none when the system does not say. A key that
    // waited for a busy main thread is handled late, and what the user did from this moment on still counts.
    std::optional<std::chrono::steady_clock::time_point> at = std::nullopt;
    // A press that no grab of ours held back: it went down before the grab was taken, where no grab of ours catches
    // it, or while another program held the whole keyboard (an open menu), and that window or program has it already.
    bool reachedFocusedWindow = false;
    // The window whose grab of ours held a press back: the focus window (or the root window) for a grab that follows
    // the focus, the grab's own window for one held on a window (KeyGrab::window); 0 when none did.
    quint64 heldOn = 0;
};

// A key-down that the source must be able to swallow: the key with exactly these modifiers held (and whatever the
// lock keys are).
struct KeyGrab {
    HotkeySet mods;
    quint16 key = 0;
    // A key routed to the agent's prompts (Escape, Return) rather than a chord: its modifiers stand for the key of
    // either side.
    bool promptKey = false;
    // 0: the grab follows the keyboard focus. Otherwise it is held on that window alone and catches the key only
    // while the focus is in that window; elsewhere the key reaches the focused window untouched.
    quint64 window = 0;

    bool operator==(const KeyGrab &) const = default;

    // For log lines: the display labels joined by "+".
    QString displayText(const KeyboardMapping &keys) const
    {
        QStringList parts = KeyChord::displayParts(KeyChord{mods, key}, keys);
        if (promptKey)
            for (QString &part : parts)
                part = part.section(QLatin1Char(' '), -1);
        return parts.join(QLatin1Char('+'));
    }
};

// Every key and modifier event of the desktop session, with the power to swallow chosen key-downs before the focused
// window sees them. The product's own synthesised keys are never reported.
class GlobalKeyboardSource {
public:
    // Hears every event on the main thread. Where the source answers its grabs on a thread of its own (the X
    // session's), the answerer has decided already and what this returns changes nothing; elsewhere it decides at once
    // whether the event is swallowed (true). Only key-downs covered by a grab can actually be swallowed.
    using Handler = std::function<bool(const GlobalKeyEvent &event)>;
    // Decides at once whether a press that a grab holds back is swallowed (true), on the source's own thread, while
    // the whole session's keyboard is frozen: it must never wait for the main thread. It is handed every event first,
    // in order, so that it knows what is held.
    using Answerer = std::function<bool(const GlobalKeyEvent &event)>;

    virtual ~GlobalKeyboardSource() = default;

    // False, with the reason logged, when the session gives no global key events.
    virtual bool start(Handler handler) = 0;
    virtual void stop() = 0;
    // Replaces the grabs; returns those that could not be taken (another client holds them).
    virtual QList<KeyGrab> setGrabs(const QList<KeyGrab> &grabs) = 0;
    // Called when the source took its grabs again on its own (after a keyboard-mapping change), with those that
    // could not be taken this time: empty when every grab is held again. Main thread.
    using GrabsRetaken = std::function<void(const QList<KeyGrab> &failed)>;
    virtual void setGrabsRetakenHandler(GrabsRetaken handler) = 0;
    // Set before start; none: every grabbed press is swallowed.
    virtual void setGrabAnswerer(Answerer answerer) = 0;
    // Takes the whole keyboard (a chord capture), so that no key reaches the focused window, or gives it back.
    virtual void setKeyboardCaptured(bool captured) = 0;
};
