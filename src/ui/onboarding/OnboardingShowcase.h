#pragma once

#include "dictation/OnboardingPractice.h"

#include <QList>
#include <QString>

#include <optional>

// The four effects the practice page offers, in display order; the raw value is the case name.
enum class OnboardingShowcase { cleanup, correction, structure, translation };

const QList<OnboardingShowcase> &allOnboardingShowcases();
QString toString(OnboardingShowcase showcase);
std::optional<OnboardingShowcase> onboardingShowcaseFromString(const QString &text);

namespace OnboardingShowcases {
// The choice button's label.
QString label(OnboardingShowcase showcase);
// The sentence the user is invited to say.
QString sample(OnboardingShowcase showcase);
// What the effect makes of the sample (the demo's example result).
QString exampleResult(OnboardingShowcase showcase);
// One line on what the effect does.
QString hint(OnboardingShowcase showcase);
// The writing situation a take with this effect runs in.
OnboardingScenario scenario(OnboardingShowcase showcase);
} // namespace OnboardingShowcases
