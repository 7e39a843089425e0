/*
 * Checks how HotkeyMonitor turns keyboard events into callbacks and key grabs, with the keyboard
 * source, the agent and the clock replaced by fakes. A test binds chords in the settings, installs
 * the monitor and plays events into the fake source, whose return value says whether the key was
 * swallowed. Hotkey actions are deferred to the event loop, so the answer to a key is checked
 * first and the recorded calls are read afterwards through takeCalls. Other tests follow the
 * source's grab list as bindings, prompts and a waiting review card change, or follow a chord
 * capture to its result.
 */
#include "FakeAgentPromptQueries.h"
#include "FakeGlobalKeyboardSource.h"
#include "FakeKeyboardMapping.h"
#include "InputPrinters.h"
#include "LogCapture.h"
#include "TestClock.h"
#include "TestUtil.h"

#include "input/HotkeyMonitor.h"
#include "input/HotkeySlot.h"
#include "support/Settings.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using H = Hotkey;

namespace {

// These are the same numbers that a stored chord writes after "key": kK matches "key40" and kZ
// matches "key6" in the bindings below.
constexpr quint16 kK = 40, kZ = 6, kReturn = 36, kEnter = 76, kEscape = 53;

// Members are built in the order they are declared, so what the monitor's constructor is given has
// to stand above the monitor. The callbacks capture this, so a fixture must stay where it was
// built.
struct Fixture {
    QTemporaryDir dir;
    Settings settings{dir.filePath("settings.json")};
    TestClock clock;
    FakeGlobalKeyboardSource source;
    FakeKeyboardMapping keys;
    FakeAgentPromptQueries agent;
    // Read through the lambda each time the monitor asks, so a test may change it after
    // construction.
    bool ownFieldFocused = false;
    // Held by pointer so that a test can destroy the monitor early and still inspect the fakes
    // that outlive it.
    std::unique_ptr<HotkeyMonitor> monitor =
        std::make_unique<HotkeyMonitor>(settings, clock, source, keys, agent, [this] { return ownFieldFocused; });
    QStringList calls;

    // Only wires the callbacks. Binding chords and calling install() are left to each test,
    // because several of them check what happens before or between those steps.
    Fixture()
    {
        monitor->onToggle = [this](DictationMode m) { calls << "toggle " + toString(m); };
        monitor->onSwitch = [this](SwitchDirection d) {
            calls << (d == SwitchDirection::next ? "switch next" : "switch prev");
        };
        monitor->onUndo = [this] { calls << "undo"; };
        monitor->onEscape = [this] { calls << "escape"; };
        monitor->onReturn = [this](bool shift) { calls << (shift ? "return shift" : "return"); };
        monitor->onReviewReturn = [this] { calls << "review return"; };
    }
    // Works before and after install(): the monitor follows the setting, and the grab test relies
    // on a change taking effect without a second install().
    void bind(HotkeySlot slot, const QString &text) { settings.setValue(HotkeySlots::settingsKey(slot), text); }
    // The calls made once the event loop has run.
    QStringList takeCalls()
    {
        drainEvents();
        // The list is handed over and left empty, so the next takeCalls reports only what ran
        // since this one.
        return std::exchange(calls, {});
    }
};

} // namespace

