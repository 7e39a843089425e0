/*
 * Feeds key events straight into a HotkeyStateMachine and compares each outcome, which is whether
 * to swallow the key and which effects to carry out. Small builders make the events and the
 * expected effects, a Step pairs the two, and Harness::run plays steps in order on a virtual
 * clock. The machine keeps state between events, such as the open modifier session, the swallowed
 * key, the time of the last typing and a running capture, so a case depends on its whole sequence.
 * Bindings, prompts and focus are fields of the harness that the machine reads through what it was
 * constructed with.
 */
#include "FakeAgentPromptQueries.h"
#include "InputPrinters.h"
#include "TestClock.h"

#include "input/HotkeyStateMachine.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using H = Hotkey;
using Effect = HotkeyStateMachine::Effect;
using EffectKind = Effect::Kind;
using Type = GlobalKeyEvent::Type;

namespace {

constexpr quint16 kA = 0, kKeyK = 40, kF = 3, kLeft = 123, kF1 = 122, kDelete = 51, kTab = 48;
constexpr quint16 kKeyReturn = 36, kKeyEnter = 76, kKeyEscape = 53;

// The same constants stand in a case's binding and in its expected effect, so a fired chord is
// recognised by comparing actions.
const HotkeyAction dictation = HotkeyAction::mode(DictationMode::dictation);
const HotkeyAction command = HotkeyAction::mode(DictationMode::command);
const HotkeyAction switchNext = HotkeyAction::switchRing(SwitchDirection::next);
const HotkeyAction undo = HotkeyAction::undoInjection();

GlobalKeyEvent down(quint16 key, HotkeySet mods = {})
{
    return {Type::keyDown, key, mods, false};
}
// A repeat is an ordinary keyDown with the last flag set; there is no event type of its own for
// it.
GlobalKeyEvent repeat(quint16 key, HotkeySet mods = {})
{
    return {Type::keyDown, key, mods, true};
}
GlobalKeyEvent up(quint16 key, HotkeySet mods = {})
{
    return {Type::keyUp, key, mods, false};
}
// Carries the modifiers held after the change, so an empty set means that the last one was
// released. There is no key to name, hence noMacKey.
GlobalKeyEvent mods(HotkeySet held)
{
    return {Type::modifiersChanged, GlobalKeyEvent::noMacKey, held, false};
}

// A press no grab of ours held back: the focused window, or a program that holds the whole keyboard, has it already.
GlobalKeyEvent elsewhere(GlobalKeyEvent press)
{
    press.reachedFocusedWindow = true;
    return press;
}

Effect fire(HotkeyAction a)
{
    return {EffectKind::fire, a};
}
Effect escape()
{
    return {EffectKind::escape};
}
Effect returnKey(bool shift)
{
    return {EffectKind::returnKey, {}, shift};
}
Effect dismiss()
{
    return {EffectKind::dismissFinishedByKey};
}
// An empty chord stands for a cancelled capture. The empty action and the false in front only fill
// the places before the chord.
Effect captured(std::optional<KeyChord> chord)
{
    return {EffectKind::captureFinished, {}, false, chord};
}

// The defaults say that the event passes and causes nothing, so a step written as a bare event is
// still a full check.
struct Step {
    GlobalKeyEvent event;
    bool swallow = false;
    QList<Effect> effects = {};
    // Virtual time passed before the event.
    std::chrono::milliseconds after = 0ms;
};

// The machine is declared last because its constructor is given the members above it. The lambdas
// read ownFieldFocused and bindings at each call, so a test may set them after construction.
struct Harness {
    TestClock clock;
    FakeAgentPromptQueries agent;
    bool ownFieldFocused = false;
    QList<HotkeyBinding> bindings;
    HotkeyStateMachine machine{clock, agent, [this] { return ownFieldFocused; }, [this] { return bindings; }};

    // Can be called several times on one harness; the machine and the clock carry on from where
    // the last call left them.
    void run(const char *name, const QList<Step> &steps)
    {
        for (int i = 0; i < steps.size(); ++i) {
            // Time moves before the event is handled, so after is the gap between the previous
            // event and this one.
            clock.advance(steps[i].after);
            const auto outcome = machine.handle(steps[i].event);
            EXPECT_EQ(outcome.swallow, steps[i].swallow) << name << ", step " << i;
            // Effects are compared as a whole list, so an extra or missing effect fails as much as
            // a wrong one.
            EXPECT_EQ(outcome.effects, steps[i].effects) << name << ", step " << i;
        }
    }
};

struct Case {
    const char *name;
    QList<HotkeyBinding> bindings;
    QList<Step> steps;
};

void runCases(const QList<Case> &cases)
{
    for (const Case &c : cases) {
        // A new harness for each case keeps an open session or a swallowed key from leaking into
        // the next.
        Harness h;
        h.bindings = c.bindings;
        h.run(c.name, c.steps);
    }
}

} // namespace

