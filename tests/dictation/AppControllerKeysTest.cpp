/*
 * Checks what the controller does with Escape, Return, undo, the switch shortcut and the keys of
 * the recording device. A test puts the controller into a state, fires one key and then reads the
 * HUD, the assistant's line and the counters of the fakes. Most tests build a fixture of their
 * own, often one per table row, while the desktop tests inherit a flow with the real undo and
 * post-processing. HUD timeouts run on a test clock, so a test has to advance it and drain events
 * before it looks.
 */
#include "CoordinatorFixture.h"
#include "DictationFlowFixture.h"
#include "FakeKeySynthesizer.h"
#include "LogCapture.h"

#include "llm/ModelCatalogStore.h"
#include "stores/DictationMetricsStore.h"
#include "stores/StoreIO.h"
#include "support/SerialQueue.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;
using State = AppController::DictationState;
using HUD = AppController::HUDPhase;
using Command = AssistantCommandPhase;
using Stroke = KeySynthesizer::KeyStroke;

// The coordinator over fakes with its keys and metrics attached.
struct KeysFixture : CoordinatorFixture {
    KeysFixture()
    {
        // Done in the body because the controller comes from the base class, while the metrics and
        // keys handed over are members of this one and exist only by now.
        controller->attachActionServices(AppController::ActionServices{metrics, keys});
        frontmost.setApp(777, QStringLiteral("Gedit"));
        drainEvents();
    }
    // A session a test left running must not wake up after the clock is gone.
    ~KeysFixture()
    {
        // The destructor body runs before any member is destroyed, so the metrics and keys
        // attached above still exist while the session ends.
        controller->resetSession();
        drainEvents();
    }

    // The hosted service: a refresh token stored, own keys off.
    void hosted() { credentials.set(QStringLiteral("rt-1"), QStringLiteral("account.refreshToken")); }
    // Own keys for recognition (and the command slot), none for polish.
    void ownKeysWithoutPolish()
    {
        settings.setValue(ModelCatalog::kUseCustomKey, true);
        // Only the provider behind the dictation slot gets a secret. A slot assigned to another
        // provider stays without a key, which the refusal cases rely on.
        ModelCatalogStore store{settings, credentials};
        credentials.set(QStringLiteral("sk-asr"), store.assignment(ModelSlot::dictation)->provider.keyRef);
    }
    // Moves in steps of at most 50 ms and drains after each, so a timer started by another timer's
    // callback counts from about the right moment. The last step is cut to fit: 120 ms runs as 50,
    // 50 and 20.
    void advance(Clock::Duration total)
    {
        for (Clock::Duration done{0}; done < total; done += Clock::Duration(50)) {
            clock.advance(std::min(Clock::Duration(50), total - done));
            drainEvents();
        }
    }

    // Declared in the order of use: the store I/O is built on the queue and the metrics on the
    // store I/O.
    SerialQueue queue{kStoreIOQueueLabel};
    StoreIO io{dir.filePath("data"), queue, clock};
    DictationMetricsStore metrics{io};
    FakeKeySynthesizer keys;
};

// Left empty on purpose of the tables: tests create a KeysFixture locally, so a row doesn't
// inherit counters or settings from the row before it.
class AppControllerKeysTest : public ::testing::Test {};

