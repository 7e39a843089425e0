/*
 * Pins the onboarding demo as a function of two texts and a time: Frame::cycle turns the texts
 * into phase boundaries, and Frame::at turns a time into what is shown at that moment. The
 * timeline tests share one sentence whose cycle lasts 10.5 s, so expected values can be worked out
 * by hand from its boundaries. Unusable times, looping and the length clamps have a test of their
 * own. The last test leaves the timeline and checks the names, scenarios and texts of the
 * showcases.
 */
#include "ui/onboarding/DemoTimeline.h"
#include "support/Text.h"
#include "ui/onboarding/OnboardingShowcase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using Frame = OnboardingDemoFrame;
using Phase = OnboardingDemoFrame::Phase;
using Tap = OnboardingDemoFrame::Tap;

namespace {

// Fifteen characters, one of them an emoji of two code units that counts once.
const QString kSentence = QStringLiteral("你好，这是我的第一次语音输入🎤");

} // namespace

TEST(DemoTimelineTest, WorkedCycleOfFifteenCharacters)
{
    // Speaking starts at 1.6 s, when the start press comes up, so it ends at 1.6 + 3.5 = 5.1.
    // Processing takes 0.9 s up to 6.0, and the result phase of 4.5 s closes the cycle at 10.5.
    const Frame::Cycle c = Frame::cycle(kSentence, kSentence);
    EXPECT_DOUBLE_EQ(c.speaking, 3.5);
    EXPECT_DOUBLE_EQ(c.speakingEnd, 5.1);
    EXPECT_DOUBLE_EQ(c.processingEnd, 6.0);
    EXPECT_DOUBLE_EQ(c.result, 4.5);
    EXPECT_DOUBLE_EQ(c.length, 10.5);

    // The counts spoken and output are graphemes, not code units.
    struct Case {
        double t;
        Phase phase;
        int spoken;
        int output;
        bool pressed;
        Tap tap;
    };
    // A phase owns its start but not its end: 5.99 is still processing, 6.0 is already result.
    // Speech fills the first 3.15 s of speaking and is complete at 1.6 + 3.15 = 4.75. The output
    // fills in 0.85 s, so at 6.4 it has 0.4 / 0.85 × 15 = 7.06 characters, cut down to 7.
    const QList<Case> cases{
        {0.0, Phase::waiting, 0, 0, false, Tap::start},
        {1.29, Phase::waiting, 0, 0, false, Tap::start},
        {1.3, Phase::waiting, 0, 0, true, Tap::start}, // the start press goes down
        {1.59, Phase::waiting, 0, 0, true, Tap::start},
        {1.6, Phase::speaking, 0, 0, false, Tap::start},  // and comes up as speaking begins
        {4.0, Phase::speaking, 11, 0, false, Tap::start}, // 2.4 / 3.15 × 15 = 11.4
        {4.15, Phase::speaking, 12, 0, false, Tap::stop}, // the hand moves on to the stop press
        {4.74, Phase::speaking, 14, 0, false, Tap::stop},
        {4.75, Phase::speaking, 15, 0, false, Tap::stop}, // the sentence is complete
        {4.8, Phase::speaking, 15, 0, true, Tap::stop},   // the stop press goes down
        {5.1, Phase::processing, 15, 0, false, Tap::stop},
        {5.99, Phase::processing, 15, 0, false, Tap::stop},
        {6.0, Phase::result, 15, 0, false, Tap::stop},
        {6.4, Phase::result, 15, 7, false, Tap::stop},
        {6.84, Phase::result, 15, 14, false, Tap::stop},
        {6.85, Phase::result, 15, 15, false, Tap::stop}, // the output is complete
        {10.49, Phase::result, 15, 15, false, Tap::stop},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.t);
        const Frame f = Frame::at(kSentence, kSentence, k.t);
        EXPECT_EQ(f.phase, k.phase);
        // Comparing prefixes instead of lengths also catches an emoji split between its two code
        // units, which a cut after 15 code units would do.
        EXPECT_EQ(f.spoken, Text::firstGraphemes(kSentence, k.spoken));
        EXPECT_EQ(f.output, Text::firstGraphemes(kSentence, k.output));
        EXPECT_EQ(f.keyPressed, k.pressed);
        EXPECT_EQ(f.tap, k.tap);
    }
}

TEST(DemoTimelineTest, PressDepthAndHand)
{
    // The half sine of the start press peaks in its middle.
    EXPECT_NEAR(Frame::at(kSentence, kSentence, 1.45).pressDepth, 1.0, 1e-9);
    // A quarter of the way into the 0.3 s press: 0.075 / 0.3 = 0.25, and the half sine gives
    // sin(0.25 × π).
    EXPECT_NEAR(Frame::at(kSentence, kSentence, 1.375).pressDepth, std::sin(M_PI / 4), 1e-9);
    EXPECT_EQ(Frame::at(kSentence, kSentence, 1.2).pressDepth, 0.0);
    // The finger arrives during 0.65 s that end at the press, stays, and withdraws during 0.55 s after it.
    EXPECT_EQ(Frame::at(kSentence, kSentence, 0.6).handProgress, 0.0);
    // The approach starts at 1.3 − 0.65 = 0.65, so this is its midpoint.
    EXPECT_NEAR(Frame::at(kSentence, kSentence, 0.65 + 0.325).handProgress, 0.5, 1e-9);
    EXPECT_NEAR(Frame::at(kSentence, kSentence, 1.3).handProgress, 1.0, 1e-9);
    EXPECT_NEAR(Frame::at(kSentence, kSentence, 1.6).handProgress, 1.0, 1e-9);
    // The withdrawal runs from 1.6 to 2.15, with its midpoint at 1.875.
    EXPECT_NEAR(Frame::at(kSentence, kSentence, 1.6 + 0.275).handProgress, 0.5, 1e-9);
    EXPECT_NEAR(Frame::at(kSentence, kSentence, 2.15).handProgress, 0.0, 1e-9);
    // Towards the stop press.
    EXPECT_NEAR(Frame::at(kSentence, kSentence, 4.8).handProgress, 1.0, 1e-9);
    // The stop press lasts from 4.8 to 5.1 and peaks halfway, like the start press.
    EXPECT_NEAR(Frame::at(kSentence, kSentence, 4.95).pressDepth, 1.0, 1e-9);
}