// A session runs from the first modifier pressed until none is held. A binding without a key fires
// at that last release if its set equals the modifiers seen during the session and no key went
// down meanwhile.
TEST(HotkeyStateMachineTest, ModifierSessions)
{
    const HotkeySet rC{H::rightCommand}, lC{H::leftControl}, lCO{H::leftControl, H::leftOption};
    // Example for the union: Control, then Control and Option, then Control again, then nothing.
    // The session has seen both, so the chord on both fires although Control alone was held last.
    // If Shift joins in between, the set has three members and the binding on two no longer
    // matches.
    runCases({
        {"fires once on full release", {{{rC, {}}, dictation}}, {{mods(rC)}, {mods({}), false, {fire(dictation)}}}},
        {"a key in between breaks the session",
         {{{rC, {}}, dictation}},
         {{mods(rC)}, {down(kA, rC)}, {up(kA, rC)}, {mods({})}}},
        {"the next session starts clean",
         {{{rC, {}}, dictation}},
         {{mods(rC)}, {down(kA, rC)}, {mods({})}, {mods(rC)}, {mods({}), false, {fire(dictation)}}}},
        {"the session set is the union of every held modifier",
         {{{lCO, {}}, command}},
         {{mods(lC)}, {mods(lCO)}, {mods(lC)}, {mods({}), false, {fire(command)}}}},
        {"an extra modifier makes another chord",
         {{{lCO, {}}, command}},
         {{mods(lC)}, {mods(lCO)}, {mods({H::leftControl, H::leftOption, H::leftShift})}, {mods({})}}},
        {"sides are different keys", {{{rC, {}}, dictation}}, {{mods({H::leftCommand})}, {mods({})}}},
        {"a keyed binding does not fire on release", {{{rC, 49}, dictation}}, {{mods(rC)}, {mods({})}}},
        {"only the first matching binding fires",
         {{{rC, {}}, undo}, {{rC, {}}, dictation}},
         {{mods(rC)}, {mods({}), false, {fire(undo)}}}},
        {"a key-up alone does not break",
         {{{rC, {}}, dictation}},
         {{mods(rC)}, {up(kA, rC)}, {mods({}), false, {fire(dictation)}}}},
    });
}

// A chord with a key fires on the key-down and needs exactly its own modifiers, side included.
// None of its cases expects an effect from a repeat.
TEST(HotkeyStateMachineTest, KeyedChords)
{
    const HotkeySet lCmd{H::leftCommand}, rCmd{H::rightCommand};
    // The machine remembers one swallowed key. When K and then F fire while both are down, F takes
    // the place of K, so the release of K passes and that of F is swallowed. In the first case the
    // bare Command binding stays silent at the end, because the K press broke its session.
    runCases({
        {"fires on key-down and swallows its repeats and key-up; the modifier release fires nothing",
         {{{lCmd, {}}, dictation}, {{lCmd, kKeyK}, undo}},
         {{mods(lCmd)},
          {down(kKeyK, lCmd), true, {fire(undo)}},
          {repeat(kKeyK, lCmd), true},
          {repeat(kKeyK, lCmd), true},
          {up(kKeyK, lCmd), true},
          {down(kKeyK, lCmd), true, {fire(undo)}},
          {up(kKeyK, lCmd), true},
          {mods({})}}},
        {"the other side's modifier passes",
         {{{lCmd, kKeyK}, undo}},
         {{mods(rCmd)}, {down(kKeyK, rCmd)}, {up(kKeyK, rCmd)}}},
        {"extra modifiers pass",
         {{{lCmd, kKeyK}, undo}},
         {{down(kKeyK, {H::leftCommand, H::leftShift})}, {up(kKeyK, {H::leftCommand, H::leftShift})}}},
        {"the key alone passes", {{{lCmd, kKeyK}, undo}}, {{down(kKeyK)}, {up(kKeyK)}}},
        {"a repeat never fires a chord", {{{lCmd, kKeyK}, undo}}, {{repeat(kKeyK, lCmd)}, {up(kKeyK, lCmd)}}},
        {"only the second of two swallowed keys keeps its key-up swallowed",
         {{{lCmd, kKeyK}, undo}, {{lCmd, kF}, switchNext}},
         {{down(kKeyK, lCmd), true, {fire(undo)}},
          {down(kF, lCmd), true, {fire(switchNext)}},
          {up(kKeyK, lCmd)},
          {up(kF, lCmd), true}}},
        {"a modifier-only chord with a key of the same set",
         {{{rCmd, kKeyK}, switchNext}, {{rCmd, {}}, dictation}},
         {{mods(rCmd)}, {mods({}), false, {fire(dictation)}}}},
        {"fn chords never match what a PC keyboard reports", {{{{H::fn}, kKeyK}, undo}}, {{down(kKeyK)}, {up(kKeyK)}}},
        {"a press that reached the focused window or another program's grab fires nothing",
         {{{lCmd, kKeyK}, undo}},
         {{elsewhere(down(kKeyK, lCmd))}, {up(kKeyK, lCmd)}, {down(kKeyK, lCmd), true, {fire(undo)}}}},
    });
}

