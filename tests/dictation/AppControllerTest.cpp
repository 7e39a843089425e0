/*
 * Drives one application controller through its public calls and checks what comes out: the HUD
 * phase, the answers it returns, and the calls recorded by the fakes around it. The fixture
 * supplies the controller together with a hand-advanced clock, so timeouts are tested by moving
 * time instead of waiting. Where a result may travel through the Qt event queue, the tests drain
 * the queue before reading it. Table-driven tests with leftover state, such as recorded calls or a
 * last-heard time, build a new fixture per row, while the others run step by step on the inherited
 * one.
 */
#include "CoordinatorFixture.h"
#include "LogCapture.h"

#include <QTimer>

#include <gtest/gtest.h>

using State = AppController::DictationState;
using HUD = AppController::HUDPhase;
using Phase = SpeakerMode::Phase;

namespace {

// Inheriting the fixture lets a test body name its members directly, such as controller, clock and
// speaker. GoogleTest builds a new object per test, so nothing set in one test reaches the next.
class AppControllerTest : public ::testing::Test, public CoordinatorFixture {};

} // namespace

TEST_F(AppControllerTest, LogsOneLinePerRealStateChange)
{
    LogCapture log;
    // The controller starts idle, so this call changes nothing and must log nothing; the repeated
    // connecting below is the same case. Four calls therefore give two lines.
    controller->setState(State::idle);
    controller->setState(State::connecting);
    controller->setState(State::connecting);
    controller->setState(State::postProcessing);
    EXPECT_EQ(log.lines(), (QStringList{"[Dictate] idle → connecting", "[Dictate] connecting → postProcessing"}));
}

TEST_F(AppControllerTest, LaterHUDPhaseReplacesPendingDismissal)
{
    controller->showHUD(HUD::success("已插入"), 3.0);
    // One second into a three-second display the error takes over. The 30 seconds that follow run
    // well past the first deadline, so a dismissal left over from the success line would show up
    // as a hidden HUD.
    clock.advance(std::chrono::seconds(1));
    controller->showHUD(HUD::error("失败"));
    clock.advance(std::chrono::seconds(30));
    EXPECT_EQ(controller->hud(), HUD::error("失败"));

    controller->showHUD(HUD::success("好"), 2.0);
    // Checks both sides of the deadline: still shown at 1999 ms, gone at exactly 2000 ms.
    clock.advance(std::chrono::milliseconds(1999));
    EXPECT_EQ(controller->hud(), HUD::success("好"));
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(controller->hud(), HUD::hidden());
}

TEST_F(AppControllerTest, InputLevelMarksSpeechOnlyWhileCapturing)
{
    // Being heard depends on both level and state: 0.035 counts and 0.0349 does not, and while
    // idle or finishing even 0.9 is ignored. The mode makes no difference to it.
    struct Case {
        State state;
        float level;
        bool heard;
        DictationMode mode = DictationMode::dictation;
        // The assistant's face gets the level only while a voice command is heard.
        bool toPanel = false;
    };
    const Case cases[] = {
        {State::connecting, 0.035f, true},
        {State::streaming, 1.0f, true},
        {State::connecting, 0.0349f, false},
        {State::idle, 0.9f, false},
        {State::finishing, 0.9f, false},
        {State::streaming, 0.02f, false, DictationMode::command, true},
        {State::connecting, 0.6f, true, DictationMode::command, true},
        {State::finishing, 0.6f, false, DictationMode::command, false},
        {State::streaming, 0.6f, true, DictationMode::translation, false},
    };
    for (const Case &c : cases) {
        // A new fixture per row, because the heard flag, the last audible time and the panel's
        // list of levels would otherwise carry over from the row before.
        CoordinatorFixture f;
        f.controller->setMode(c.mode);
        f.controller->setState(c.state);
        // Moves the clock off its starting point, so a time stamped by this level (5000) can be
        // told from one that was never set (0).
        f.clock.advance(std::chrono::seconds(5));
        f.controller->micLevelChanged(c.level);
        drainEvents();
        EXPECT_FLOAT_EQ(f.controller->signals().level(), c.level) << "the meter always moves";
        EXPECT_EQ(f.controller->heardSpeech(), c.heard) << toString(c.state).toStdString() << " " << c.level;
        EXPECT_EQ(f.controller->lastAudibleAt(), c.heard ? Clock::Duration(5000) : Clock::Duration(0));
        // Forwarding to the panel does not use the speech threshold: the command row at 0.02 is
        // unheard but still forwarded, while the command row in finishing forwards nothing.
        EXPECT_EQ(f.agent.levels, c.toPanel ? QList<float>{c.level} : QList<float>())
            << toString(c.state).toStdString() << " " << c.level;
    }
}