// Each case gets a fresh fixture with the same bindings and the same pending approval, so the
// cases differ in the press alone.
TEST(HotkeyMonitorTest, CallbacksRunAfterTheSourceHasItsAnswer)
{
    struct Case {
        const char *name;
        std::function<bool(FakeGlobalKeyboardSource &)> press;
        // The answer the source gets for the key at once; true keeps the key from the focused
        // program.
        bool swallowed;
        QStringList calls;
        // How often the agent was told to dismiss, counted after the event loop has run. A Return
        // that is not routed to the prompt passes through and still counts one.
        int dismissals;
    };
    const Case cases[] = {
        {"dictation chord",
         [](auto &s) {
             // A chord without a key fires when the last modifier is released, so the answer under
             // test is the one to the second call. It is false: a modifier release is passed on
             // even when it fires.
             s.modifiers({H::rightCommand});
             return s.modifiers({});
         },
         false,
         {"toggle dictation"},
         0},
        {"command chord", [](auto &s) { return s.keyDown(kK, {H::rightOption}); }, true, {"toggle command"}, 0},
        {"switch chord",
         [](auto &s) {
             // The binding names Shift before Control and the press lists them the other way
             // round; they match because held modifiers are compared as a set.
             return s.keyDown(kK, {H::leftControl, H::leftShift});
         },
         true,
         {"switch next"},
         0},
        {"undo chord", [](auto &s) { return s.keyDown(kZ, {H::leftCommand}); }, true, {"undo"}, 0},
        {"Escape with an approval pending", [](auto &s) { return s.keyDown(kEscape); }, true, {"escape"}, 0},
        {"Shift+Return on an actionable prompt",
         [](auto &s) { return s.keyDown(kReturn, {H::leftShift}); },
         true,
         {"return shift"},
         0},
        {"Return with Control held", [](auto &s) { return s.keyDown(kEnter, {H::leftControl}); }, false, {}, 1},
    };
    for (const auto &c : cases) {
        Fixture f;
        f.bind(HotkeySlot::dictation, "rightCommand");
        f.bind(HotkeySlot::command, "rightOption+key40");
        f.bind(HotkeySlot::switchNext, "leftShift+leftControl+key40");
        f.bind(HotkeySlot::undo, "leftCommand+key6");
        // Both flags are needed: a pending approval makes Escape swallowed, and keyboardActionable
        // is what lets Return answer the prompt.
        f.agent.awaitingApproval = f.agent.keyboardActionable = true;
        f.monitor->install();
        // This check and the two after it must come before takeCalls, which runs the event loop
        // and with it the deferred work.
        EXPECT_EQ(c.press(f.source), c.swallowed) << c.name;
        EXPECT_TRUE(f.calls.isEmpty()) << c.name << ": nothing runs inside the source's callback";
        EXPECT_EQ(f.agent.dismissCount, 0) << c.name;
        EXPECT_EQ(f.takeCalls(), c.calls) << c.name;
        EXPECT_EQ(f.agent.dismissCount, c.dismissals) << c.name;
        EXPECT_EQ(f.clock.pendingCount(), 0) << c.name << ": the monitor is event driven";
    }
}

TEST(HotkeyMonitorTest, ScheduledWorkIsDroppedWithTheMonitorOrWithoutACallback)
{
    Fixture f;
    f.bind(HotkeySlot::undo, "leftCommand+key6");
    f.monitor->install();
    // The callback is removed after install(). The chord is still swallowed, since that answer
    // depends on the binding, and the deferred step finds no callback to run.
    f.monitor->onUndo = nullptr;
    EXPECT_TRUE(f.source.keyDown(kZ, {H::leftCommand}));
    EXPECT_TRUE(f.takeCalls().isEmpty());

    f.monitor->onEscape = [&] { f.calls << "escape"; };
    // Nothing is pending, so this Escape only schedules the callback. The monitor is destroyed
    // before the event loop runs, and the queued call must then not reach it.
    f.source.keyDown(kEscape);
    f.monitor.reset();
    EXPECT_TRUE(f.takeCalls().isEmpty());
    EXPECT_FALSE(f.source.running()) << "destroying the monitor stops the source";
}