// Escape is swallowed only while a prompt waits, but it is reported in each case except with an
// own text field focused, which wins even over a pending approval.
TEST(HotkeyStateMachineTest, Escape)
{
    struct Case {
        const char *name;
        bool ownFieldFocused, approval, answer, input;
        bool swallow;
        QList<Effect> effects;
    };
    const Case cases[] = {
        {"own text field focused", true, true, false, false, false, {}},
        {"nothing pending", false, false, false, false, false, {escape()}},
        {"approval pending", false, true, false, false, true, {escape()}},
        {"question pending", false, false, true, false, true, {escape()}},
        {"input request pending", false, false, false, true, true, {escape()}},
    };
    for (const auto &c : cases) {
        Harness h;
        h.ownFieldFocused = c.ownFieldFocused;
        h.agent.awaitingApproval = c.approval;
        h.agent.awaitingAnswer = c.answer;
        h.agent.awaitingInput = c.input;
        // A repeated Escape is treated just like a first press. The key-up passes in each case,
        // also after a swallowed press.
        h.run(c.name,
              {{down(kKeyEscape), c.swallow, c.effects}, {repeat(kKeyEscape), c.swallow, c.effects}, {up(kKeyEscape)}});
    }
}

TEST(HotkeyStateMachineTest, ReturnAnswersAnActionablePromptOnlyAfterAQuietPeriod)
{
    struct Case {
        const char *name;
        bool actionable;
        bool ownFieldFocused;
        quint16 key;
        HotkeySet mods;
        // The gap between the typed letter and the Return press; it becomes the after of that
        // step.
        std::chrono::milliseconds sinceTyping;
        // True means swallowed and sent to the prompt. False means the key passes and a finished
        // result is dismissed instead.
        bool routed;
        // No grab of ours held it back: the focused window, or a program that holds the keyboard, has it.
        bool reachedElsewhere = false;
    };
    // The limit itself does not count as quiet: 1500 ms after the letter the Return still passes,
    // and 1501 ms after it is routed.
    const Case cases[] = {
        {"2 s after typing", true, false, kKeyReturn, {}, 2000ms, true},
        {"reached the focused window", true, false, kKeyReturn, {}, 2000ms, false, true},
        {"keypad Enter", true, false, kKeyEnter, {}, 2000ms, true},
        {"just over 1.5 s", true, false, kKeyReturn, {}, 1501ms, true},
        {"exactly 1.5 s", true, false, kKeyReturn, {}, 1500ms, false},
        {"1 s after typing", true, false, kKeyReturn, {}, 1000ms, false},
        {"no actionable task", false, false, kKeyReturn, {}, 2000ms, false},
        {"own text field focused", true, true, kKeyReturn, {}, 2000ms, false},
        {"Control held", true, false, kKeyReturn, {H::rightControl}, 2000ms, false},
        {"Option held", true, false, kKeyReturn, {H::leftOption}, 2000ms, false},
        {"Command held", true, false, kKeyReturn, {H::leftCommand}, 2000ms, false},
    };
    for (const auto &c : cases) {
        Harness h;
        h.agent.awaitingApproval = true;
        h.agent.keyboardActionable = c.actionable;
        h.ownFieldFocused = c.ownFieldFocused;
        // The letter sets the typing time from which the gap below is measured.
        h.run(c.name, {{down(kA)}, {up(kA)}});
        // Marks the press and its repeat alike, since a key that went to another window repeats
        // there too.
        const auto where = [&](GlobalKeyEvent e) { return c.reachedElsewhere ? elsewhere(e) : e; };
        const GlobalKeyEvent press = where(down(c.key, c.mods));
        if (c.routed) {
            // One answer for each press: the repeat is swallowed without a second returnKey, and
            // so is the key-up.
            h.run(c.name, {{press, true, {returnKey(false)}, c.sinceTyping},
                           {repeat(c.key, c.mods), true},
                           {up(c.key, c.mods), true}});
        } else {
            // Dismissing happens once for each press and not for a repeat. The last press follows
            // with no time added, so the 1500 ms case is still within its quiet period and passes
            // again.
            h.run(c.name, {{press, false, {dismiss()}, c.sinceTyping},
                           {where(repeat(c.key, c.mods))},
                           {up(c.key, c.mods)},
                           {press, false, {dismiss()}}});
        }
    }
}