TEST_F(AppControllerTest, SpeakerModeSwitchRefusalsAndTargets)
{
    // The rows also fix the order of the checks. Asking for the mode already in force succeeds
    // even with an exit refusal set or a dictation streaming, so that answer comes before the
    // refusals. A running dictation blocks arming, but a running voice command does not.
    struct Case {
        const char *name;
        Phase phase;
        State state;
        DictationMode mode;
        std::optional<QString> exitRefusal;
        // Unlike the exit refusal, this one comes from the attempt itself: the row expects "arm"
        // among the calls and the reason passed back as the failure text.
        std::optional<QString> armRefusal;
        bool on;
        MacToolRegistry::ToolResult result;
        // What the fake speaker mode was asked to do. An empty list means the request was settled
        // before reaching it.
        QStringList calls;
    };
    const Case cases[] = {
        {"already on",
         Phase::recording,
         State::idle,
         DictationMode::dictation,
         "录音中",
         {},
         true,
         {true, "当前已是演讲模式"},
         {}},
        {"already off",
         Phase::off,
         State::streaming,
         DictationMode::dictation,
         {},
         {},
         false,
         {true, "当前已是标准模式"},
         {}},
        {"controller refuses exit",
         Phase::recording,
         State::idle,
         DictationMode::dictation,
         "请先结束录音",
         {},
         false,
         {false, "请先结束录音"},
         {}},
        {"dictation running",
         Phase::off,
         State::streaming,
         DictationMode::dictation,
         {},
         {},
         true,
         {false, "请先结束当前听写，再切换模式"},
         {}},
        {"voice command running",
         Phase::off,
         State::streaming,
         DictationMode::command,
         {},
         {},
         true,
         {true, "已切换到演讲模式"},
         {"arm"}},
        {"arm refused",
         Phase::off,
         State::idle,
         DictationMode::dictation,
         {},
         "设备未连接",
         true,
         {false, "设备未连接"},
         {"arm"}},
        {"off",
         Phase::armed,
         State::idle,
         DictationMode::dictation,
         {},
         {},
         false,
         {true, "已切换到标准模式"},
         {"disarm"}},
    };
    for (const Case &c : cases) {
        CoordinatorFixture f;
        f.speaker.setPhase(c.phase);
        f.speaker.exitRefusalText = c.exitRefusal;
        f.speaker.armRefusal = c.armRefusal;
        f.controller->setState(c.state);
        f.controller->setMode(c.mode);
        EXPECT_EQ(f.controller->setSpeakerMode(c.on), c.result) << c.name;
        EXPECT_EQ(f.speaker.calls, c.calls) << c.name;
    }
}

TEST_F(AppControllerTest, SpeakerModeRemembersBrowserInFront)
{
    // The application in front at the moment of switching on is what counts, so it is set before
    // the call.
    frontmost.app = FrontApplication{42, QStringLiteral("com.google.Chrome"), QStringLiteral("Chrome")};
    EXPECT_EQ(controller->setSpeakerMode(true), (MacToolRegistry::ToolResult{true, "已切换到演讲模式"}));
    EXPECT_EQ(presentControl.lastBundleID, QStringLiteral("com.google.Chrome"));

    frontmost.app = FrontApplication{43, QStringLiteral("org.gnome.gedit"), QStringLiteral("gedit")};
    // Switched off first, because a request for the mode already in force is answered without
    // arming, as the "already on" row above shows.
    controller->setSpeakerMode(false);
    controller->setSpeakerMode(true);
    EXPECT_EQ(presentControl.lastBundleID, QStringLiteral("com.google.Chrome")) << "other apps leave it";
}