TEST(HotkeyMonitorTest, GrabsFollowBindingsAndPendingPrompts)
{
    Fixture f;
    f.bind(HotkeySlot::dictation, "rightCommand");
    f.bind(HotkeySlot::undo, "leftCommand+key6");
    f.bind(HotkeySlot::command, "fn+key40");
    // Bindings alone take nothing; grabs begin with install().
    EXPECT_TRUE(f.source.grabs.isEmpty());
    f.monitor->install();
    EXPECT_TRUE(f.monitor->installed());
    // The last value is false for a bound chord and true for the Escape and Return grabs taken for
    // a prompt.
    const KeyGrab undo{{H::leftCommand}, kZ, false};
    EXPECT_EQ(f.source.grabs, QList<KeyGrab>{undo}) << "modifier-only and fn chords take no grab";

    // Bound while the monitor is installed. The grab list is checked without running the event
    // loop, so the update has to happen inside the settings change.
    f.bind(HotkeySlot::switchNext, "rightShift+key40");
    const KeyGrab next{{H::rightShift}, kK, false};
    // The lists are compared in order: the switch chord stands before undo although undo was bound
    // first.
    EXPECT_EQ(f.source.grabs, (QList<KeyGrab>{next, undo}));

    // Escape is grabbed with each combination of Shift, Control, Option and Command, one grab each; Return and Enter
    // alone and with Shift.
    QList<KeyGrab> escapes;
    // Four modifiers that are each held or not give 2 x 2 x 2 x 2 = 16 sets. The order matters for
    // the comparison: Shift changes fastest, then Control, then Option, then Command.
    for (const HotkeySet &mods : {HotkeySet{},
                                  {H::leftShift},
                                  {H::leftControl},
                                  {H::leftShift, H::leftControl},
                                  {H::leftOption},
                                  {H::leftShift, H::leftOption},
                                  {H::leftControl, H::leftOption},
                                  {H::leftShift, H::leftControl, H::leftOption},
                                  {H::leftCommand},
                                  {H::leftShift, H::leftCommand},
                                  {H::leftControl, H::leftCommand},
                                  {H::leftShift, H::leftControl, H::leftCommand},
                                  {H::leftOption, H::leftCommand},
                                  {H::leftShift, H::leftOption, H::leftCommand},
                                  {H::leftControl, H::leftOption, H::leftCommand},
                                  {H::leftShift, H::leftControl, H::leftOption, H::leftCommand}})
        escapes.append({mods, kEscape, true});
    const QList<KeyGrab> returns{
        {{}, kReturn, true}, {{H::leftShift}, kReturn, true}, {{}, kEnter, true}, {{H::leftShift}, kEnter, true}};
    // The first argument of setPending stands for a waiting approval and the second for a waiting
    // question. Each call changes the grabs at once, so no events are drained in between.
    f.agent.setPending(false, true, false, false);
    EXPECT_EQ(f.source.grabs, (QList<KeyGrab>{next, undo} + escapes)) << "a question takes Escape only";
    f.agent.setPending(true, false, false, false);
    EXPECT_EQ(f.source.grabs, (QList<KeyGrab>{next, undo} + escapes + returns));
    // With no prompt left, Escape and Return go back to the other programs and their grabs
    // disappear from the list.
    f.agent.setPending(false, false, false, false);
    f.settings.setValue("hotkey.chord.undo", "");
    EXPECT_EQ(f.source.grabs, QList<KeyGrab>{next});

    // The new binding works at once, without reinstalling.
    EXPECT_TRUE(f.source.keyDown(kK, {H::rightShift}));
    // Undo has lost its grab and its binding, so the press passes and adds nothing to the calls
    // read next.
    EXPECT_FALSE(f.source.keyDown(kZ, {H::leftCommand}));
    EXPECT_EQ(f.takeCalls(), QStringList{"switch next"});
}

// A waiting review card's Return and Escape are held on the dictation's target window alone, where they land before
// the card has the focus; an agent's prompt that answers to the same key holds it wherever the focus is. The Return
// held there confirms the card; in the window the user moved to it stays that window's, and its Escape ends the review.
TEST(HotkeyMonitorTest, AReviewCardsKeysAreHeldOnTheTargetWindow)
{
    // Two different window ids, neither of them 0, because a grab with window 0 is the one that
    // holds wherever the focus is.
    constexpr quint64 kTarget = 0x4242, kElsewhere = 0x5151;
    Fixture f;
    f.monitor->install();
    // Looks only at grabs without modifiers, so the many Escape combinations shrink to one entry.
    // A list with a single window therefore also proves that the key is not grabbed twice.
    const auto windowsOf = [&](quint16 key) {
        QList<quint64> windows;
        for (const KeyGrab &grab : std::as_const(f.source.grabs))
            if (grab.key == key && grab.mods.isEmpty())
                windows.append(grab.window);
        return windows;
    };
    f.monitor->setReviewWaiting(true, kTarget);
    EXPECT_EQ(windowsOf(kReturn), QList<quint64>{kTarget});
    EXPECT_EQ(windowsOf(kEnter), QList<quint64>{kTarget});
    EXPECT_EQ(windowsOf(kEscape), QList<quint64>{kTarget});
    f.agent.setPending(false, true, false, false);
    EXPECT_EQ(windowsOf(kEscape), QList<quint64>{0}) << "a question takes Escape everywhere";
    // A question does not answer to Return, so the card's own grab on the target window stays as
    // it was.
    EXPECT_EQ(windowsOf(kReturn), QList<quint64>{kTarget});
    f.agent.setPending(true, false, false, false);
    EXPECT_EQ(windowsOf(kReturn), QList<quint64>{0}) << "an approval takes Return everywhere";
    // Back to the card alone, so that the presses below are decided by the window and not by a
    // prompt.
    f.agent.setPending(false, false, false, false);

    // The grabs are on kTarget, so with the focus here neither key is held back. The Return leaves
    // no call, while the Escape passes and is still reported.
    f.source.focusWindow = kElsewhere;
    EXPECT_FALSE(f.source.keyDown(kReturn));
    EXPECT_FALSE(f.source.keyDown(kEscape));
    EXPECT_EQ(f.takeCalls(), QStringList{"escape"});
    f.source.focusWindow = kTarget;
    EXPECT_TRUE(f.source.keyDown(kReturn));
    // The release is swallowed like its press; otherwise the window would see a key-up without a
    // key-down.
    EXPECT_TRUE(f.source.keyUp(kReturn));
    EXPECT_EQ(f.takeCalls(), QStringList{"review return"});

    // The window passed along with false has no effect: the card's grabs are dropped.
    f.monitor->setReviewWaiting(false, kTarget);
    EXPECT_TRUE(windowsOf(kReturn).isEmpty());
    EXPECT_TRUE(windowsOf(kEscape).isEmpty());
    f.monitor->setReviewWaiting(true, std::nullopt);
    EXPECT_TRUE(windowsOf(kReturn).isEmpty()) << "no target window, nothing held for the card";
}

