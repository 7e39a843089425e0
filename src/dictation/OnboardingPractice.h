#pragma once

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

// The writing situation a practice take pretends to be in; the raw value is the case name.
enum class OnboardingScenario { first, message, email, todo, ai };

const QList<OnboardingScenario> &allOnboardingScenarios();
QString toString(OnboardingScenario scenario);
std::optional<OnboardingScenario> onboardingScenarioFromString(const QString &text);
// The window title of the simulated context a take of this scenario gets.
QString contextTitle(OnboardingScenario scenario);

// The state of the onboarding's practice dictation (a take), fed by the coordinator.
struct OnboardingPractice {
    // The input the user practises with; stored by the onboarding sheet, so text-backed.
    enum class Source { hardware, computer };
    // Which control started or stopped a take.
    enum class Control { hardware, keyboard, screen };

    Source source = Source::hardware;
    OnboardingScenario scenario = OnboardingScenario::first;
    bool isEnabled = false;
    std::optional<QUuid> sessionID;
    QString original;
    QString result;
    bool startedWithControl = false;
    bool stoppedWithControl = false;
    std::optional<QString> error;

    bool operator==(const OnboardingPractice &) const = default;

    // hardware matches the hardware source, keyboard the computer source; screen matches neither.
    static bool matches(Control control, Source source);

    // A new take: a fresh session id (returned), empty texts, the start control noted, stop flag and error cleared.
    QUuid beginTake(Control control);
    // Notes the stop control while practice is enabled and a take runs.
    void noteStop(Control control);
    // Stores the take's texts when practice is enabled and the id is the current take's; false changes nothing.
    bool complete(const QString &text, const std::optional<QString> &originalText, const QUuid &id);
};

QString toString(OnboardingPractice::Source source);
std::optional<OnboardingPractice::Source> onboardingSourceFromString(const QString &text);