TEST_F(AppControllerKeysTest, EscapeActsByState)
{
    struct Case {
        State state;
        DictationMode mode;
        State after;
        std::optional<Command> command; // the assistant's line afterwards, when Escape sets it
        // The agent gets the key only from the idle row; in the other states the session uses it
        // up or ignores it.
        int agentEscapes;
    };
    const Case cases[] = {
        {State::idle, DictationMode::dictation, State::idle, std::nullopt, 1},
        {State::connecting, DictationMode::dictation, State::idle, std::nullopt, 0},
        {State::streaming, DictationMode::dictation, State::idle, std::nullopt, 0},
        {State::finishing, DictationMode::dictation, State::idle, std::nullopt, 0},
        {State::streaming, DictationMode::command, State::idle, Command::hidden(), 0},
        // Without a call in flight the dictation's post-processing has nothing to cancel.
        {State::postProcessing, DictationMode::dictation, State::postProcessing, std::nullopt, 0},
        {State::postProcessing, DictationMode::command, State::idle, Command::hidden(), 0},
        {State::reviewing, DictationMode::dictation, State::idle, std::nullopt, 0},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(toString(tc.state).toStdString() + " " + toString(tc.mode).toStdString());
        KeysFixture f;
        // Mode and state are set directly, without a real session behind them. That is why the
        // post-processing row has no call to cancel.
        f.controller->setMode(tc.mode);
        f.controller->setState(tc.state);
        // Something must be showing first, otherwise a hidden HUD afterwards would prove nothing.
        f.controller->showHUD(HUD::thinking());
        f.controller->handleEscape();
        EXPECT_EQ(f.controller->state(), tc.after);
        if (tc.after == State::idle && tc.mode == DictationMode::dictation && tc.state != State::idle) {
            EXPECT_EQ(f.controller->hud(), HUD::hidden());
        }
        if (tc.command) {
            // Reading by value gives a default command when the list is empty, so a missing line
            // fails the comparison instead of asserting inside last().
            EXPECT_EQ(f.agent.commands.value(f.agent.commands.size() - 1), *tc.command);
        }
        EXPECT_EQ(f.agent.escapes, tc.agentEscapes);
        EXPECT_TRUE(f.metrics.records().isEmpty()) << "no review was running";
    }
}

// The first Escape is spent on the visible line and the second, with nothing left to hide, reaches
// the agent.
TEST_F(AppControllerKeysTest, EscapeWhileIdleHidesAShownCommandLineFirst)
{
    KeysFixture f;
    // A refused device command leaves its message on the assistant's line.
    f.controller->toggleDeviceDictation(DictationMode::command);
    ASSERT_TRUE(f.controller->assistantCommandShown());
    f.controller->handleEscape();
    EXPECT_EQ(f.agent.commands.last(), Command::hidden());
    EXPECT_EQ(f.agent.escapes, 0) << "the agent does not get the key";
    EXPECT_FALSE(f.controller->assistantCommandShown());
    f.controller->handleEscape();
    EXPECT_EQ(f.agent.escapes, 1);
}

// While onboarding is shown an idle Escape goes nowhere, not even to the agent. Once a practice
// take is connecting, the same key ends that take and the agent still hears nothing.
TEST_F(AppControllerKeysTest, EscapeDuringOnboardingOnlyCancelsThePracticeTake)
{
    KeysFixture f;
    f.hosted();
    f.controller->beginOnboardingPractice(OnboardingPractice::Source::computer, OnboardingScenario::first);
    f.controller->setShowOnboarding(true);
    f.controller->handleEscape();
    EXPECT_EQ(f.agent.escapes, 0);
    EXPECT_TRUE(f.agent.commands.isEmpty());

    f.controller->startDictation();
    drainEvents();
    // Asserted first, since an Escape that came before the take started would leave the state idle
    // and let the check below pass for the wrong reason.
    ASSERT_EQ(f.controller->state(), State::connecting);
    ASSERT_TRUE(f.controller->sessionOnboardingID());
    f.controller->handleEscape();
    EXPECT_EQ(f.controller->state(), State::idle);
    EXPECT_EQ(f.controller->captureGeneration(), 2) << "the take was cancelled, not only aborted";
    EXPECT_EQ(f.agent.escapes, 0);
}

// The controller passes its flag on unchanged and returns the agent's own answer, so the caller
// learns whether the key was taken.
TEST_F(AppControllerKeysTest, ReturnGoesToTheAgent)
{
    KeysFixture f;
    EXPECT_FALSE(f.controller->handleReturnKey(true));
    f.agent.confirmResult = true;
    EXPECT_TRUE(f.controller->handleReturnKey(false));
    EXPECT_EQ(f.agent.confirms, (QList<bool>{true, false}));
}

