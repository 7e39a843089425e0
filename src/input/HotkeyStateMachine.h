#pragma once

#include "input/HotkeyBinding.h"
#include "platform/GlobalKeyboardSource.h"
#include "support/Clock.h"

#include <QList>

#include <functional>
#include <optional>

class AgentPromptQueries;

// The keyboard tap's decisions, free of any window system: modifier sessions, keyed chords with their swallowed
// repeats and key-up, Escape and Return routing to the agent's prompts and to a dictation's review card, the typing
// timestamp and chord capture. Each event gets an answer at once (swallow or pass) and a list of effects that the
// caller runs later.
class HotkeyStateMachine {
public:
    // Mac virtual key codes that the tap routes itself.
    static constexpr quint16 returnKey = 36;
    static constexpr quint16 enterKey = 76;
    static constexpr quint16 escapeKey = 53;

    struct Effect {
        // returnKey answers an agent's prompt, reviewReturn confirms a dictation's review card.
        enum class Kind { fire, escape, returnKey, reviewReturn, dismissFinishedByKey, captureFinished };
        Kind kind;
        HotkeyAction action = {};
        bool shift = false;
        std::optional<KeyChord> chord = {};

        bool operator==(const Effect &) const = default;
    };

    struct Outcome {
        bool swallow = false;
        QList<Effect> effects;
    };

    HotkeyStateMachine(Clock &clock, const AgentPromptQueries &agent, std::function<bool()> ownTextFieldFocused,
                       std::function<QList<HotkeyBinding>()> bindings);

    Outcome handle(const GlobalKeyEvent &event);

    // Ends an open modifier session without firing.
    void resetSession();
    // While capturing, every event goes to the capture and is swallowed; the capture ends with a captureFinished
    // effect or by endCapture().
    void beginCapture();
    void endCapture();
    bool capturing() const { return m_capturing; }

    // Monotonic time of the last key-down that counted as typing; none before the first.
    std::optional<Clock::Duration> lastTypingAt() const { return m_lastTypingAt; }
    // Typing counted from the clock's start: all of it, as the agent's prompt counts it.
    static constexpr Clock::Duration kAllTyping{};
    // Return answers an agent prompt only with no Control, Option or Command held, no own text field focused and
    // more than 1.5 s after the last typing; typing before typingFrom does not count.
    bool shouldRouteReturn(HotkeySet mods, Clock::Duration typingFrom) const;
    // shouldRouteReturn without the modifier condition.
    bool returnKeyIdle(Clock::Duration typingFrom) const;

    // A dictation's review card waits for its keys. The card has them itself once it has the focus; before that the
    // dictation's target window holds them for it (the card may get the focus late on a busy desktop, and its key
    // must not reach the window behind it): Return without Shift, and Escape, held back there by a grab of ours on
    // that window (GlobalKeyEvent::heldOn), are the card's, by the rules that route them to an agent's prompt, but
    // for the typing before the card began to wait, which holds no Return back. Anywhere else the user has moved
    // on: Return belongs to the program in front, and Escape, passed on to it, still discards the draft.
    // targetWindow: 0 when the dictation's target window is not known (the card then has only the keys it gets).
    void setReviewWaiting(bool waiting, quint64 targetWindow);
    bool reviewWaiting() const { return m_reviewWaiting; }
    quint64 reviewTargetWindow() const { return m_reviewWaiting ? m_reviewWindow : 0; }

private:
    Outcome handleCapture(const GlobalKeyEvent &event);
    Outcome handleKeyDown(const GlobalKeyEvent &event);
    Outcome handleModifiers(HotkeySet mods);
    void noteTyping(const GlobalKeyEvent &event);
    Outcome finishCapture(std::optional<KeyChord> chord);
    // The press was held back in the window where the review card's keys are held for it.
    bool heldForReview(const GlobalKeyEvent &event) const;

    Clock &m_clock;
    const AgentPromptQueries &m_agent;
    std::function<bool()> m_ownTextFieldFocused;
    std::function<QList<HotkeyBinding>()> m_bindings;

    HotkeySet m_sessionMods;
    bool m_sessionBroken = false;
    std::optional<quint16> m_swallowedKeyUp;
    bool m_capturing = false;
    HotkeySet m_captureMods;
    std::optional<Clock::Duration> m_lastTypingAt;
    bool m_reviewWaiting = false;
    quint64 m_reviewWindow = 0;
    // When the review card began to wait, on the clock.
    Clock::Duration m_reviewSince{};
};