TEST(HotkeyStateMachineTest, ReturnPassesShiftAndNeedsNoEarlierTyping)
{
    Harness h;
    h.agent.awaitingInput = true;
    h.agent.keyboardActionable = true;
    // With no typing recorded the keyboard counts as quiet, so the first Return after a start can
    // answer a prompt.
    EXPECT_TRUE(h.machine.returnKeyIdle(HotkeyStateMachine::kAllTyping));
    // Shift is already up when Return is released. The release is swallowed all the same, so it is
    // matched by the key and not by the modifiers.
    h.run("shift", {{down(kKeyReturn, {H::rightShift}), true, {returnKey(true)}}, {up(kKeyReturn), true}});
    // A pending question alone is not keyboard-actionable.
    Harness q;
    q.agent.awaitingAnswer = true;
    q.run("question", {{down(kKeyReturn), false, {dismiss()}}});
}

// While a dictation's review card waits, its keys are held for it in the dictation's target window until the card has
// the focus: Return (not Shift+Return, the card's line break) and Escape held back there are swallowed and routed, by
// the rules of an agent's prompt; with one of our own text fields focused (the card's editor) they pass to it, and a
// Return the focused window got is left to it. In another program a Return is that program's, also while an agent's
// prompt holds Return everywhere (the prompt gets it, not the card), and an Escape reaches it and still ends the
// review. Only typing while the card waits holds its Return back for the typing's quiet time.
TEST(HotkeyStateMachineTest, AWaitingReviewCardTakesItsKeysOnlyInTheTarget)
{
    // Both differ from 0, which stands for no window in heldOn and in setReviewWaiting.
    constexpr quint64 kTarget = 0x4242, kOther = 0x5151;
    const Effect confirm{EffectKind::reviewReturn};
    struct Case {
        const char *name;
        bool ownFieldFocused;
        quint16 key;
        HotkeySet mods;
        // For a letter typed before the card waits, this gap is split in two halves around the
        // start of the review.
        std::chrono::milliseconds sinceTyping;
        // The window whose grab of ours held the press back; 0 when none did and the focused window has it.
        quint64 heldOn;
        bool swallow;
        QList<Effect> effects;
        // An agent's approval waits and holds Return wherever the focus is.
        bool agentPrompt = false;
        // The letter was typed before the card began to wait (the Return still within the typing's quiet time).
        bool typedBeforeReview = false;
    };
    // Three things decide a Return. Held on the target it confirms the card, even with an agent's
    // prompt pending; held on another window it goes to that prompt; not held at all it passes and
    // dismisses. Typing 1000 ms earlier stops the confirmation if it happened while the card
    // waited, but not if it came before.
    const Case cases[] = {
        {"Return", false, kKeyReturn, {}, 2000ms, kTarget, true, {confirm}},
        {"keypad Enter", false, kKeyEnter, {}, 2000ms, kTarget, true, {confirm}},
        {"Escape", false, kKeyEscape, {}, 0ms, kTarget, true, {escape()}},
        {"Shift+Return", false, kKeyReturn, {H::leftShift}, 2000ms, kTarget, false, {dismiss()}},
        {"Control+Return", false, kKeyReturn, {H::leftControl}, 2000ms, 0, false, {dismiss()}},
        {"Return while typing elsewhere", false, kKeyReturn, {}, 1000ms, kTarget, false, {dismiss()}},
        {"Return in the card's own editor", true, kKeyReturn, {}, 2000ms, 0, false, {dismiss()}},
        {"Escape in the card's own editor", true, kKeyEscape, {}, 0ms, 0, false, {}},
        {"Return the focused window already got", false, kKeyReturn, {}, 2000ms, 0, false, {dismiss()}},
        {"Return in another program", false, kKeyReturn, {}, 2000ms, 0, false, {dismiss()}},
        {"Escape in another program", false, kKeyEscape, {}, 0ms, 0, false, {escape()}},
        {"Return in another program with an agent's prompt",
         false,
         kKeyReturn,
         {},
         2000ms,
         kOther,
         true,
         {returnKey(false)},
         true},
        {"Return in the target with an agent's prompt", false, kKeyReturn, {}, 2000ms, kTarget, true, {confirm}, true},
        {"Return soon after typing before the card",
         false,
         kKeyReturn,
         {},
         1000ms,
         kTarget,
         true,
         {confirm},
         false,
         true},
        {"Control+Return soon after typing before the card",
         false,
         kKeyReturn,
         {H::leftControl},
         1000ms,
         0,
         false,
         {dismiss()},
         false,
         true},
        {"Return in the card's own editor soon after typing before it",
         true,
         kKeyReturn,
         {},
         1000ms,
         0,
         false,
         {dismiss()},
         false,
         true},
    };
    for (const auto &c : cases) {
        Harness h;
        h.ownFieldFocused = c.ownFieldFocused;
        if (c.agentPrompt) {
            h.agent.awaitingApproval = true;
            h.agent.keyboardActionable = true;
        }
        if (c.typedBeforeReview) {
            // The letter, then the stop chord half the time later, then the Return at the card.
            h.run(c.name, {{down(kA)}, {up(kA)}});
            // With 1000 ms the card starts to wait 500 ms after the letter and the Return follows
            // 500 ms later. That is inside the 1.5 s quiet time, yet it confirms.
            h.clock.advance(c.sinceTyping / 2);
        }
        h.machine.setReviewWaiting(true, kTarget);
        GlobalKeyEvent press = down(c.key, c.mods);
        press.heldOn = c.heldOn;
        // The two fields have to agree: a press that no grab held back is one the focused window
        // already has.
        press.reachedFocusedWindow = c.heldOn == 0;
        // In the other branch the letter comes after setReviewWaiting, so it counts as typing
        // during the review.
        if (c.typedBeforeReview)
            h.run(c.name, {{press, c.swallow, c.effects, c.sinceTyping / 2}});
        else
            h.run(c.name, {{down(kA)}, {up(kA)}, {press, c.swallow, c.effects, c.sinceTyping}});
        // Once the review is over the key is the focused window's again.
        Harness after;
        // Starts and ends a review before the press is played again. The press still names the
        // target in heldOn, so this shows that the end of the review decides and not the window.
        after.machine.setReviewWaiting(true, kTarget);
        after.machine.setReviewWaiting(false, 0);
        // The table uses Return, keypad Enter and Escape, so whatever is not Escape behaves as a
        // Return here.
        const bool isReturn = c.key != kKeyEscape;
        after.run(c.name, {{press, false, {isReturn ? dismiss() : escape()}}});
    }
    // Without a known target window nothing is held for the card: a key held back elsewhere is not its own.
    Harness unknown;
    // A target of 0 must not make the card claim keys: the Return held on another window passes
    // and dismisses.
    unknown.machine.setReviewWaiting(true, 0);
    GlobalKeyEvent press = down(kKeyReturn);
    press.heldOn = kOther;
    unknown.run("no target window", {{press, false, {dismiss()}, 2000ms}});
}