// A step takes one of three roads: it is queued while the ring scans, moves the selection while
// the ring is showing, and otherwise is a direct step. Next counts as 1 and previous as -1, and
// shortcut, device tap and device hold share these roads.
TEST_F(AppControllerKeysTest, SwitchStepsFollowTheRing)
{
    KeysFixture f;
    f.ring.isScanning = true;
    for (int i = 0; i < 3; ++i)
        f.controller->handleSwitchHotkey(SwitchDirection::next);
    EXPECT_EQ(f.ring.queued, (QList<int>{1, 1, 1}));
    f.ring.isScanning = false;
    f.ring.isShowing = true;
    f.controller->perform(DeviceAction::switchPrev);
    EXPECT_EQ(f.ring.moves, QList<int>{-1});
    f.ring.isShowing = false;
    f.controller->handleDeviceKeyHold(DeviceAction::switchNext);
    f.controller->handleSwitchHotkey(SwitchDirection::prev);
    EXPECT_EQ(f.ring.steps, (QList<int>{1, -1}));

    f.controller->setShowOnboarding(true);
    f.controller->handleSwitchHotkey(SwitchDirection::next);
    // Two steps are left from above, so an unchanged size means this one was dropped.
    EXPECT_EQ(f.ring.steps.size(), 2) << "the shortcut is ignored during onboarding";
    f.controller->perform(DeviceAction::switchNext);
    EXPECT_EQ(f.ring.steps.size(), 3) << "the device action is not";
}

// The keys over the whole delivery road: the real undo, post-processing and the assistant line, on the fake desktop.
class KeysOnDesktopTest : public ::testing::Test, public DictationFlowFixture {};

TEST_F(KeysOnDesktopTest, EachOutcomeHasItsLine)
{
    struct Case {
        const char *name;
        // The process that got the recorded paste; none means there is nothing to undo. The front
        // application is 4242 in every row, so 999 stands for a paste made elsewhere.
        std::optional<qint32> pastedInto;
        QString frontClass;
        bool keysAvailable;
        QString text;
        HUD hud;
        // How long the HUD stays up: two seconds for a success or an empty history, three for the
        // other refusals.
        int seconds;
    };
    const Case cases[] = {
        {"done", 4242, "Gedit", true, "你好", HUD::success("已撤销上次注入"), 2},
        {"nothing", std::nullopt, "Gedit", true, "你好", HUD::error("没有可撤销的注入"), 2},
        {"other app", 999, "Gedit", true, "你好", HUD::error("已切换到别的应用，未撤销"), 3},
        {"long terminal text", 4242, "XTerm", true, QString(801, u'x'),
         HUD::error("终端里的长文本已被折叠，请手动删除"), 3},
        {"no accessibility", 4242, "Gedit", false, "你好", HUD::error("撤销需要辅助功能权限"), 3},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        frontmost.setApp(4242, tc.frontClass);
        keys.available = tc.keysAvailable;
        keys.sent.clear();
        // Cleared for each row, so that a record left by an earlier one can't turn the "nothing"
        // case into another outcome.
        undo.setLastRecord(std::nullopt);
        if (tc.pastedInto)
            undo.recordPaste(tc.text, *tc.pastedInto);
        c().undoLastInjection();
        EXPECT_EQ(c().hud(), tc.hud);
        // Keys go out exactly when the undo succeeds; a refusal must not touch the front
        // application.
        EXPECT_EQ(keys.sent.isEmpty(), tc.hud.kind != HUD::Kind::success);
        // Looks just before and right at the deadline: a two-second HUD is still there at 1,900 ms
        // and gone at 2,000 ms.
        advance(Clock::Duration(tc.seconds * 1000 - 100));
        EXPECT_EQ(c().hud(), tc.hud);
        advance(100ms);
        EXPECT_EQ(c().hud(), HUD::hidden());
    }
}

TEST_F(KeysOnDesktopTest, NothingHappensDuringASessionOrOnboarding)
{
    undo.recordPaste("你好", 4242);
    probe().begin(State::streaming);
    // This HUD doubles as a marker. It outlives the session reset below, so finding it unchanged
    // at the end shows that the undo shortcut put up no message during onboarding either.
    c().showHUD(HUD::listening(DictationMode::dictation));
    c().undoLastInjection();
    c().perform(DeviceAction::undoInjection);
    EXPECT_EQ(c().hud(), HUD::listening(DictationMode::dictation));
    c().resetSession();

    c().setShowOnboarding(true);
    hotkeys.onUndo();
    EXPECT_TRUE(keys.sent.isEmpty());
    // An ignored undo must not use up the record, or the paste could no longer be undone
    // afterwards.
    EXPECT_TRUE(undo.lastRecord());
    EXPECT_EQ(c().hud(), HUD::listening(DictationMode::dictation));
}

