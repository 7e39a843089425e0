#include "input/HotkeyStateMachine.h"

#include "input/AgentPromptQueries.h"

#include <algorithm>
#include <stdexcept>

namespace {

using Effect = HotkeyStateMachine::Effect;

constexpr quint16 kDelete = 51;
constexpr quint16 kForwardDelete = 117;
constexpr auto kReturnQuietPeriod = std::chrono::milliseconds(1500);

// Navigation, Tab, Escape, Return/Enter and the function keys move the caret or leave the field; they are not typing.
constexpr quint16 kNonTypingKeys[] = {36, 76, 48, 53,  115, 116, 119, 121, 123, 124, 125, 126, 122, 120, 99, 118,
                                      96, 97, 98, 100, 101, 109, 103, 111, 105, 107, 113, 106, 64,  79,  80};

} // namespace

HotkeyStateMachine::HotkeyStateMachine(Clock &clock, const AgentPromptQueries &agent,
                                       std::function<bool()> ownTextFieldFocused,
                                       std::function<QList<HotkeyBinding>()> bindings)
    : m_clock(clock)
    , m_agent(agent)
    , m_ownTextFieldFocused(std::move(ownTextFieldFocused))
    , m_bindings(std::move(bindings))
{
    if (!m_ownTextFieldFocused || !m_bindings)
        throw std::invalid_argument("HotkeyStateMachine needs ownTextFieldFocused and bindings");
}

HotkeyStateMachine::Outcome HotkeyStateMachine::handle(const GlobalKeyEvent &event)
{
    if (m_capturing)
        return handleCapture(event);
    switch (event.type) {
    case GlobalKeyEvent::Type::keyDown:
        return handleKeyDown(event);
    case GlobalKeyEvent::Type::keyUp:
        if (m_swallowedKeyUp == event.key) {
            m_swallowedKeyUp.reset();
            return {true, {}};
        }
        return {};
    case GlobalKeyEvent::Type::modifiersChanged:
        return handleModifiers(event.mods);
    }
    return {};
}

void HotkeyStateMachine::resetSession()
{
    m_sessionMods.clear();
    m_sessionBroken = false;
}

void HotkeyStateMachine::beginCapture()
{
    resetSession();
    m_capturing = true;
    m_captureMods.clear();
}

void HotkeyStateMachine::endCapture()
{
    m_capturing = false;
    m_captureMods.clear();
}

bool HotkeyStateMachine::returnKeyIdle(Clock::Duration typingFrom) const
{
    if (m_ownTextFieldFocused())
        return false;
    return !m_lastTypingAt || *m_lastTypingAt < typingFrom || m_clock.elapsed() - *m_lastTypingAt > kReturnQuietPeriod;
}

void HotkeyStateMachine::setReviewWaiting(bool waiting, quint64 targetWindow)
{
    if (waiting && !m_reviewWaiting)
        m_reviewSince = m_clock.elapsed();
    m_reviewWaiting = waiting;
    m_reviewWindow = waiting ? targetWindow : 0;
}

bool HotkeyStateMachine::heldForReview(const GlobalKeyEvent &event) const
{
    return m_reviewWaiting && m_reviewWindow != 0 && event.heldOn == m_reviewWindow;
}

bool HotkeyStateMachine::shouldRouteReturn(HotkeySet mods, Clock::Duration typingFrom) const
{
    return !mods.hasControl() && !mods.hasOption() && !mods.hasCommand() && returnKeyIdle(typingFrom);
}

HotkeyStateMachine::Outcome HotkeyStateMachine::handleCapture(const GlobalKeyEvent &event)
{
    switch (event.type) {
    case GlobalKeyEvent::Type::keyDown:
        if (event.key == escapeKey)
            return finishCapture(std::nullopt);
        if (!m_captureMods.isEmpty() && event.key != GlobalKeyEvent::noMacKey)
            return finishCapture(KeyChord{m_captureMods, event.key});
        break;
    case GlobalKeyEvent::Type::modifiersChanged:
        m_captureMods.unite(event.mods);
        if (event.mods.isEmpty() && !m_captureMods.isEmpty())
            return finishCapture(KeyChord{m_captureMods, std::nullopt});
        break;
    case GlobalKeyEvent::Type::keyUp:
        break;
    }
    return {true, {}};
}