TEST_F(AppControllerTest, UpdatesInterruptOnlyWhenNothingRuns)
{
    // Each entry sets a single blocking condition on its own new fixture, so a refusal can only
    // come from that condition.
    const std::function<void(CoordinatorFixture &)> blockers[] = {
        [](CoordinatorFixture &f) { f.controller->setState(State::reviewing); },
        [](CoordinatorFixture &f) { f.speaker.setPhase(Phase::armed); },
        [](CoordinatorFixture &f) { f.bleMic.updating = true; },
        [](CoordinatorFixture &f) { f.controller->setShowOnboarding(true); },
        [](CoordinatorFixture &f) { f.agent.running = true; },
    };
    // The baseline: with nothing running the answer is yes, which gives the refusals below their
    // meaning.
    EXPECT_TRUE(updates.canInterrupt());
    int index = 0;
    for (const auto &block : blockers) {
        CoordinatorFixture f;
        block(f);
        EXPECT_FALSE(f.updates.canInterrupt()) << index++;
    }
    auto *checker = &updates;
    // Destroys the controller while the update service lives on, so the service's question must
    // still get an answer, and that answer is no.
    controller.reset();
    EXPECT_FALSE(checker->canInterrupt()) << "a gone coordinator never allows";
}

TEST_F(AppControllerTest, ClearedStallHidesTheErrorLineInAnyPhase)
{
    speaker.setPhase(Phase::armed);
    speaker.setStall(QStringLiteral("设备连接中断"));
    EXPECT_EQ(controller->hud(), HUD::error("设备连接中断"));
    clock.advance(std::chrono::minutes(5));
    EXPECT_EQ(controller->hud(), HUD::error("设备连接中断")) << "the stall line has no timeout";

    // Leaving speaker mode turns the phase off before the reason clears.
    speaker.setPhase(Phase::off);
    // The phase is already off here, so hiding the line must not depend on speaker mode still
    // being active.
    speaker.setStall(std::nullopt);
    EXPECT_EQ(controller->hud(), HUD::hidden());

    speaker.setStall(QStringLiteral("迟到的原因"));
    EXPECT_EQ(controller->hud(), HUD::hidden()) << "a reason arriving while off is ignored";

    controller->showHUD(HUD::success("已插入"));
    // This clears the late reason set above while a success line is showing. Clearing a stall
    // takes down an error line, not whatever the HUD happens to hold.
    speaker.setStall(std::nullopt);
    EXPECT_EQ(controller->hud(), HUD::success("已插入")) << "a success line stays";
}

TEST_F(AppControllerTest, DeviceEventsReachTheirTargets)
{
    // With the single tap bound to switching, a double tap counts as two taps: the ring records
    // two steps of 1, not one step of 2.
    settings.setValue("device.action.key2Tap", "switchNext");
    controller->handleDeviceControl(DeviceControl::key2DoubleTap);
    EXPECT_EQ(ring.steps, (QList<int>{1, 1}));

    // Once armed, the same device keys go elsewhere: the record key starts a speaker recording and
    // the tap moves the presentation forward, although its binding still says switchNext.
    speaker.setPhase(Phase::armed);
    controller->handleDeviceControl(DeviceControl::recStart);
    controller->handleDeviceControl(DeviceControl::key2Tap);
    drainEvents();
    EXPECT_EQ(speaker.calls, (QStringList{"start(device)"}));
    EXPECT_EQ(presentControl.actions, (QList<PresentControl::Action>{PresentControl::Action::next}));
    EXPECT_EQ(controller->hud(), HUD::error("没有找到演示窗口"));
    clock.advance(std::chrono::seconds(3));
    EXPECT_EQ(controller->hud(), HUD::hidden());
}

TEST_F(AppControllerTest, DoubleTapReportingFollowsTheKey2TapBinding)
{
    // Drops what was reported during start-up, so the list below holds just this test's three
    // reports.
    bleMic.doubleTap.clear();
    settings.setValue("device.action.key2Tap", "switchNext");
    settings.setValue("device.action.key2Tap", "injectCommandReturn");
    // The binding has not changed since the last report, yet a device becoming ready is told
    // again, hence the second true. It also makes the speaker mode sync.
    bleMic.onDeviceReady();
    EXPECT_EQ(bleMic.doubleTap, (QList<bool>{false, true, true}));
    EXPECT_EQ(speaker.calls, (QStringList{"sync"}));
}

TEST_F(AppControllerTest, GrantedAccessibilityRebuildsTheKeyboardTapOnce)
{
    // Start-up has already started the keyboard watcher, so the test counts from here rather than
    // from zero.
    const int starts = keyboard.startCount;
    permissions.setGrants(true, true);
    EXPECT_EQ(keyboard.startCount, starts) << "no change, no rebuild";
    // The second argument is accessibility. Losing it starts nothing; the rebuild comes on the
    // change from refused to granted.
    permissions.setGrants(true, false);
    EXPECT_EQ(keyboard.startCount, starts);
    permissions.setGrants(true, true);
    EXPECT_EQ(keyboard.startCount, starts + 1);
}

