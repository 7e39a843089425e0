/*
 * Checks the small value types around device keys and onboarding without running a controller. The
 * first two tests feed resolveDeviceControl an event, the onboarding flag, the speaker phase and
 * the settings, and compare the list of effects it returns. The others cover the exact text forms
 * of the enums and the rules by which an OnboardingPractice accepts a take's start, stop and
 * result.
 */
#include "dictation/DeviceControlDispatch.h"
#include "dictation/MainPage.h"
#include "dictation/OnboardingPractice.h"
#include "llm/DictationScene.h"
#include "support/Settings.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using Kind = DeviceEffect::Kind;
using Phase = SpeakerMode::Phase;

TEST(DeviceControlDispatchTest, StandardModeReadsTheBindings)
{
    struct Case {
        const char *name;
        // Left empty, the binding is not stored at all and the default applies.
        std::optional<QString> key2Tap;
        DeviceControl event;
        QList<DeviceEffect> effects;
    };
    // A double tap has no binding of its own and derives from the tap's. An injectKey binding,
    // stored or by default, gives injectCommandReturn, switchNext is performed twice because there
    // were two taps, and stopAgent only once. Binding names are case-sensitive, so "Dictation" is
    // unknown and falls back to injectKey.
    const Case cases[] = {
        {"unset double tap", {}, DeviceControl::key2DoubleTap, {{Kind::injectCommandReturn, DeviceAction::injectKey}}},
        {"legacy text",
         "injectCommandReturn",
         DeviceControl::key2DoubleTap,
         {{Kind::injectCommandReturn, DeviceAction::injectKey}}},
        {"switch twice",
         "switchNext",
         DeviceControl::key2DoubleTap,
         {{Kind::perform, DeviceAction::switchNext}, {Kind::perform, DeviceAction::switchNext}}},
        {"stop agent once", "stopAgent", DeviceControl::key2DoubleTap, {{Kind::perform, DeviceAction::stopAgent}}},
        {"translation is dictation",
         "translation",
         DeviceControl::key2SingleTap,
         {{Kind::perform, DeviceAction::dictation}}},
        {"unknown text is the default",
         "Dictation",
         DeviceControl::key2Tap,
         {{Kind::perform, DeviceAction::injectKey}}},
        {"key1 tap default", {}, DeviceControl::key1Tap, {{Kind::perform, DeviceAction::dictation}}},
        {"key1 hold default", {}, DeviceControl::key1HoldStart, {{Kind::holdStart, DeviceAction::undoInjection}}},
        {"key2 hold end default", {}, DeviceControl::key2HoldEnd, {{Kind::holdEnd, DeviceAction::command}}},
        {"recording start ignored", {}, DeviceControl::recStart, {}},
        {"recording stop ignored", {}, DeviceControl::recStop, {}},
    };
    for (const Case &c : cases) {
        // New settings for each case, so that a binding stored by one can't change the next.
        QTemporaryDir dir;
        Settings settings(dir.filePath("settings.json"));
        if (c.key2Tap)
            settings.setValue("device.action.key2Tap", *c.key2Tap);
        // No onboarding and the speaker phase off: this is standard mode.
        EXPECT_EQ(resolveDeviceControl(c.event, false, Phase::off, settings), c.effects) << c.name;
    }
}

