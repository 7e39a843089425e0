/*
 * Runs the onboarding practice through the real controller, with the device, permissions,
 * credentials and login supplied by the fixture. A test begins a practice for a source, sends
 * device keys or the keyboard chord, and then reads the controller's state, the practice's error
 * and flags, and what reached the device. Practice must be begun first: before that, or with the
 * computer as source, a device key only brings up a notice. Refusals are expected in the practice
 * itself and not as an error in the HUD.
 */
#include "DictationFlowFixture.h"

#include "device/DeviceGesture.h"
#include "llm/ModelCatalogStore.h"

#include <gtest/gtest.h>

namespace {

using State = AppController::DictationState;
using HUD = AppController::HUDPhase;
using Source = OnboardingPractice::Source;

const QString kUseTheKey = QStringLiteral("请使用当前提示的按键。");

// The onboarding sheet is up, on own keys, with a connected microphone device that streams when started.
struct PracticeFixture : DictationFlowFixture {
    // With own keys switched on and a dictation key stored under the provider's reference, a take
    // can start without a login. Tests for refused starts take single pieces of this away again.
    PracticeFixture()
    {
        settings.setValue(ModelCatalog::kUseCustomKey, true);
        credentials.set(QStringLiteral("sk-asr"), store.assignment(ModelSlot::dictation)->provider.keyRef);
        bleMic.streaming = true;
        bleMic.isConnected = true;
        controller->setShowOnboarding(true);
        drainEvents();
    }
    void begin(Source source) { controller->beginOnboardingPractice(source, OnboardingScenario::message); }
    // Draining the events lets queued work finish, so callers can check the result right away.
    void key(DeviceControl event)
    {
        controller->handleOnboardingDeviceKey(event);
        drainEvents();
    }
    void chord()
    {
        controller->handleHotkeyToggle(DictationMode::dictation);
        drainEvents();
    }
    // A reference to the controller's own practice, so it shows the current state at each call.
    const OnboardingPractice &practice() const { return controller->onboardingPractice(); }
    void clearError()
    {
        // The practice page clears its line by beginning again; here only the field matters.
        OnboardingPractice p = practice();
        // The practice is changed as a copy and put back under the same session id, so only the
        // error differs afterwards.
        p.error.reset();
        probe().setOnboarding(controller->sessionOnboardingID(), p);
    }
};

// Holds nothing itself. Each test makes its own PracticeFixture, which lets the table tests start
// afresh for each case.
class OnboardingPracticeTakeTest : public ::testing::Test {};

TEST_F(OnboardingPracticeTakeTest, ComputerChordStartsAndStopsATake)
{
    PracticeFixture f;
    f.begin(Source::computer);
    f.chord();
    EXPECT_EQ(f.controller->state(), State::connecting);
    ASSERT_TRUE(f.practice().sessionID);
    // The controller and the practice share one id for the take, by which a result is later
    // matched to it.
    EXPECT_EQ(f.practice().sessionID, f.controller->sessionOnboardingID());
    EXPECT_TRUE(f.practice().startedWithControl);
    EXPECT_FALSE(f.controller->sessionUsesBLE());
    // A take from the computer's microphone sends the device nothing, even though it is connected.
    EXPECT_TRUE(f.bleMic.sent.isEmpty());

    // The second chord arrives while the take is still connecting, and that already counts as a
    // proper stop.
    f.chord();
    EXPECT_EQ(f.controller->state(), State::finishing);
    EXPECT_TRUE(f.practice().stoppedWithControl);

    // While the take finishes, a further chord only tells the device to stop streaming.
    const int stops = f.bleMic.stopStreams;
    f.chord();
    EXPECT_EQ(f.bleMic.stopStreams, stops + 1);
    EXPECT_EQ(f.controller->state(), State::finishing);
}

TEST_F(OnboardingPracticeTakeTest, DeviceKeysOfAHardwarePractice)
{
    struct Case {
        const char *name;
        // Left empty, the default bindings apply: dictation on the key 1 tap, injectKey on the key
        // 2 tap and command on the key 2 hold.
        QList<QPair<DeviceGesture, DeviceAction>> bindings;
        QList<DeviceControl> events;
        State state;
        std::optional<QString> error;
        int stopStreams;
        int starts; // "START" sent to the device
        bool stoppedWithControl;
    };
    // What counts is the action behind a key. Dictation and translation both run a take, injectKey
    // only stops the stream, and a command is refused with a message. Holding starts the take and
    // releasing stops it, so a release alone finds nothing to stop. Two taps still send a single
    // START, because the second one ends the take.
    const Case cases[] = {
        {"key 2 tap bound to injectKey only stops the stream",
         {},
         {DeviceControl::key2Tap},
         State::idle,
         {},
         1,
         0,
         false},
        {"a single tap of key 2 counts as its tap", {}, {DeviceControl::key2SingleTap}, State::idle, {}, 1, 0, false},
        {"injectKey hold end is ignored",
         {{DeviceGesture::key2Hold, DeviceAction::injectKey}},
         {DeviceControl::key2HoldEnd},
         State::idle,
         {},
         0,
         0,
         false},
        {"key 2 hold bound to command", {}, {DeviceControl::key2HoldStart}, State::idle, kUseTheKey, 1, 0, false},
        {"events without a gesture are ignored",
         {},
         {DeviceControl::key2DoubleTap, DeviceControl::recStart, DeviceControl::recStop},
         State::idle,
         {},
         0,
         0,
         false},
        {"key 1 tap starts", {}, {DeviceControl::key1Tap}, State::connecting, {}, 0, 1, false},
        {"key 1 tap twice starts and stops",
         {},
         {DeviceControl::key1Tap, DeviceControl::key1Tap},
         State::finishing,
         {},
         0,
         1,
         true},
        {"key 1 hold bound to dictation starts",
         {{DeviceGesture::key1Hold, DeviceAction::dictation}},
         {DeviceControl::key1HoldStart},
         State::connecting,
         {},
         0,
         1,
         false},
        {"key 1 hold and release start and stop",
         {{DeviceGesture::key1Hold, DeviceAction::translation}},
         {DeviceControl::key1HoldStart, DeviceControl::key1HoldEnd},
         State::finishing,
         {},
         0,
         1,
         true},
        {"a release without a take does nothing",
         {{DeviceGesture::key1Hold, DeviceAction::dictation}},
         {DeviceControl::key1HoldEnd},
         State::idle,
         {},
         0,
         0,
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PracticeFixture f;
        // The gesture's text form is the settings key and the action's text form the stored value.
        for (const auto &[gesture, action] : c.bindings)
            f.settings.setValue(toString(gesture), toString(action));
        f.begin(Source::hardware);
        for (DeviceControl event : c.events)
            f.key(event);
        EXPECT_EQ(f.controller->state(), c.state);
        EXPECT_EQ(f.practice().error, c.error);
        EXPECT_EQ(f.bleMic.stopStreams, c.stopStreams);
        EXPECT_EQ(f.bleMic.sent.count(QStringLiteral("START")), c.starts);
        EXPECT_EQ(f.practice().stoppedWithControl, c.stoppedWithControl);
        // Only in cases that send START is there a take whose origin can be checked.
        if (c.starts > 0) {
            EXPECT_TRUE(f.controller->sessionUsesBLE());
            EXPECT_TRUE(f.practice().startedWithControl);
        }
        // Refused or not, the HUD must show no error; the message belongs to the practice page.
        EXPECT_EQ(f.controller->hud().kind == HUD::Kind::error, false);
    }
}

TEST_F(OnboardingPracticeTakeTest, KeyTwoHeldForACommandIsRefusedAtPressAndRelease)
{
    PracticeFixture f;
    f.begin(Source::hardware);
    f.key(DeviceControl::key2HoldStart);
    EXPECT_EQ(f.practice().error, kUseTheKey);
    // Without this the error from the press would still be there, and the check after the release
    // would pass even if the release did nothing.
    f.clearError();
    f.key(DeviceControl::key2HoldEnd);
    EXPECT_EQ(f.practice().error, kUseTheKey);
    // One stop for the press and one for the release.
    EXPECT_EQ(f.bleMic.stopStreams, 2);
    EXPECT_EQ(f.controller->state(), State::idle);
}

TEST_F(OnboardingPracticeTakeTest, RefusedStartsSayWhyInThePractice)
{
    struct Case {
        const char *name;
        Source source;
        // Runs after the practice has begun, so the obstacle is met at the key press and not at
        // the beginning.
        std::function<void(PracticeFixture &)> setup;
        std::optional<QString> error;
        int stopStreams;
        int micRequests;
    };
    // A device that isn't ready is refused without a stop, as is a missing microphone permission,
    // which is requested once instead. Hardware doesn't need that permission, so its case is the
    // one that starts. The service checks and speaker mode do stop the stream, and speaker mode
    // gives no message.
    const Case cases[] = {
        {"device disconnected", Source::hardware, [](PracticeFixture &f) { f.bleMic.isConnected = false; },
         QStringLiteral("设备尚未就绪，请重新连接后再试。"), 0, 0},
        {"device updating its firmware", Source::hardware, [](PracticeFixture &f) { f.bleMic.updating = true; },
         QStringLiteral("设备尚未就绪，请重新连接后再试。"), 0, 0},
        {"hardware needs no microphone permission", Source::hardware,
         [](PracticeFixture &f) { f.permissions.setGrants(false, true); }, std::nullopt, 0, 0},
        {"computer without microphone permission", Source::computer,
         [](PracticeFixture &f) { f.permissions.setGrants(false, true); },
         QStringLiteral("请先连接麦克风，再开始说话。"), 0, 1},
        {"signed out, hosted", Source::hardware,
         [](PracticeFixture &f) {
             // Three things have to go: the own-key setting, the login and the stored key, so that
             // neither the hosted service nor an own key is left to use.
             f.settings.setValue(ModelCatalog::kUseCustomKey, false);
             f.session.loggedIn = false;
             f.credentials.set(QString(), f.store.assignment(ModelSlot::dictation)->provider.keyRef);
         },
         QStringLiteral("听写服务未就绪，请检查登录、网络和账户可用额度。"), 1, 0},
        {"smart translation without a polish key", Source::computer,
         [](PracticeFixture &f) {
             // Translation brings in the polish model, so its missing key blocks a take although
             // the dictation key is present.
             f.settings.setValue(PostProcess::kTranslateEnabledKey, true);
             f.credentials.set(QString(), f.store.assignment(ModelSlot::polish)->provider.keyRef);
         },
         QStringLiteral("智能听写服务未就绪，请先登录或检查模型配置。"), 1, 0},
        {"speaker mode on", Source::computer,
         [](PracticeFixture &f) { f.speaker.setPhase(SpeakerMode::Phase::recording); }, std::nullopt, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PracticeFixture f;
        f.begin(c.source);
        c.setup(f);
        // Requests made before the key press are left out of the count.
        const qsizetype requests = f.permissions.requests.size();
        if (c.source == Source::hardware)
            f.key(DeviceControl::key1Tap);
        else
            f.controller->togglePracticeDictation(OnboardingPractice::Control::keyboard);
        drainEvents();
        // No error alone doesn't mean a start, since speaker mode refuses silently. Its single
        // stop tells it apart.
        const bool started = !c.error && c.stopStreams == 0;
        EXPECT_EQ(f.controller->state(), started ? State::connecting : State::idle);
        EXPECT_EQ(f.practice().error, c.error);
        EXPECT_EQ(f.bleMic.stopStreams, c.stopStreams);
        EXPECT_EQ(f.permissions.requests.size() - requests, c.micRequests);
        // A refusal must not open the login by itself.
        EXPECT_EQ(f.session.loginCalls, 0);
        // One START holds for any started case only because the one that starts uses the hardware;
        // a computer case that starts would send none.
        EXPECT_EQ(f.bleMic.sent.count(QStringLiteral("START")), started ? 1 : 0);
        EXPECT_EQ(f.controller->hud(), started ? HUD::listening(DictationMode::dictation) : HUD::hidden());
    }
}

TEST_F(OnboardingPracticeTakeTest, DeviceThatCannotStreamGetsNoStart)
{
    PracticeFixture f;
    // Overrides the fixture, which lets the device stream. It is still connected, so this refusal
    // differs from that of a device not ready.
    f.bleMic.streaming = false; // the device refuses to stream
    f.begin(Source::hardware);
    f.key(DeviceControl::key1Tap);
    EXPECT_EQ(f.controller->state(), State::idle);
    EXPECT_TRUE(f.bleMic.sent.isEmpty());
    // The device's refusal reaches the practice page.
    EXPECT_TRUE(f.practice().error);
}

TEST_F(OnboardingPracticeTakeTest, KeysBeforeTheHardwarePracticeOnlyShowANotice)
{
    struct Case {
        const char *name;
        std::optional<Source> practice; // none: not begun
        bool loggedIn;
        bool ownKeys;
        QString notice;
    };
    // Which text appears depends on whether dictation could work at all: a login or own keys is
    // enough for the first, and only without both is the user asked to sign in.
    const QString go = QStringLiteral("按键已响应，跟着引导到体验页再开始说话。");
    const QString signIn = QStringLiteral("按键已响应，先登录，再跟着引导试说。");
    const Case cases[] = {
        {"signed in", {}, true, false, go},
        {"own keys", {}, false, true, go},
        {"neither", {}, false, false, signIn},
        {"computer practice", Source::computer, true, true, go},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PracticeFixture f;
        f.session.loggedIn = c.loggedIn;
        f.settings.setValue(ModelCatalog::kUseCustomKey, c.ownKeys);
        // Without a value no practice is begun, and the key arrives while the guide is still on an
        // earlier page.
        if (c.practice)
            f.begin(*c.practice);
        f.key(DeviceControl::key1Tap);
        EXPECT_EQ(f.controller->onboardingNotice(), c.notice);
        // The device is told to stop, as the key press leads to no take.
        EXPECT_EQ(f.bleMic.stopStreams, 1);
        EXPECT_EQ(f.controller->state(), State::idle);
    }
}

TEST_F(OnboardingPracticeTakeTest, ResetDuringATakeDeliversNothing)
{
    PracticeFixture f;
    f.polishOff();
    f.begin(Source::computer);
    f.chord();
    ASSERT_EQ(f.controller->state(), State::connecting);
    // The recognition client appears only after the clock has moved on a little.
    f.advanceSeconds(0.1);
    ASSERT_EQ(f.clients.size(), 1u);
    f.client().started();
    // One sentence is already in before the reset, so there is text that could wrongly be
    // delivered.
    f.client().sentence(0, QStringLiteral("练习的一句话"));
    drainEvents();

    f.controller->resetOnboardingPractice();
    EXPECT_EQ(f.controller->state(), State::idle);
    EXPECT_FALSE(f.practice().isEnabled);
    // The old client keeps reporting after the reset, as a slow connection might. Neither its late
    // sentence nor its finish may revive the take.
    f.client().sentence(1, QStringLiteral("还有一句"));
    f.client().finished();
    // Time for anything delayed to show up before the checks.
    f.advanceSeconds(5);
    EXPECT_TRUE(f.practice().result.isEmpty());
    EXPECT_TRUE(f.records().isEmpty());
    // An absent clipboard text and an empty one both mean that nothing was copied.
    EXPECT_TRUE(f.clipboard.text().value_or(QString()).isEmpty());
    EXPECT_FALSE(f.controller->onboardingNotice());
}

} // namespace