TEST_F(AppControllerTest, MicrophoneTestStartsOnlyWhenIdleAndPermitted)
{
    controller->setState(State::streaming);
    controller->startMicTest();
    EXPECT_FALSE(controller->micTesting());
    controller->setState(State::idle);

    // With the microphone refused, the attempt turns into a request for that permission and the
    // test stays off.
    permissions.setGrants(false, true);
    controller->startMicTest();
    EXPECT_FALSE(controller->micTesting());
    EXPECT_EQ(permissions.requests, (QStringList{PermissionManager::kMicrophonePane}));

    permissions.setGrants(true, true);
    controller->startMicTest();
    // A second start during a running test must not open the input again, so the start count stays
    // at 1.
    controller->startMicTest();
    EXPECT_TRUE(controller->micTesting());
    EXPECT_EQ(audioInput.startCount(), 1);
    // Puts the meter above zero so that its reset by the interruption can be seen.
    controller->signals().setLevel(0.5f);
    controller->micInterrupted();
    drainEvents();
    EXPECT_FALSE(controller->micTesting());
    EXPECT_FLOAT_EQ(controller->signals().level(), 0.0f);
}

TEST_F(AppControllerTest, IdleAfterStartUp)
{
    // Lets work queued during start-up finish first. After that neither the clock nor a Qt timer
    // may have anything pending, so an idle application is not woken for nothing.
    drainEvents();
    EXPECT_EQ(clock.pendingCount(), 0);
    for (QTimer *timer : controller->findChildren<QTimer *>())
        EXPECT_FALSE(timer->isActive());
    EXPECT_EQ(updates.reminders, 3) << "state, speaker phase and onboarding each count once";
    EXPECT_TRUE(keyboard.startCount >= 1) << "the hotkeys are installed";
}

TEST_F(AppControllerTest, MenuIconFollowsPermissionsAndState)
{
    // A missing permission outranks the state: reviewing without the microphone shows the warning
    // triangle, not the hourglass. Each row sets both grants and the state, so the shared
    // controller carries nothing over.
    struct Case {
        bool mic, ax;
        State state;
        bool idleMark;
        const char *symbol;
    };
    const Case cases[] = {
        {true, true, State::idle, true, "mic"},
        {true, false, State::idle, false, "exclamationmark.triangle"},
        {false, true, State::reviewing, false, "exclamationmark.triangle"},
        {true, true, State::reviewing, false, "hourglass"},
        {true, true, State::finishing, false, "hourglass"},
        {true, true, State::connecting, false, "waveform"},
        {true, true, State::streaming, false, "waveform"},
    };
    for (const Case &c : cases) {
        permissions.setGrants(c.mic, c.ax);
        controller->setState(c.state);
        EXPECT_EQ(controller->showsIdleMenuIcon(), c.idleMark) << c.symbol;
        EXPECT_EQ(controller->menuBarSymbolName(), QString::fromUtf8(c.symbol));
    }
}

TEST_F(AppControllerTest, OnboardingPracticeArmsAndResets)
{
    controller->beginOnboardingPractice(OnboardingPractice::Source::computer, OnboardingScenario::todo);
    EXPECT_TRUE(controller->onboardingPractice().isEnabled);
    // With the guide showing, an error sent to the HUD also becomes the practice's error.
    controller->setShowOnboarding(true);
    controller->showHUD(HUD::error("没有听到声音"), 3.0);
    EXPECT_EQ(controller->onboardingPractice().error, QStringLiteral("没有听到声音"));

    // The reset hides the HUD at once, without waiting for the three seconds given above.
    controller->resetOnboardingPractice();
    EXPECT_FALSE(controller->onboardingPractice().isEnabled);
    EXPECT_EQ(controller->hud(), HUD::hidden());
    EXPECT_EQ(controller->onboardingPractice().source, OnboardingPractice::Source::computer) << "source stays";

    // A running dictation refuses the practice: it stays disabled and the reason is left in its
    // error field.
    controller->setState(State::streaming);
    controller->beginOnboardingPractice(OnboardingPractice::Source::hardware, OnboardingScenario::first);
    EXPECT_FALSE(controller->onboardingPractice().isEnabled);
    EXPECT_EQ(controller->onboardingPractice().error, QStringLiteral("请先结束当前听写或演讲录音，再体验引导。"));
}