TEST(HotkeyMonitorTest, InstalledReflectsTheSourceAndRefusedGrabs)
{
    Fixture f;
    // A source that cannot start leaves the monitor not installed, and a later install() may try
    // again.
    f.source.startSucceeds = false;
    f.monitor->install();
    EXPECT_FALSE(f.monitor->installed());

    f.source.startSucceeds = true;
    f.monitor->install();
    f.monitor->install();
    EXPECT_TRUE(f.monitor->installed());
    // The failed start counts as one and the first successful install() as the second; the third
    // install() finds the source running and adds nothing.
    EXPECT_EQ(f.source.startCount, 2) << "a running monitor does not start a second source";

    LogCapture log;
    // The refusals apply to grabs taken from now on: the undo chord on kZ and the bare Escape.
    f.source.refusedGrabs = {{{H::leftCommand}, kZ, false}, {{}, kEscape, true}};
    f.bind(HotkeySlot::undo, "leftCommand+key6");
    // The source is still running here; one refused chord is enough for installed() to answer
    // false.
    EXPECT_FALSE(f.monitor->installed());
    EXPECT_TRUE(log.text().contains("[Hotkey] 无法注册快捷键 左 Super+Z")) << log.text().toStdString();
    // Key 7 is not on the refusal list, so the rebound chord gets its grab and installed() turns
    // true again.
    f.bind(HotkeySlot::undo, "leftCommand+key7");
    EXPECT_TRUE(f.monitor->installed());
    f.agent.setPending(false, true, false, false);
    EXPECT_TRUE(f.monitor->installed()) << "a clash on Escape leaves the chords working";
    EXPECT_TRUE(log.text().contains("[Hotkey] 无法注册快捷键 Esc"));

    f.monitor->uninstall();
    EXPECT_FALSE(f.monitor->installed());
    EXPECT_FALSE(f.source.running());
}