TEST(DemoTimelineTest, EdgeTimesAndClamps)
{
    const Frame zero = Frame::at(kSentence, kSentence, 0);
    // Negative and non-finite times give the first frame and are not wrapped into the cycle: −1.0
    // must not show the frame of 9.5 s.
    for (double bad : {-1.0, -0.0001, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                       std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(bad);
        const Frame f = Frame::at(kSentence, kSentence, bad);
        EXPECT_EQ(f, zero);
        EXPECT_EQ(f.phase, Phase::waiting);
        EXPECT_EQ(f.tap, Tap::start);
        EXPECT_EQ(f.handProgress, 0.0);
        EXPECT_FALSE(f.keyPressed);
    }
    // The demo loops.
    for (double t : {0.5, 1.45, 3.0, 5.5, 7.0})
        EXPECT_EQ(Frame::at(kSentence, kSentence, 10.5 + t), Frame::at(kSentence, kSentence, t)) << t;

    // Empty texts: the shortest phases, nothing revealed.
    const Frame::Cycle empty = Frame::cycle(QString(), QString());
    EXPECT_DOUBLE_EQ(empty.speaking, 3.5);
    EXPECT_DOUBLE_EQ(empty.result, 4.5);
    // One time from each phase after waiting: speaking, processing and result.
    for (double t : {2.0, 5.5, 8.0}) {
        const Frame f = Frame::at(QString(), QString(), t);
        EXPECT_TRUE(f.spoken.isEmpty());
        EXPECT_TRUE(f.output.isEmpty());
    }

    // 140 characters speak for the upper clamp; a long output stays at least 4.5 s.
    const QString long140 = QString(140, QChar(u'说'));
    EXPECT_DOUBLE_EQ(Frame::cycle(long140, QString(30, QChar(u'字'))).speaking, 6.5);
    EXPECT_DOUBLE_EQ(Frame::cycle(long140, QString(30, QChar(u'字'))).result, 4.5);
    // The result phase follows the output length even when nothing was spoken.
    EXPECT_DOUBLE_EQ(Frame::cycle(QString(), QString(240, QChar(u'字'))).result, 10.0);
    // Seventy characters fall between the clamps of 3.5 and 6.5 s, so here the length itself
    // decides the duration.
    EXPECT_DOUBLE_EQ(Frame::cycle(QString(70, QChar(u'说')), QString()).speaking, 5.0);

    // Exactly at the end of speaking: processing, key up, working on the stop press.
    const Frame atE = Frame::at(long140, QString(), 1.6 + 6.5);
    EXPECT_EQ(atE.phase, Phase::processing);
    EXPECT_FALSE(atE.keyPressed);
    EXPECT_EQ(atE.tap, Tap::stop);
}

TEST(OnboardingShowcaseTest, CasesTextsAndScenarios)
{
    // Collecting the names in a list pins their order as well as their spelling.
    QStringList raw;
    for (OnboardingShowcase showcase : allOnboardingShowcases()) {
        raw << toString(showcase);
        EXPECT_EQ(onboardingShowcaseFromString(toString(showcase)), showcase);
    }
    EXPECT_EQ(raw, (QStringList{"cleanup", "correction", "structure", "translation"}));
    // Parsing is case-sensitive, and an unknown name yields no value instead of a default
    // showcase.
    EXPECT_EQ(onboardingShowcaseFromString(QStringLiteral("Cleanup")), std::nullopt);
    EXPECT_EQ(OnboardingShowcases::scenario(OnboardingShowcase::cleanup), OnboardingScenario::message);
    EXPECT_EQ(OnboardingShowcases::scenario(OnboardingShowcase::correction), OnboardingScenario::message);
    EXPECT_EQ(OnboardingShowcases::scenario(OnboardingShowcase::structure), OnboardingScenario::todo);
    EXPECT_EQ(OnboardingShowcases::scenario(OnboardingShowcase::translation), OnboardingScenario::email);
    EXPECT_EQ(OnboardingShowcases::label(OnboardingShowcase::correction), QStringLiteral("修正前后冲突"));
    // The structured example must show a bullet at the start of a new line, not merely contain one
    // somewhere.
    EXPECT_TRUE(OnboardingShowcases::exampleResult(OnboardingShowcase::structure).contains(QStringLiteral("\n• ")));
    EXPECT_EQ(OnboardingShowcases::hint(OnboardingShowcase::translation),
              QStringLiteral("句尾加上「用英语」，就能翻译。"));
}