TEST_F(KeysOnDesktopTest, AFinishedCommandsLineHidesItselfForEscape)
{
    struct Case {
        std::optional<double> dismissAfter;
        int shownMs; // none: stays
    };
    // The requested time is held between 1.5 and 3 seconds: 0.5 becomes 1,500 ms, 10 becomes 3,000
    // ms and 2 stays as it is. Without a time the line stays until something hides it.
    const Case cases[] = {{2.0, 2000}, {0.5, 1500}, {10.0, 3000}, {std::nullopt, 0}};
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.dismissAfter.value_or(-1));
        probe().setCommand({AssistantCommandPhase::Kind::success, {}}, tc.dismissAfter);
        EXPECT_TRUE(c().assistantCommandShown());
        // Stops 50 ms short of the expected end. The row that stays waits 5 seconds, longer than
        // the upper limit of 3, so a limit applied by mistake would show.
        advance(Clock::Duration(tc.shownMs ? tc.shownMs - 50 : 5000));
        EXPECT_TRUE(c().assistantCommandShown());
        advance(50ms);
        EXPECT_EQ(c().assistantCommandShown(), !tc.shownMs);
        const int escapes = agent.escapes;
        c().handleEscape();
        // If the line has already gone, Escape reaches the agent; if it is still up, the key is
        // spent on hiding it and the agent's count stands still.
        EXPECT_EQ(agent.escapes, escapes + (tc.shownMs ? 1 : 0));
        EXPECT_FALSE(c().assistantCommandShown());
    }
}

// Here a call really is in flight, unlike in the state table, so Escape in post-processing has
// something to cancel and leads back to idle.
TEST_F(KeysOnDesktopTest, EscapeDropsALateReplyOfPostProcessing)
{
    DictationContext context;
    context.targetPID = 4242;
    context.startedAt = clock.now();
    probe().setContext(context);
    FakeHttpServer::Reply reply = FakeChatServer::assistant("太晚了");
    reply.delay = 2s;
    server.script(reply);
    probe().finishingWith(std::make_shared<FakeASRSession>(), {"取消我"});
    c().finishTranscript();
    ASSERT_EQ(c().state(), State::postProcessing);
    // The condition is never true, so this simply runs the event loop until its limit and lets the
    // request get under way before Escape.
    pumpUntil([] { return false; }, 100);
    c().handleEscape();
    // The return to idle comes through the event loop and not within handleEscape, so it is waited
    // for.
    ASSERT_TRUE(pumpUntil([&] { return c().state() == State::idle; }));
    advance(3s);
    pumpUntil([] { return false; }, 100);
    EXPECT_EQ(c().hud(), HUD::hidden());
    // The late answer must leave no trace: no stored record and no keystroke, even though the
    // transcript itself was complete.
    EXPECT_TRUE(records().isEmpty());
    EXPECT_TRUE(keys.sent.isEmpty());
}

TEST_F(AppControllerKeysTest, DeviceTapsStartAndStopTheirOwnSession)
{
    KeysFixture f;
    f.hosted();
    f.bleMic.streams = true;
    // Both actions run in dictation mode; translation is not a mode of its own here.
    for (DeviceAction action : {DeviceAction::dictation, DeviceAction::translation}) {
        SCOPED_TRACE(toString(action).toStdString());
        f.controller->perform(action);
        ASSERT_EQ(f.controller->state(), State::connecting);
        EXPECT_TRUE(f.controller->sessionUsesBLE());
        EXPECT_EQ(f.controller->mode(), DictationMode::dictation);
        f.controller->perform(action);
        EXPECT_EQ(f.controller->state(), State::finishing) << "a second tap stops it";
        // Back to idle, so that the next action's first tap starts a session instead of meeting
        // the finishing one.
        f.controller->resetSession();
    }
    f.controller->setState(State::streaming);
    f.controller->perform(DeviceAction::dictation);
    EXPECT_EQ(f.controller->state(), State::finishing) << "from streaming as well";
    f.controller->perform(DeviceAction::dictation);
    EXPECT_EQ(f.controller->state(), State::finishing) << "a finishing session is left alone";
    f.controller->resetSession();

    // A keyboard dictation is not the device's to stop, nor is a device session of the other mode.
    f.controller->handleHotkeyToggle(DictationMode::dictation);
    ASSERT_EQ(f.controller->state(), State::connecting);
    ASSERT_FALSE(f.controller->sessionUsesBLE());
    f.controller->perform(DeviceAction::dictation);
    f.controller->perform(DeviceAction::command);
    EXPECT_EQ(f.controller->state(), State::connecting);
    // The taps above have already raised this counter, so only the difference across the two holds
    // means anything.
    const int starts = f.bleMic.starts;
    f.controller->handleDeviceKeyHold(DeviceAction::command);
    f.controller->handleDeviceKeyHold(DeviceAction::dictation);
    EXPECT_EQ(f.controller->mode(), DictationMode::dictation);
    EXPECT_EQ(f.bleMic.starts, starts) << "a hold starts nothing while a session runs";
}