// Follows one chord through granted, refused, granted and refused again, for each event that makes
// the grabs be taken anew.
TEST(HotkeyMonitorTest, AChordWhoseGrabIsRefusedStaysInactiveUntilALaterGrabSucceeds)
{
    struct Case {
        const char *name;
        // Makes the monitor or the source take the grabs again.
        std::function<void(Fixture &)> retry;
    };
    // The first case flips the approval on each call, so every retry is a real change: on, off,
    // on, off over the four calls below. The second leaves the prompts alone and has the source
    // take its grabs again.
    const Case cases[] = {
        {"a prompt comes or goes",
         [](Fixture &f) { f.agent.setPending(!f.agent.hasTaskAwaitingApproval(), false, false, false); }},
        {"the keyboard mapping changes", [](Fixture &f) { f.source.retakeGrabs(); }},
    };
    const KeyGrab undo{{H::leftCommand}, kZ, false};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.bind(HotkeySlot::undo, "leftCommand+key6");
        f.bind(HotkeySlot::command, "rightOption+key40");
        f.monitor->install();
        // Stops the case here if the first grab failed, since the rest needs a grab that is lost
        // later.
        ASSERT_TRUE(f.monitor->installed());

        LogCapture log;
        // Changing the list does not take away a grab already held; the refusal shows at the next
        // retry.
        f.source.refusedGrabs = {undo};
        c.retry(f);
        // The second retry meets the same refusal and must not add a second log line.
        c.retry(f);
        EXPECT_FALSE(f.monitor->installed());
        EXPECT_EQ(log.text().count("[Hotkey] 无法注册快捷键 左 Super+Z"), 1)
            << "logged once: " << log.text().toStdString();
        EXPECT_FALSE(f.source.keyDown(kZ, {H::leftCommand})) << "the other program has the key";
        f.source.keyUp(kZ, {H::leftCommand});
        EXPECT_TRUE(f.source.keyDown(kK, {H::rightOption})) << "the other chords still work";
        EXPECT_EQ(f.takeCalls(), QStringList{"toggle command"});

        // A grab that succeeds makes the chord active again without a new binding or install(). It
        // also ends the refusal for the log, which is why the count below goes from 1 to 2.
        f.source.refusedGrabs.clear();
        c.retry(f);
        EXPECT_TRUE(f.monitor->installed());
        EXPECT_TRUE(f.source.keyDown(kZ, {H::leftCommand}));
        EXPECT_EQ(f.takeCalls(), QStringList{"undo"});

        f.source.refusedGrabs = {undo};
        c.retry(f);
        EXPECT_EQ(log.text().count("[Hotkey] 无法注册快捷键 左 Super+Z"), 2) << "a new refusal is logged again";
    }
}

// The same press and release fires "toggle dictation" when nothing comes between them. Here
// uninstall() forgets the held modifier, so the release after the new install() belongs to no
// session.
TEST(HotkeyMonitorTest, UninstallEndsTheModifierSessionWithoutFiring)
{
    Fixture f;
    f.bind(HotkeySlot::dictation, "rightCommand");
    f.monitor->install();
    f.source.modifiers({H::rightCommand});
    f.monitor->uninstall();
    f.monitor->install();
    f.source.modifiers({});
    EXPECT_TRUE(f.takeCalls().isEmpty());
}

TEST(HotkeyMonitorTest, CaptureRecordsAChordAndTakesTheKeyboard)
{
    Fixture f;
    f.bind(HotkeySlot::dictation, "rightCommand");
    f.monitor->install();
    QList<std::optional<KeyChord>> results;
    f.monitor->beginCapture([&](std::optional<KeyChord> c) { results << c; });
    // The keyboard is taken inside beginCapture, before any event is processed.
    EXPECT_TRUE(f.source.keyboardCaptured);
    // During a capture even modifier changes are swallowed, unlike in normal use.
    EXPECT_TRUE(f.source.modifiers({H::rightCommand}));
    EXPECT_TRUE(f.source.modifiers({H::rightCommand, H::leftShift}));
    // The key completes the chord. The capture is over at once, but its handler waits for the
    // event loop.
    EXPECT_TRUE(f.source.keyDown(kK, {H::rightCommand, H::leftShift}));
    EXPECT_FALSE(f.monitor->capturing());
    EXPECT_TRUE(results.isEmpty()) << "the handler runs after the source's answer";
    EXPECT_TRUE(f.takeCalls().isEmpty()) << "no binding fires during a capture";
    EXPECT_EQ(results, (QList<std::optional<KeyChord>>{KeyChord{{H::rightCommand, H::leftShift}, kK}}));
    EXPECT_FALSE(f.source.keyboardCaptured);
    // Goes past the 8 s limit of a capture, so a timer left behind would show as a second result.
    f.clock.advance(10s);
    EXPECT_EQ(results.size(), 1) << "the time-out of a finished capture never fires";
    EXPECT_EQ(f.clock.pendingCount(), 0);

    // After the capture the bindings work again.
    f.source.modifiers({H::rightCommand});
    f.source.modifiers({});
    EXPECT_EQ(f.takeCalls(), QStringList{"toggle dictation"});
}