HotkeyStateMachine::Outcome HotkeyStateMachine::finishCapture(std::optional<KeyChord> chord)
{
    endCapture();
    return {true, {Effect{Effect::Kind::captureFinished, {}, false, chord}}};
}

HotkeyStateMachine::Outcome HotkeyStateMachine::handleKeyDown(const GlobalKeyEvent &event)
{
    if (event.isRepeat && m_swallowedKeyUp == event.key)
        return {true, {}};

    // A press that reached a window or another program (one that holds the whole keyboard, an open menu) acts there
    // alone: the chord's key was not kept from it, so the chord does not fire as well.
    if (!event.isRepeat && !event.reachedFocusedWindow) {
        for (const HotkeyBinding &binding : m_bindings()) {
            if (binding.chord.key == event.key && binding.chord.mods == event.mods) {
                m_sessionBroken = true;
                m_swallowedKeyUp = event.key;
                return {true, {Effect{Effect::Kind::fire, binding.action}}};
            }
        }
    }
    if (!m_sessionMods.isEmpty())
        m_sessionBroken = true;

    noteTyping(event);

    if (event.key == escapeKey) {
        if (m_ownTextFieldFocused())
            return {};
        // An Escape in another program still ends a waiting review; only the card's own is kept from its window.
        const bool pending = heldForReview(event) || m_agent.hasTaskAwaitingApproval() ||
                             m_agent.hasTaskAwaitingAnswer() || m_agent.hasTaskAwaitingInput();
        return {pending, {Effect{Effect::Kind::escape}}};
    }
    if (event.key == returnKey || event.key == enterKey) {
        // A Return the focused window has already got confirms no card: the text would follow a line break; nor does
        // one in a program the user moved on to (in a chat a Return sends the message). What the user typed before
        // the card began to wait says nothing of the Return at it: passed on, the key would reach the window the
        // dictation goes into whenever the card gets the focus late.
        if (!event.mods.hasShift() && heldForReview(event) && shouldRouteReturn(event.mods, m_reviewSince)) {
            m_swallowedKeyUp = event.key;
            return {true, {Effect{Effect::Kind::reviewReturn}}};
        }
        if (!event.reachedFocusedWindow && shouldRouteReturn(event.mods, kAllTyping) &&
            m_agent.hasKeyboardActionableTask()) {
            m_swallowedKeyUp = event.key;
            return {true, {Effect{Effect::Kind::returnKey, {}, event.mods.hasShift()}}};
        }
        if (!event.isRepeat)
            return {false, {Effect{Effect::Kind::dismissFinishedByKey}}};
    }
    return {};
}

HotkeyStateMachine::Outcome HotkeyStateMachine::handleModifiers(HotkeySet mods)
{
    if (!mods.isEmpty()) {
        if (m_sessionMods.isEmpty())
            m_sessionBroken = false;
        m_sessionMods.unite(mods);
        return {};
    }
    const HotkeySet session = m_sessionMods;
    const bool broken = m_sessionBroken;
    resetSession();
    if (broken || session.isEmpty())
        return {};
    for (const HotkeyBinding &binding : m_bindings()) {
        if (!binding.chord.key && binding.chord.mods == session)
            return {false, {Effect{Effect::Kind::fire, binding.action}}};
    }
    return {};
}

void HotkeyStateMachine::noteTyping(const GlobalKeyEvent &event)
{
    if (event.isRepeat || event.key == returnKey || event.key == enterKey)
        return;
    if (event.mods.hasCommand() || event.mods.hasControl())
        return;
    // Keys without a Mac counterpart (media and vendor keys) never reach the Mac tap, so they never count either.
    if (event.key == GlobalKeyEvent::noMacKey)
        return;
    if (event.key != kDelete && event.key != kForwardDelete &&
        std::find(std::begin(kNonTypingKeys), std::end(kNonTypingKeys), event.key) != std::end(kNonTypingKeys))
        return;
    m_lastTypingAt = m_clock.elapsed();
}
