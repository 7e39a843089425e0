/*
 * Checks the plain rules behind the onboarding pages without building a window. The tests walk
 * tables of cases: a state goes in, and the text, phase, number or flag that comes out is compared
 * with the expected one. Where several conditions hold at once, the tables fix which one wins. The
 * chord, key hint and demo input checks share one settings store, so each step there starts from
 * what the earlier ones left. The last test works out the arithmetic for the drawn key ring and
 * hand.
 */
#include "ui/onboarding/pages/OnboardingPageRules.h"

#include "FakeKeyboardMapping.h"

#include "support/Settings.h"
#include "ui/onboarding/pages/DevicePhotoGeometry.h"
#include "ui/onboarding/pages/VoiceDemoState.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using Phase = OnboardingDemoFrame::Phase;

// Text, title and enabling are decided separately, so one state can take its text from one
// condition and its title from another. Off while scanning shows it: the text asks for Bluetooth
// to be switched on, while the title still reads as a running search and the button is disabled.
TEST(OnboardingPageRulesTest, SearchTextsTitlesAndEnabling)
{
    struct Case {
        QString name;
        OnboardingPageRules::SearchState state;
        QString status;
        QString title;
        bool enabled;
    };
    // Power is left at its default, which is off, here and in the next two states. Denied and
    // undecided still give their own texts, so both outrank the power-off text.
    OnboardingPageRules::SearchState deniedAndUndecided;
    deniedAndUndecided.authDenied = true;
    deniedAndUndecided.authNotDetermined = true;
    OnboardingPageRules::SearchState undecided;
    undecided.authNotDetermined = true;
    OnboardingPageRules::SearchState offWhileScanning;
    offWhileScanning.scanning = true;
    OnboardingPageRules::SearchState idle;
    idle.poweredOn = true;
    OnboardingPageRules::SearchState scanning = idle;
    scanning.scanning = true;
    OnboardingPageRules::SearchState nothingFound = idle;
    nothingFound.lastScanFoundNothing = true;
    OnboardingPageRules::SearchState connecting = idle;
    connecting.connecting = true;
    OnboardingPageRules::SearchState updating = idle;
    updating.firmwareUpdating = true;
    // Denied alone keeps the button enabled, as it then opens the permission settings. Connecting
    // must still disable it, while text and title stay those of denied.
    OnboardingPageRules::SearchState deniedWhileConnecting = deniedAndUndecided;
    deniedWhileConnecting.connecting = true;
    const QList<Case> cases{
        {"denied wins over undecided", deniedAndUndecided, "要连接设备，请先允许 Quillon 使用蓝牙。",
         "打开蓝牙权限设置", true},
        {"undecided", undecided, "点击搜索，并允许蓝牙访问，找到你的设备。", "搜索设备", true},
        {"power off outranks scanning in the text only", offWhileScanning, "请先在桌面的蓝牙设置中打开蓝牙。",
         "搜索中…", false},
        {"idle", idle, "把设备放在电脑旁，点击搜索。", "搜索设备", true},
        {"scanning", scanning, "正在搜索附近的 Quillon…", "搜索中…", false},
        {"last scan empty", nothingFound, "没有找到设备。点一下电源键，再重新搜索。", "重新搜索", true},
        {"connecting", connecting, "把设备放在电脑旁，点击搜索。", "搜索设备", false},
        {"updating firmware", updating, "把设备放在电脑旁，点击搜索。", "搜索设备", false},
        {"denied but connecting", deniedWhileConnecting, "要连接设备，请先允许 Quillon 使用蓝牙。", "打开蓝牙权限设置",
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(OnboardingPageRules::searchStatusText(c.state), c.status);
        EXPECT_EQ(OnboardingPageRules::searchButtonTitle(c.state), c.title);
        EXPECT_EQ(OnboardingPageRules::searchEnabled(c.state), c.enabled);
    }
}

// Without Bluetooth the device page says the one state that holds: the microphone's own reason (no adapter, switched
// off) in the list, and not again under the button; other messages still stand under the button.
TEST(OnboardingPageRulesTest, TheSearchShowsOneBluetoothState)
{
    struct Case {
        const char *what;
        bool poweredOn;
        bool denied;
        QString message;
        bool listEmpty;
        QString status;
        bool below;
    };
    const QString noAdapter = QStringLiteral("本机没有可用的蓝牙（需要 BlueZ 蓝牙服务和蓝牙适配器）");
    const QString off = QStringLiteral("蓝牙未开启，请在桌面的蓝牙设置中打开");
    // With power off and no denial, a non-empty message becomes the status itself, so with an
    // empty list it is not repeated below. The same message with devices listed is shown below as
    // well. When denied or powered on, the status keeps its own line and the message goes below.
    // An empty message puts nothing there.
    const QList<Case> cases{
        {"no adapter", false, false, noAdapter, true, noAdapter, false},
        {"switched off", false, false, off, true, off, false},
        {"off, nothing said yet", false, false, QString(), true, "请先在桌面的蓝牙设置中打开蓝牙。", false},
        {"no adapter with devices listed", false, false, noAdapter, false, noAdapter, true},
        {"denied keeps its own line", false, true, QStringLiteral("蓝牙服务拒绝访问，请确认当前用户有权使用蓝牙"), true,
         "要连接设备，请先允许 Quillon 使用蓝牙。", true},
        {"on, a failed connection", true, false, QStringLiteral("连接失败"), true, "把设备放在电脑旁，点击搜索。", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        OnboardingPageRules::SearchState state;
        state.poweredOn = c.poweredOn;
        state.authDenied = c.denied;
        state.message = c.message;
        EXPECT_EQ(OnboardingPageRules::searchStatusText(state), c.status);
        EXPECT_EQ(OnboardingPageRules::showsMessageBelow(state, c.listEmpty), c.below);
    }
}

// Runs as one sequence on one store: chord display, then key hints, then the demo's input. A value
// stored for one part stays for the next unless it is removed, so a new step should set or clear
// what it depends on.
TEST(OnboardingPageRulesTest, ChordTextLegendHintsAndDemoInput)
{
    // Declared before the settings, so it is destroyed after them and the directory outlives the
    // object that uses it.
    QTemporaryDir dir;
    Settings settings(dir.filePath("settings.json"));
    const FakeKeyboardMapping keys;
    EXPECT_EQ(OnboardingPageRules::chordDisplayText(settings, keys), QStringLiteral("未设置"));
    settings.setValue("hotkey.chord.dictation", "key49");
    EXPECT_EQ(OnboardingPageRules::chordDisplayText(settings, keys), QStringLiteral("未设置"))
        << "no modifier: does not parse";
    settings.setValue("hotkey.chord.dictation", "leftControl+leftOption+key49");
    EXPECT_EQ(OnboardingPageRules::chordDisplayText(settings, keys), QStringLiteral("左 Ctrl + 左 Alt + 空格"));
    settings.setValue("hotkey.chord.dictation", "leftControl+leftOption+key2");
    EXPECT_EQ(OnboardingPageRules::chordDisplayText(settings, keys), QStringLiteral("左 Ctrl + 左 Alt + D"));

    struct HintCase {
        QVariant stored; // invalid: nothing stored
        QString hint;
    };
    // The values dictation and translation share the speaking hint, and the two inject values
    // share the return hint. An unrecognised value gives the same hint as nothing stored.
    const QList<HintCase> voice{
        {{}, "点一下，说话\n说完再点一下"},
        {"translation", "点一下，说话\n说完再点一下"},
        {"dictation", "点一下，说话\n说完再点一下"},
        {"injectKey", "相当于按回车\n确认或发送"},
        {"injectCommandReturn", "相当于按回车\n确认或发送"},
        {"command", "点按：语音命令"},
        {"none", "点按：无"},
        {"switchPrev", "点按：切换编辑器（反向）"},
        {"undoInjection", "点按：撤销上次注入"},
        {"garbage", "点一下，说话\n说完再点一下"},
    };
    for (const HintCase &c : voice) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        settings.setValue("device.action.key1Tap", c.stored);
        EXPECT_EQ(OnboardingPageRules::deviceKeyHint(DeviceKey::key1, settings), c.hint);
    }
    // Nothing has been written to key2Tap yet, so this reads the second key's default. An
    // unrecognised value must fall back to that default, the return hint, and not to the speaking
    // hint that key1 falls back to.
    EXPECT_EQ(OnboardingPageRules::deviceKeyHint(DeviceKey::key2, settings), QStringLiteral("相当于按回车\n确认或发送"))
        << "star default";
    settings.setValue("device.action.key2Tap", "garbage");
    EXPECT_EQ(OnboardingPageRules::deviceKeyHint(DeviceKey::key2, settings),
              QStringLiteral("相当于按回车\n确认或发送"));
    settings.setValue("device.action.key2Tap", "command");
    EXPECT_EQ(OnboardingPageRules::deviceKeyHint(DeviceKey::key2, settings), QStringLiteral("点按：语音命令"));

    struct InputCase {
        QMap<QString, QString> stored;
        DeviceKey key;
        bool hold;
    };
    // The demo shows a gesture set to dictation or translation; with nothing stored that is a tap
    // on key1. The other cases store none explicitly, because a missing entry takes its default.
    // With both taps on none and key1Hold on dictation, the result is key1 held. With the four
    // gestures on none, it is key1 tapped again, so there is still a key to draw.
    const QList<InputCase> inputs{
        {{}, DeviceKey::key1, false},
        {{{"key1Tap", "none"}, {"key2Tap", "none"}, {"key1Hold", "dictation"}}, DeviceKey::key1, true},
        {{{"key1Tap", "none"}, {"key2Tap", "dictation"}}, DeviceKey::key2, false},
        {{{"key1Tap", "none"}, {"key2Tap", "none"}, {"key1Hold", "none"}, {"key2Hold", "translation"}},
         DeviceKey::key2,
         true},
        {{{"key1Tap", "none"}, {"key2Tap", "none"}, {"key1Hold", "none"}, {"key2Hold", "none"}},
         DeviceKey::key1,
         false},
    };
    for (const InputCase &c : inputs) {
        // Cleared for each case, since the hint checks leave garbage in key1Tap and command in
        // key2Tap, and each case leaves its own entries for the next.
        for (const char *gesture : {"key1Tap", "key2Tap", "key1Hold", "key2Hold"})
            settings.remove(QStringLiteral("device.action.") + QLatin1String(gesture));
        for (auto it = c.stored.begin(); it != c.stored.end(); ++it)
            settings.setValue("device.action." + it.key(), it.value());
        const OnboardingPageRules::DemoInput input =
            OnboardingPageRules::demoInput(OnboardingPractice::Source::hardware, settings, keys);
        EXPECT_EQ(input.kind, OnboardingPageRules::DemoInput::Kind::device);
        EXPECT_EQ(input.key, c.key);
        EXPECT_EQ(input.hold, c.hold);
    }
    // The last chord stored above would otherwise be shown. Without it the keyboard input carries
    // the not-set text, not an empty one.
    settings.remove("hotkey.chord.dictation");
    const OnboardingPageRules::DemoInput keyboard =
        OnboardingPageRules::demoInput(OnboardingPractice::Source::computer, settings, keys);
    EXPECT_EQ(keyboard.kind, OnboardingPageRules::DemoInput::Kind::keyboard);
    EXPECT_EQ(keyboard.chordText, QStringLiteral("未设置"));
}

// A practice takes its phase from its own listening, processing and result fields, while a
// tutorial takes it from the animation frame. The text is chosen on its own: a result comes before
// the listening text, so a practice can be in the speaking phase and already show a result.
TEST(OnboardingPageRulesTest, DemoDisplayPhaseAndText)
{
    OnboardingDemoFrame speakingFrame;
    speakingFrame.phase = Phase::speaking;
    speakingFrame.spoken = QStringLiteral("你好");
    struct Case {
        QString name;
        VoiceDemoState state;
        OnboardingDemoFrame frame;
        Phase phase;
        QString text;
        QString header;
    };
    VoiceDemoState practice;
    practice.isTutorial = false;
    practice.sample = QStringLiteral("示例句子");
    // Changes a copy of practice, so no case sees the flags another one set.
    auto with = [&](auto change) {
        VoiceDemoState s = practice;
        change(s);
        return s;
    };
    VoiceDemoState tutorial;
    tutorial.exampleResult = QStringLiteral("例子");
    // With reduced motion the frame is ignored: a speaking frame still gives the result phase and
    // the finished example sentence.
    VoiceDemoState still = tutorial;
    still.reduceMotion = true;
    OnboardingDemoFrame emptySpeaking;
    emptySpeaking.phase = Phase::speaking;
    OnboardingDemoFrame waiting;
    OnboardingDemoFrame result;
    result.phase = Phase::result;
    result.output = QStringLiteral("你好。");
    const QList<Case> cases{
        {"practice before a take", practice, {}, Phase::waiting, "示例句子", "可以这样说"},
        {"listening, nothing heard",
         with([](VoiceDemoState &s) { s.listening = true; }),
         {},
         Phase::speaking,
         "正在听…",
         "你的文字"},
        {"listening with a transcript",
         with([](VoiceDemoState &s) {
             s.listening = true;
             s.transcript = "今天";
         }),
         {},
         Phase::speaking,
         "今天",
         "你的文字"},
        {"processing, nothing heard",
         with([](VoiceDemoState &s) { s.processing = true; }),
         {},
         Phase::processing,
         "正在整理…",
         "你的文字"},
        {"a result wins over listening",
         with([](VoiceDemoState &s) {
             s.listening = true;
             s.result = "结果";
         }),
         {},
         Phase::speaking,
         "结果",
         "你的文字"},
        {"a take without a result",
         with([](VoiceDemoState &s) { s.hasTake = true; }),
         {},
         Phase::waiting,
         "再说一句。",
         "可以这样说"},
        {"result after the take",
         with([](VoiceDemoState &s) { s.result = "结果"; }),
         {},
         Phase::result,
         "结果",
         "你的文字"},
        {"tutorial waiting", tutorial, waiting, Phase::waiting, "说的话会出现在这里", "演示"},
        {"tutorial speaking, nothing yet", tutorial, emptySpeaking, Phase::speaking, "正在听…", "演示"},
        {"tutorial speaking", tutorial, speakingFrame, Phase::speaking, "你好", "演示"},
        {"tutorial result", tutorial, result, Phase::result, "你好。", "演示"},
        {"reduce motion", still, speakingFrame, Phase::result, "例子", "演示"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(c.state.displayPhase(c.frame), c.phase);
        EXPECT_EQ(c.state.displayText(c.frame), c.text);
        EXPECT_EQ(c.state.headerLeft(c.state.displayPhase(c.frame)), c.header);
    }
    EXPECT_EQ(still.headerRight(), QStringLiteral("示例"));
    EXPECT_EQ(tutorial.headerRight(), QStringLiteral("自动播放"));
    EXPECT_EQ(practice.headerRight(), std::nullopt);
    EXPECT_FALSE(still.showsHUD(Phase::speaking));
    EXPECT_TRUE(tutorial.showsHUD(Phase::processing));
    EXPECT_FALSE(tutorial.showsHUD(Phase::result));

    VoiceDemoState keys = tutorial;
    keys.input.kind = OnboardingPageRules::DemoInput::Kind::keyboard;
    keys.input.chordText = QStringLiteral("左 Ctrl + 空格");
    EXPECT_EQ(keys.keyboardInstruction(Phase::waiting), QStringLiteral("按 左 Ctrl + 空格，说话"));
    EXPECT_EQ(keys.keyboardInstruction(Phase::speaking), QStringLiteral("说完，再按 左 Ctrl + 空格"));
    EXPECT_EQ(keys.keyboardInstruction(Phase::processing), QStringLiteral("正在整理"));
    EXPECT_EQ(keys.keyboardInstruction(Phase::result), QStringLiteral("说的话已变成文字"));
    // Without animation one sentence has to cover both presses, and the chord is no longer named
    // in it.
    keys.reduceMotion = true;
    EXPECT_EQ(keys.keyboardInstruction(Phase::waiting), QStringLiteral("按一下说话，说完再按一下"));

    VoiceDemoState device = tutorial;
    EXPECT_EQ(device.stepText(0), QStringLiteral("点语音键，说话"));
    EXPECT_EQ(device.stepText(1), QStringLiteral("说完，再点一次"));
    device.input.key = DeviceKey::key2;
    device.input.hold = true;
    EXPECT_EQ(device.stepText(0), QStringLiteral("按住星芒键说话"));
    EXPECT_EQ(device.stepText(1), QStringLiteral("说完松开"));
    EXPECT_EQ(VoiceDemoState::activeStep(Phase::waiting), 0);
    EXPECT_EQ(VoiceDemoState::activeStep(Phase::speaking), 1);
    EXPECT_EQ(VoiceDemoState::activeStep(Phase::result), std::nullopt);
}

// Key centres are fractions of the photo, scaled to the box it is drawn in and moved by the box's
// origin. For the voice key that gives x = −24 + 208 × 515 / 1034 ≈ 79.6 and y = 306 × 542 / 1521
// ≈ 109.0; the star key lies about 46.4 lower.
TEST(DevicePhotoGeometryTest, AnchorsRingHandAndLabel)
{
    DevicePhotoGeometry::Input input; // the demo's 208 × 306 at (−24, 0)
    DevicePhotoGeometry g = DevicePhotoGeometry::compute(input);
    auto near = [](QPointF a, QPointF b) { return QLineF(a, b).length() < 1e-9; };
    EXPECT_TRUE(near(g.voiceCentre, QPointF(-24 + 208 * 515 / 1034.0, 306 * 542 / 1521.0)));
    EXPECT_TRUE(near(g.starCentre, QPointF(-24 + 208 * 515 / 1034.0, 306 * 772.5 / 1521.0)));
    EXPECT_TRUE(near(g.powerCentre, QPointF(-24 + 208 * 516 / 1034.0, 306 * 1033 / 1521.0)));
    EXPECT_TRUE(near(g.keyCentre, g.voiceCentre));
    input.key = DeviceKey::key2;
    EXPECT_TRUE(near(DevicePhotoGeometry::compute(input).keyCentre, g.starCentre));

    struct RingCase {
        QString name;
        bool animated;
        bool held;
        Phase phase;
        double depth;
        double scale;
        double opacity;
    };
    // A held key while speaking fixes the ring at scale 1.048 and full opacity, whatever the press
    // depth: 0.0 and 0.7 give the same. A tap follows the depth, 0.5 giving 1.04. Without
    // animation the depth is ignored, and the ring has opacity 0.65 while speaking and is hidden
    // at the result.
    const QList<RingCase> rings{
        {"held while speaking", true, true, Phase::speaking, 0.0, 1.048, 1.0},
        {"held, speaking, pressed anyway", true, true, Phase::speaking, 0.7, 1.048, 1.0},
        {"tap pressed", true, false, Phase::waiting, 0.5, 1.04, 1.0},
        {"animated, not pressed, waiting", true, false, Phase::waiting, 0.0, 1.0, 0.0},
        {"animated, speaking, not pressed", true, false, Phase::speaking, 0.0, 1.0, 0.65},
        {"still, speaking", false, false, Phase::speaking, 0.5, 1.0, 0.65},
        {"still, result", false, true, Phase::result, 0.5, 1.0, 0.0},
    };
    for (const RingCase &c : rings) {
        SCOPED_TRACE(c.name.toStdString());
        DevicePhotoGeometry::Input in;
        in.animated = c.animated;
        in.held = c.held;
        in.phase = c.phase;
        in.frame.pressDepth = c.depth;
        in.frame.handProgress = 0.4;
        const DevicePhotoGeometry r = DevicePhotoGeometry::compute(in);
        EXPECT_NEAR(r.ringScale, c.scale, 1e-9);
        EXPECT_NEAR(r.ringOpacity, c.opacity, 1e-9);
        EXPECT_EQ(r.handShown, c.animated);
        EXPECT_NEAR(r.labelTopLeft.y(), r.keyCentre.y() - (c.animated ? 24 : 7), 1e-9);
        EXPECT_NEAR(r.labelTopLeft.x(), r.keyCentre.x() + 24, 1e-9);
    }

    // The hand: held and speaking sits fully in, 1.8 down; otherwise it follows the frame.
    DevicePhotoGeometry::Input held;
    held.animated = true;
    held.held = true;
    held.phase = Phase::speaking;
    held.frame.handProgress = 0.1;
    const DevicePhotoGeometry h = DevicePhotoGeometry::compute(held);
    EXPECT_TRUE(near(h.fingertip, h.keyCentre + QPointF(0, 1.8)));
    EXPECT_EQ(h.handOpacity, 1.0);
    // The fingertip's place inside the hand picture's own box, 190 wide and 380 / 3 high: about
    // (9.88, 32.17). The transform must map it onto the computed fingertip, so turning the hand
    // does not move the tip off the key.
    const QPointF tipInFrame(190 * 0.052, (380.0 / 3) * 0.254);
    EXPECT_LT(QLineF(h.handTransform.map(tipInFrame), h.fingertip).length(), 1e-9) << "turned about the fingertip";
    // A quarter of the way in leaves three quarters of the 64 × 22 offset, so the tip is 48 right
    // of the key centre and 16.5 below it. For the held hand above, the progress of 0.1 had no
    // such effect.
    DevicePhotoGeometry::Input moving = held;
    moving.held = false;
    moving.frame.handProgress = 0.25;
    moving.frame.pressDepth = 0;
    const DevicePhotoGeometry m = DevicePhotoGeometry::compute(moving);
    EXPECT_TRUE(near(m.fingertip, m.keyCentre + QPointF(0.75 * 64, 0.75 * 22)));
    EXPECT_NEAR(m.handOpacity, 0.75, 1e-9);
}
