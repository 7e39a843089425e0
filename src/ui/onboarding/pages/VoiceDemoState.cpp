/*
 * Turns the demo's inputs and the current timeline frame into a phase, texts, an active step and
 * the HUD's visibility. Callers get the phase from displayPhase first and pass it to the methods
 * that take one, while displayText reads the frame itself. Nothing here changes the state, so
 * equal inputs give equal answers.
 */
#include "ui/onboarding/pages/VoiceDemoState.h"

VoiceDemoState::Phase VoiceDemoState::displayPhase(const OnboardingDemoFrame &frame) const
{
    // The tutorial ignores the take's flags, and with reduced motion it ignores the frame too and
    // stands still on the result.
    if (isTutorial)
        return reduceMotion ? Phase::result : frame.phase;
    // The order decides when several inputs are set: listening with an old result still counts as
    // speaking.
    if (listening)
        return Phase::speaking;
    if (processing)
        return Phase::processing;
    if (!result.isEmpty())
        return Phase::result;
    return Phase::waiting;
}

QString VoiceDemoState::displayText(const OnboardingDemoFrame &frame) const
{
    const QString listeningText = QStringLiteral("正在听…");
    if (isTutorial) {
        if (reduceMotion)
            return exampleResult;
        switch (frame.phase) {
        case Phase::waiting:
            return QStringLiteral("说的话会出现在这里");
        case Phase::speaking:
        case Phase::processing:
            return frame.spoken.isEmpty() ? listeningText : frame.spoken;
        case Phase::result:
            return frame.output;
        }
        return {};
    }
    // Here the result comes before the flags, unlike in displayPhase: while listening with the
    // result "abc", the phase is speaking but the text is "abc".
    if (!result.isEmpty())
        return result;
    if (listening)
        return transcript.isEmpty() ? listeningText : transcript;
    if (processing)
        return transcript.isEmpty() ? QStringLiteral("正在整理…") : transcript;
    // Reached when a take was made but left no result and nothing is running, so the user is asked
    // to speak again.
    if (hasTake)
        return QStringLiteral("再说一句。");
    return sample;
}

QString VoiceDemoState::headerLeft(Phase phase) const
{
    if (isTutorial)
        return QStringLiteral("演示");
    return phase == Phase::waiting ? QStringLiteral("可以这样说") : QStringLiteral("你的文字");
}

std::optional<QString> VoiceDemoState::headerRight() const
{
    if (!isTutorial)
        return std::nullopt;
    return reduceMotion ? QStringLiteral("示例") : QStringLiteral("自动播放");
}

QString VoiceDemoState::keyboardInstruction(Phase phase) const
{
    if (isTutorial && reduceMotion)
        return QStringLiteral("按一下说话，说完再按一下");
    switch (phase) {
    case Phase::waiting:
        return QStringLiteral("按 ") + input.chordText + QStringLiteral("，说话");
    case Phase::speaking:
        return QStringLiteral("说完，再按 ") + input.chordText;
    case Phase::processing:
        return QStringLiteral("正在整理");
    case Phase::result:
        return QStringLiteral("说的话已变成文字");
    }
    return {};
}

QString VoiceDemoState::stepText(int step) const
{
    const QString key = OnboardingPageRules::deviceKeyName(input.key);
    // Holding ends by letting go, tapping by a second tap, so both steps differ between the two
    // modes. Any step other than 0 gets the second text.
    if (input.hold)
        return step == 0 ? QStringLiteral("按住") + key + QStringLiteral("说话") : QStringLiteral("说完松开");
    return step == 0 ? QStringLiteral("点") + key + QStringLiteral("，说话") : QStringLiteral("说完，再点一次");
}

std::optional<int> VoiceDemoState::activeStep(Phase phase)
{
    switch (phase) {
    case Phase::waiting:
        return 0;
    case Phase::speaking:
        return 1;
    case Phase::processing:
    case Phase::result:
        return std::nullopt;
    }
    return std::nullopt;
}

bool VoiceDemoState::showsHUD(Phase phase) const
{
    // Practice mode and reduced motion both fail animated(), so the mock appears in neither.
    return animated() && (phase == Phase::speaking || phase == Phase::processing);
}
