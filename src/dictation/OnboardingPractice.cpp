/*
 * Keeps the record of one practice dictation and converts its scenarios and sources to and from
 * text. A take runs through beginTake, noteStop and complete, tied together by the session id that
 * beginTake returns. A new take replaces that id, so a late result of an earlier take is refused.
 */
#include "dictation/OnboardingPractice.h"

#include "support/EnumText.h"

const QList<OnboardingScenario> &allOnboardingScenarios()
{
    static const QList<OnboardingScenario> all{OnboardingScenario::first, OnboardingScenario::message,
                                               OnboardingScenario::email, OnboardingScenario::todo,
                                               OnboardingScenario::ai};
    return all;
}

QString toString(OnboardingScenario scenario)
{
    switch (scenario) {
    case OnboardingScenario::first:
        return QStringLiteral("first");
    case OnboardingScenario::message:
        return QStringLiteral("message");
    case OnboardingScenario::email:
        return QStringLiteral("email");
    case OnboardingScenario::todo:
        return QStringLiteral("todo");
    case OnboardingScenario::ai:
        return QStringLiteral("ai");
    }
    return {};
}

std::optional<OnboardingScenario> onboardingScenarioFromString(const QString &text)
{
    return enumFromText(allOnboardingScenarios(), text);
}

// These titles are Chinese text for the simulated window, separate from the raw names above;
// changing them does not affect stored scenarios.
QString contextTitle(OnboardingScenario scenario)
{
    switch (scenario) {
    case OnboardingScenario::first:
        return QStringLiteral("工作群");
    case OnboardingScenario::message:
        return QStringLiteral("项目讨论");
    case OnboardingScenario::email:
        return QStringLiteral("回复合作伙伴");
    case OnboardingScenario::todo:
        return QStringLiteral("今天的待办");
    case OnboardingScenario::ai:
        return QStringLiteral("AI 对话");
    }
    return {};
}

QString toString(OnboardingPractice::Source source)
{
    return source == OnboardingPractice::Source::hardware ? QStringLiteral("hardware") : QStringLiteral("computer");
}

// Accepts just the two words that toString writes, compared case-sensitively: "Hardware" gives no
// source, leaving the choice of a fallback to the caller.
std::optional<OnboardingPractice::Source> onboardingSourceFromString(const QString &text)
{
    if (text == QLatin1String("hardware"))
        return OnboardingPractice::Source::hardware;
    if (text == QLatin1String("computer"))
        return OnboardingPractice::Source::computer;
    return std::nullopt;
}

// The two enumerations differ in size and naming, so the pairs are spelled out instead of
// comparing values; a take started from the screen therefore never counts as started with the
// practised input.
bool OnboardingPractice::matches(Control control, Source source)
{
    return (control == Control::hardware && source == Source::hardware) ||
           (control == Control::keyboard && source == Source::computer);
}

// Does not look at isEnabled, and leaves it, the source and the scenario as they are. The start is
// judged against the source at this moment, so a later change of source does not alter
// startedWithControl.
QUuid OnboardingPractice::beginTake(Control control)
{
    const QUuid id = QUuid::createUuid();
    sessionID = id;
    original.clear();
    result.clear();
    startedWithControl = matches(control, source);
    stoppedWithControl = false;
    error.reset();
    return id;
}

void OnboardingPractice::noteStop(Control control)
{
    // Without a session there is no take to judge. A repeated stop overwrites the earlier one, so
    // the last control counts.
    if (isEnabled && sessionID)
        stoppedWithControl = matches(control, source);
}

bool OnboardingPractice::complete(const QString &text, const std::optional<QString> &originalText, const QUuid &id)
{
    // The session id stays set after a success, so a second call with the same id replaces the
    // texts.
    if (!isEnabled || !sessionID || *sessionID != id)
        return false;
    // Without a separate original, both fields hold the final text. An original that is present
    // but empty is kept as empty.
    original = originalText.value_or(text);
    result = text;
    return true;
}