TEST_F(AppControllerKeysTest, DeviceStartRefusals)
{
    struct Case {
        const char *name;
        std::function<void(KeysFixture &)> setUp;
        DictationMode mode;
        std::optional<HUD> hud;
        std::optional<Command> command;
        // Whether the device is told to stop sending. A missing login or model stops it; speaker
        // mode and a pending approval leave the stream alone.
        bool stopsStream;
        bool starts;
    };
    // Used by two rows, because speaker mode blocks dictation but still lets a command start.
    const auto speakerOn = [](KeysFixture &f) {
        f.hosted();
        f.speaker.setPhase(SpeakerMode::Phase::armed);
    };
    const Case cases[] = {
        {"speaker mode, dictation", speakerOn, DictationMode::dictation,
         HUD::error("演讲者模式进行中，听写与翻译已暂停"), std::nullopt, false, false},
        {"speaker mode, command", speakerOn, DictationMode::command, std::nullopt, std::nullopt, false, true},
        {"signed out", [](KeysFixture &f) { f.account.loggedIn = false; }, DictationMode::dictation,
         HUD::error("先登录 Quillon 账户即可开始（含每月免费额度）"), std::nullopt, true, false},
        {"command model missing",
         [](KeysFixture &f) {
             f.ownKeysWithoutPolish();
             ModelCatalogStore store{f.settings, f.credentials};
             const auto polish = store.assignment(ModelSlot::polish);
             // Points the command slot at the polish provider, which has no key. Recognition alone
             // would work, yet the command has to be refused.
             store.setSlot(ModelSlot::command, polish->provider.id, polish->model.id);
         },
         DictationMode::command, std::nullopt, Command::error("语音指令服务未就绪，请先登录或配置命令模型"), true,
         false},
        {"translation without a polish key",
         [](KeysFixture &f) {
             f.ownKeysWithoutPolish();
             // Translating needs the polish model, so the missing polish key now blocks a plain
             // dictation too.
             f.translate = true;
         },
         DictationMode::dictation, HUD::error("智能听写需要先登录或配置润色/翻译模型"), std::nullopt, true, false},
        {"approval pending", [](KeysFixture &f) { f.agent.awaitingApproval = QStringLiteral("task-1"); },
         DictationMode::command, std::nullopt, std::nullopt, false, false},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        KeysFixture f;
        f.bleMic.streams = true;
        tc.setUp(f);
        // Read before the hold, which may change the pending task.
        const bool approval = f.agent.awaitingApproval.has_value();
        f.controller->handleDeviceKeyHold(tc.mode == DictationMode::command ? DeviceAction::command
                                                                            : DeviceAction::dictation);
        EXPECT_EQ(f.controller->state() == State::connecting, tc.starts);
        EXPECT_EQ(f.controller->sessionUsesBLE(), tc.starts);
        // A row without a message expects the HUD to stay hidden, also when a command starts; only
        // a started dictation would show the listening HUD.
        EXPECT_EQ(f.controller->hud(), tc.hud ? *tc.hud
                                       : tc.starts && tc.mode == DictationMode::dictation
                                           ? HUD::listening(DictationMode::dictation)
                                           : HUD::hidden());
        if (tc.command) {
            EXPECT_EQ(f.agent.commands.value(0), *tc.command);
        }
        EXPECT_EQ(f.bleMic.stopStreams, tc.stopsStream ? 1 : 0);
        if (approval) {
            // With a task waiting, holding the command key answers that task instead of starting a
            // recording.
            EXPECT_EQ(f.agent.approvals, (QList<FakeAgentTasks::Approval>{{"task-1", true, false}}));
        }
    }
}

