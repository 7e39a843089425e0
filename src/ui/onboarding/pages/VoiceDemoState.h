#pragma once

#include "ui/onboarding/DemoTimeline.h"
#include "ui/onboarding/pages/OnboardingPageRules.h"

#include <QString>

#include <optional>

// What the voice demo shows, from its inputs and the current frame, without widgets. In tutorial mode the scripted
// timeline drives it (or, with reduced motion, a still example); in practice mode the coordinator's take does.
struct VoiceDemoState {
    using Phase = OnboardingDemoFrame::Phase;

    QString sample;
    QString exampleResult;
    QString hint;
    OnboardingPageRules::DemoInput input;
    bool isTutorial = true;
    bool listening = false;
    bool processing = false;
    bool hasTake = false;
    QString transcript;
    QString result;
    bool reduceMotion = false;

    bool animated() const { return isTutorial && !reduceMotion; }
    Phase displayPhase(const OnboardingDemoFrame &frame) const;
    QString displayText(const OnboardingDemoFrame &frame) const;
    // The card header's left label and, in the tutorial, its right one.
    QString headerLeft(Phase displayPhase) const;
    std::optional<QString> headerRight() const;
    // The line beside the key cap (keyboard input).
    QString keyboardInstruction(Phase displayPhase) const;
    // The two steps under the device photo and which one is active (0, 1; none in processing and result).
    QString stepText(int step) const;
    static std::optional<int> activeStep(Phase displayPhase);
    // Whether the voice HUD mock shows.
    bool showsHUD(Phase displayPhase) const;
};