// The typing time drives the quiet period for Return, so it has to move for keys that edit text
// and for nothing else.
TEST(HotkeyStateMachineTest, TypingTimestamp)
{
    struct Case {
        const char *name;
        GlobalKeyEvent event;
        bool counts;
    };
    // Shift and Option still produce characters and count, while Command or Control turns the key
    // into a command and does not. The two delete keys edit text and count without a modifier.
    const Case cases[] = {
        {"letter", down(kA), true},
        {"shifted letter", down(kA, {H::leftShift}), true},
        {"Option letter", down(kA, {H::rightOption}), true},
        {"Delete", down(kDelete), true},
        {"forward Delete", down(117), true},
        {"Command letter", down(kA, {H::leftCommand}), false},
        {"Control letter", down(kA, {H::rightControl}), false},
        {"Control Delete", down(kDelete, {H::leftControl}), false},
        {"repeat", repeat(kA), false},
        {"Return", down(kKeyReturn), false},
        {"Enter", down(kKeyEnter), false},
        {"Tab", down(kTab), false},
        {"Escape", down(kKeyEscape), false},
        {"arrow", down(kLeft), false},
        {"F1", down(kF1), false},
        {"F19", down(80), false},
        {"key without a Mac counterpart", down(GlobalKeyEvent::noMacKey), false},
        {"modifier change", mods({H::leftShift}), false},
        {"bound chord", down(kKeyK, {H::leftShift}), false},
    };
    for (const auto &c : cases) {
        Harness h;
        // Shift+K would count as a shifted letter if it were not bound; as a chord it leaves the
        // typing time alone.
        h.bindings = {{{{H::leftShift}, kKeyK}, undo}};
        // Moves off the clock's start, so that the recorded 5 s can only be the time of the event.
        h.clock.advance(5s);
        h.machine.handle(c.event);
        EXPECT_EQ(h.machine.lastTypingAt().has_value(), c.counts) << c.name;
        if (c.counts) {
            EXPECT_EQ(*h.machine.lastTypingAt(), 5s) << c.name;
        }
    }
}