TEST(DeviceControlDispatchTest, SpeakerModeHasItsOwnTableEvenDuringOnboarding)
{
    QTemporaryDir dir;
    Settings settings(dir.filePath("settings.json"));
    // Bound to dictation on purpose. The hold in the table below still yields command, which shows
    // that speaker mode ignores the bindings.
    settings.setValue("device.action.key2Hold", "dictation");
    struct Case {
        DeviceControl event;
        Phase phase;
        QList<DeviceEffect> effects;
    };
    // What recStart does depends on the phase: it starts when armed, resumes when paused and does
    // nothing while already recording. An empty list means that the event is swallowed.
    const Case cases[] = {
        {DeviceControl::key1Tap, Phase::armed, {{Kind::previousSlide}}},
        {DeviceControl::key2SingleTap, Phase::recording, {{Kind::nextSlide}}},
        {DeviceControl::key2HoldStart, Phase::armed, {{Kind::holdStart, DeviceAction::command}}},
        {DeviceControl::key1HoldStart, Phase::armed, {}},
        {DeviceControl::key2DoubleTap, Phase::armed, {}},
        {DeviceControl::recStart, Phase::armed, {{Kind::startRecording}}},
        {DeviceControl::recStart, Phase::paused, {{Kind::resumeRecording}}},
        {DeviceControl::recStart, Phase::recording, {}},
        {DeviceControl::recStop, Phase::finishing, {{Kind::stopRecording}}},
    };
    for (const Case &c : cases) {
        // The onboarding flag is true here, yet the speaker table decides, so speaker mode is
        // checked before onboarding.
        EXPECT_EQ(resolveDeviceControl(c.event, true, c.phase, settings), c.effects) << toString(c.event).toStdString();
    }
    // With the phase off the same flag takes over, and each event turns into the one onboardingKey
    // effect whatever is bound.
    for (DeviceControl event : allDeviceControls()) {
        EXPECT_EQ(resolveDeviceControl(event, true, Phase::off, settings), (QList<DeviceEffect>{{Kind::onboardingKey}}))
            << "onboarding takes every event in standard mode";
    }
}

TEST(DictationTypesTest, TextFormsAreExact)
{
    // Text and enum must convert both ways without loss for each control, so a new control needs
    // its text in both directions.
    for (DeviceControl control : allDeviceControls())
        EXPECT_EQ(deviceControlFromString(toString(control)), control);
    EXPECT_EQ(toString(DeviceControl::key2DoubleTap), QStringLiteral("KEY2_DOUBLE_TAP"));
    EXPECT_FALSE(deviceControlFromString("key1_tap"));
    EXPECT_EQ(mainPageFromString("settings"), MainPage::settings);
    EXPECT_FALSE(mainPageFromString("Settings"));
    EXPECT_FALSE(mainPageFromString(""));
    EXPECT_EQ(dictationSceneFromString("code"), DictationScene::code);
    EXPECT_FALSE(dictationSceneFromString("Code"));
    EXPECT_TRUE(browserBundleIDs().contains("com.google.Chrome"));
    EXPECT_FALSE(browserBundleIDs().contains("com.google.chrome"));
    // Pins the size of the list, so adding or removing a browser means changing this number too.
    EXPECT_EQ(browserBundleIDs().size(), 9);
}

TEST(OnboardingPracticeTest, TakesCompleteOnlyForTheCurrentEnabledSession)
{
    OnboardingPractice practice;
    practice.source = OnboardingPractice::Source::computer;
    practice.isEnabled = true;
    // An error left from an earlier take, to show that beginTake clears it.
    practice.error = QStringLiteral("旧错误");
    // The returned id names this take; complete() needs it later to tell the current take from an
    // older one.
    const QUuid id = practice.beginTake(OnboardingPractice::Control::keyboard);
    EXPECT_TRUE(practice.startedWithControl);
    EXPECT_FALSE(practice.error);

    // The source is the computer, so a stop from the hardware doesn't count as using the right
    // control. The keyboard's does.
    practice.noteStop(OnboardingPractice::Control::hardware);
    EXPECT_FALSE(practice.stoppedWithControl);
    practice.noteStop(OnboardingPractice::Control::keyboard);
    EXPECT_TRUE(practice.stoppedWithControl);

    // A result under a foreign id is refused and leaves the practice as it was.
    EXPECT_FALSE(practice.complete("文本", std::nullopt, QUuid::createUuid()));
    EXPECT_TRUE(practice.result.isEmpty());
    // With no separate original, the result itself is kept as the original.
    EXPECT_TRUE(practice.complete("润色后", std::nullopt, id));
    EXPECT_EQ(practice.original, QStringLiteral("润色后"));
    // Completing the same take again is allowed and replaces the original.
    EXPECT_TRUE(practice.complete("润色后", QStringLiteral("原文"), id));
    EXPECT_EQ(practice.original, QStringLiteral("原文"));

    // Once the practice is disabled even the right id is refused, so a late result can't overwrite
    // the one shown.
    practice.isEnabled = false;
    EXPECT_FALSE(practice.complete("晚到的", std::nullopt, id));
    EXPECT_EQ(practice.result, QStringLiteral("润色后"));
    EXPECT_FALSE(OnboardingPractice::matches(OnboardingPractice::Control::screen, practice.source));
}