// The agent is asked first. Only when it declines do missing accessibility, rehearsal mode or a
// missing front application decide, and any one of them keeps the key from being sent.
TEST_F(AppControllerKeysTest, DeviceReturn)
{
    struct Case {
        const char *name;
        bool agentTakesIt;
        bool accessibility;
        // Only a real boolean false means rehearsal. The text "false" does not count, and that row
        // still sends the key.
        std::optional<QVariant> execute;
        bool frontApp;
        std::optional<HUD> hud;
        bool sent;
    };
    const Case cases[] = {
        {"agent prompt", true, true, std::nullopt, true, std::nullopt, false},
        {"no accessibility", false, false, std::nullopt, true, HUD::error("模拟按键需要辅助功能权限"), false},
        {"rehearsal", false, true, QVariant(false), true, HUD::error("演练模式：未执行回车"), false},
        {"false as text", false, true, QVariant(QStringLiteral("false")), true, std::nullopt, true},
        {"no application", false, true, std::nullopt, false, std::nullopt, false},
        {"sent", false, true, QVariant(true), true, std::nullopt, true},
    };
    for (const Case &tc : cases) {
        // The plain key and the one with the command modifier go through the same checks, so every
        // row runs for both.
        for (bool withCommand : {false, true}) {
            SCOPED_TRACE(std::string(tc.name) + (withCommand ? " command" : ""));
            KeysFixture f;
            LogCapture log;
            f.agent.confirmResult = tc.agentTakesIt;
            f.permissions.setGrants(true, tc.accessibility);
            if (tc.execute)
                f.settings.setValue(QStringLiteral("cmd.execute"), *tc.execute);
            if (!tc.frontApp)
                f.frontmost.app.reset();
            if (withCommand)
                f.controller->injectCommandReturn(true);
            else
                f.controller->perform(DeviceAction::injectKey);
            // The agent is asked exactly once with false, even for the variant with the modifier.
            EXPECT_EQ(f.agent.confirms, QList<bool>{false});
            EXPECT_EQ(log.contains("[DeviceReturn] handled=agent_pending"), tc.agentTakesIt);
            // When the agent has no use for the key, a finished card gets one request to close
            // before the key goes any further.
            EXPECT_EQ(f.agent.dismissals, tc.agentTakesIt ? 0 : 1);
            if (tc.hud) {
                EXPECT_EQ(f.controller->hud(), *tc.hud);
            }
            if (!tc.sent) {
                EXPECT_TRUE(f.keys.sent.isEmpty());
                // The dispatch line belongs to a key that really went out, so the log must not
                // claim one here.
                EXPECT_FALSE(log.text().contains("dispatch="));
                continue;
            }
            // Both variants send the same key code and differ only in the modifier.
            const Stroke stroke{36, withCommand ? KeySynthesizer::Modifiers(KeySynthesizer::Modifier::command)
                                                : KeySynthesizer::Modifiers()};
            EXPECT_EQ(f.keys.sent, QList<Stroke>{stroke});
            // 777 is the process the fixture put in front; the log has to name the application
            // that receives the key.
            EXPECT_TRUE(log.contains(withCommand ? "[DeviceReturn] dispatch=command_return modifiers=command pid=777"
                                                 : "[DeviceReturn] dispatch=return modifiers=none pid=777"));
        }
    }
}

// Approve tries three things in order: a waiting task, then a finished card to close, and only
// then the message that nothing is pending. The counters add up over the whole test, so each
// expected number includes the earlier steps.
TEST_F(AppControllerKeysTest, AgentShortcutsOfTheDevice)
{
    KeysFixture f;
    f.agent.awaitingApproval = QStringLiteral("task-7");
    f.controller->perform(DeviceAction::approve);
    EXPECT_EQ(f.agent.approvals, (QList<FakeAgentTasks::Approval>{{"task-7", true, false}}));
    // Still zero because the waiting task was answered, so the card was not even tried.
    EXPECT_EQ(f.agent.dismissals, 0);
    EXPECT_EQ(f.controller->hud(), HUD::hidden());

    // A finished card closed by the key is all the approve does.
    f.agent.awaitingApproval.reset();
    f.agent.dismissResult = true;
    f.controller->perform(DeviceAction::approve);
    EXPECT_EQ(f.agent.dismissals, 1);
    EXPECT_EQ(f.controller->hud(), HUD::hidden());

    f.agent.dismissResult = false;
    f.controller->perform(DeviceAction::approve);
    EXPECT_EQ(f.agent.dismissals, 2);
    EXPECT_EQ(f.controller->hud(), HUD::error("现在没有待确认的操作"));
    f.controller->handleDeviceKeyHold(DeviceAction::stopAgent);
    // Stopping the agent also stops the device's stream, whether or not a task was running; the
    // second call below raises this to 2.
    EXPECT_EQ(f.bleMic.stopStreams, 1);
    EXPECT_EQ(f.controller->hud(), HUD::error("当前没有正在运行的 Agent 任务"));
    f.advance(2s);
    EXPECT_EQ(f.controller->hud(), HUD::hidden());

    f.agent.cancelResult = true;
    f.controller->perform(DeviceAction::stopAgent);
    EXPECT_EQ(f.controller->hud(), HUD::hidden());
    EXPECT_EQ(f.bleMic.stopStreams, 2);

    // Never over a running session's HUD.
    f.agent.cancelResult = false;
    f.controller->setState(State::streaming);
    f.controller->showHUD(HUD::listening(DictationMode::dictation));
    f.controller->perform(DeviceAction::approve);
    f.controller->perform(DeviceAction::stopAgent);
    EXPECT_EQ(f.controller->hud(), HUD::listening(DictationMode::dictation));
}