// While a capture runs, each event is swallowed, and the last step of a case ends the capture with
// a chord or with none.
TEST(HotkeyStateMachineTest, Capture)
{
    const HotkeySet lCmd{H::leftCommand}, both{H::leftCommand, H::leftShift};
    struct Capture {
        const char *name;
        QList<Step> steps;
    };
    // In the first case Shift is released before K goes down, yet the chord holds Command and
    // Shift, because a capture collects each modifier pressed since it began. A key without
    // modifiers is swallowed and ignored, but its repeat completes the chord once a modifier is
    // held.
    const QList<Capture> cases = {
        {"the union of every modifier pressed, then the key",
         {{mods(lCmd), true},
          {mods(both), true},
          {mods(lCmd), true},
          {down(kKeyK, lCmd), true, {captured(KeyChord{both, kKeyK})}}}},
        {"a modifier-only chord on full release",
         {{mods({H::rightOption}), true}, {mods({}), true, {captured(KeyChord{{H::rightOption}, {}})}}}},
        {"a key without modifiers is ignored",
         {{down(kKeyK), true},
          {up(kKeyK), true},
          {repeat(kKeyK), true},
          {mods({H::rightShift}), true},
          {repeat(kKeyK, {H::rightShift}), true, {captured(KeyChord{{H::rightShift}, kKeyK})}}}},
        {"Escape cancels whatever is held",
         {{mods(lCmd), true}, {down(kKeyEscape, lCmd), true, {captured(std::nullopt)}}}},
        {"bindings do not fire and Return is not routed",
         {{mods({H::rightCommand}), true},
          {down(kKeyReturn, {H::rightCommand}), true, {captured(KeyChord{{H::rightCommand}, kKeyReturn})}}}},
    };
    for (const auto &c : cases) {
        Harness h;
        // These bindings and the pending approval would react to the steps in normal use; in a
        // capture they must stay silent.
        h.bindings = {{{{H::rightCommand}, {}}, dictation}, {{lCmd, kKeyK}, undo}};
        h.agent.awaitingApproval = h.agent.keyboardActionable = true;
        // Opens a session just before the capture. The chords expected above lack this right
        // Command unless the steps press it again, so the capture must start with an empty set.
        h.machine.handle(mods({H::rightCommand}));
        h.machine.beginCapture();
        EXPECT_TRUE(h.machine.capturing());
        h.run(c.name, c.steps);
        EXPECT_FALSE(h.machine.capturing()) << c.name;
        // Letters pressed during a capture are not typing and must not delay a later Return.
        EXPECT_FALSE(h.machine.lastTypingAt()) << c.name;
    }
}

// Without the capture in between, the final release would fire the dictation binding. The modifier
// was pressed before the capture and released after it, and the session it opened must not
// survive.
TEST(HotkeyStateMachineTest, CaptureClearsTheOpenSession)
{
    Harness h;
    h.bindings = {{{{H::rightCommand}, {}}, dictation}};
    h.run("before", {{mods({H::rightCommand})}});
    h.machine.beginCapture();
    h.machine.endCapture();
    h.run("after", {{mods({})}});
}