TEST(HotkeyMonitorTest, CaptureEndsWithNone)
{
    struct Case {
        const char *name;
        std::function<void(Fixture &)> end;
    };
    const Case cases[] = {
        {"Escape", [](Fixture &f) { f.source.keyDown(kEscape, {H::leftShift}); }},
        {"8 s without a chord",
         [](Fixture &f) {
             // A modifier that stays held completes no chord, so only the time-out can end this
             // capture: 7999 ms is still inside it and 1 ms more makes the full 8 s.
             f.source.modifiers({H::leftShift});
             f.clock.advance(7999ms);
             EXPECT_TRUE(f.monitor->capturing()) << "key presses do not extend the time-out";
             f.clock.advance(1ms);
         }},
        {"endCapture", [](Fixture &f) { f.monitor->endCapture(std::nullopt); }},
    };
    for (const auto &c : cases) {
        Fixture f;
        f.monitor->install();
        QList<std::optional<KeyChord>> results;
        f.monitor->beginCapture([&](std::optional<KeyChord> chord) { results << chord; });
        c.end(f);
        drainEvents();
        EXPECT_FALSE(f.monitor->capturing()) << c.name;
        EXPECT_EQ(results, (QList<std::optional<KeyChord>>{std::nullopt})) << c.name;
        EXPECT_FALSE(f.source.keyboardCaptured) << c.name;
        EXPECT_EQ(f.clock.pendingCount(), 0) << c.name;
        // No capture is running any more, so even a valid chord must not reach the old handler.
        f.monitor->endCapture(KeyChord{{H::leftShift}, {}});
        EXPECT_EQ(results.size(), 1) << c.name << ": a finished capture calls nothing";
    }
}

TEST(HotkeyMonitorTest, ANewCaptureEndsTheRunningOneFirst)
{
    Fixture f;
    f.monitor->install();
    QStringList events;
    f.monitor->beginCapture([&](std::optional<KeyChord> c) { events << (c ? "first chord" : "first none"); });
    f.monitor->beginCapture([&](std::optional<KeyChord> c) {
        events << (c ? "second " + KeyChord::storageString(*c) : QStringLiteral("second none"));
    });
    // Checked without draining events: the first handler gets its empty result inside the second
    // beginCapture, so the two results cannot arrive in the wrong order.
    EXPECT_EQ(events, QStringList{"first none"});
    EXPECT_TRUE(f.monitor->capturing());
    EXPECT_TRUE(f.source.keyboardCaptured);
    // A modifier pressed and released without a key is a complete chord, and it goes to the second
    // handler alone.
    f.source.modifiers({H::rightOption});
    f.source.modifiers({});
    drainEvents();
    EXPECT_EQ(events, (QStringList{"first none", "second rightOption"}));
    EXPECT_EQ(f.clock.pendingCount(), 0);
}

// The user's paste chords are told at once, inside the key's handling, before the program that gets the key can read
// the clipboard for it; other keys with V or Insert are not paste chords, nor is a held key's repeat.
TEST(HotkeyMonitorTest, ThePastingChordsAreToldAtOnce)
{
    constexpr quint16 kV = 9, kInsert = 114;
    struct Case {
        const char *what;
        quint16 key;
        HotkeySet mods;
        bool repeat;
        bool paste;
    };
    // Either side of a modifier counts: the table uses the left and the right Control as well as
    // the right Shift.
    for (const Case &c :
         {Case{"Ctrl+V", kV, {H::leftControl}, false, true},
          Case{"Ctrl+Shift+V", kV, {H::rightControl, H::leftShift}, false, true},
          Case{"Shift+Insert", kInsert, {H::rightShift}, false, true}, Case{"V alone", kV, {}, false, false},
          Case{"Ctrl+Insert copies", kInsert, {H::leftControl}, false, false},
          Case{"a repeat of Ctrl+V", kV, {H::leftControl}, true, false}}) {
        SCOPED_TRACE(c.what);
        Fixture f;
        int told = 0;
        f.monitor->onPasteChord = [&told] { ++told; };
        f.monitor->install();
        f.source.keyDown(c.key, c.mods, c.repeat);
        EXPECT_EQ(told, c.paste ? 1 : 0) << "before the event loop runs";
    }
}