TEST_F(AppControllerKeysTest, SlideStepsReportOnlyFailures)
{
    KeysFixture f;
    f.controller->perform(DeviceAction::presentNext);
    EXPECT_TRUE(f.presentControl.actions.isEmpty()) << "the step runs in its own task";
    // The step only runs once the event loop turns, so neither the action nor its message can be
    // read before this.
    drainEvents();
    EXPECT_EQ(f.presentControl.actions, QList<PresentControl::Action>{PresentControl::Action::next});
    // The fake fails until an outcome is set, so the first step already shows the failure message,
    // which stays for 3 seconds.
    EXPECT_EQ(f.controller->hud(), HUD::error("没有找到演示窗口"));
    f.advance(3s);
    EXPECT_EQ(f.controller->hud(), HUD::hidden());

    // From here the step succeeds, and a success shows nothing.
    f.presentControl.outcome = {true, {}};
    f.controller->handleDeviceKeyHold(DeviceAction::presentPrev);
    // Must add no action: the last one recorded below is still the previous-slide step from the
    // hold.
    f.controller->perform(DeviceAction::none);
    drainEvents();
    EXPECT_EQ(f.presentControl.actions.last(), PresentControl::Action::previous);
    EXPECT_EQ(f.controller->hud(), HUD::hidden());
}

TEST_F(AppControllerKeysTest, SpeakerStatusLine)
{
    using Phase = SpeakerMode::Phase;
    struct Case {
        Phase phase;
        int elapsed;
        // A stall text replaces the armed, recording and paused texts, even over a lost
        // connection, but not the finishing one.
        std::optional<QString> stall;
        bool connected;
        QString text;
    };
    // Time is minutes and two-digit seconds: 125 s reads 2:05 and 187 s reads 3:07. Minutes don't
    // roll over into hours, so 3,600 s reads 60:00.
    const Case cases[] = {
        {Phase::off, 0, std::nullopt, true, ""},
        {Phase::armed, 0, std::nullopt, true, "长按设备语音键 1 秒开始录音"},
        {Phase::armed, 0, std::nullopt, false, "等待设备连接…"},
        {Phase::armed, 0, QStringLiteral("设备没有声音"), true, "设备没有声音"},
        {Phase::recording, 125, std::nullopt, true, "录音中 2:05"},
        {Phase::recording, 3600, std::nullopt, true, "录音中 60:00"},
        {Phase::recording, 187, std::nullopt, true, "录音中 3:07"},
        {Phase::recording, 187, QStringLiteral("连接中断"), true, "连接中断"},
        {Phase::paused, 10, std::nullopt, false, "录音已中断，等待重连…"},
        {Phase::paused, 10, QStringLiteral("连接中断"), false, "连接中断"},
        {Phase::finishing, 10, QStringLiteral("连接中断"), true, "正在收尾…"},
    };
    // One fixture serves the whole table because every row sets all four inputs again, so nothing
    // carries over.
    KeysFixture f;
    for (const Case &tc : cases) {
        f.speaker.setPhase(tc.phase);
        f.speaker.elapsedSeconds = tc.elapsed;
        f.speaker.setStall(tc.stall);
        f.bleMic.isConnected = tc.connected;
        EXPECT_EQ(f.controller->speakerStatusText(), tc.text) << tc.text.toStdString();
    }
}

} // namespace
