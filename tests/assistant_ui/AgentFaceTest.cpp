/*
 * Checks the assistant's face at three levels: the pure functions that turn an expression, a style
 * and a time into numbers, the pixels drawn from those numbers, and the widget that runs them on a
 * clock. Target parameters feed a motion, its sample gives the current parameters, terms() adds
 * the effects that depend on time, and drawFrame() paints the result. The number tests pass times
 * in directly and need no widget. The widget tests share a test clock with the face and either
 * render at a chosen time or advance that clock.
 */
#include "TestClock.h"
#include "TestUtil.h"

#include "support/Json.h"
#include "ui/assistant/AgentFace.h"

#include <QAccessible>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Expression = AgentFace::Expression;
using Style = AgentFace::Style;
using Parameters = AgentFace::Parameters;
using namespace std::chrono_literals;

// Compares component by component and puts the index into the message, so a failure names the
// parameter. The expectations are not fatal, so one call reports all the components that differ.
void expectNear(const Parameters &actual, const Parameters &expected, const std::string &name, double tolerance = 1e-9)
{
    for (size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << name << " [" << i << "]";
}

// The face's frame at a settled pose, drawn at a size large enough to measure shapes.
QImage drawn(const Parameters &p, double diameter = 44, int canvas = 72, double now = 0, double expressionAt = -10)
{
    QImage image(canvas, canvas, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    AgentFace::drawFrame(painter, QSizeF(canvas, canvas), p,
                         AgentFace::terms(p, 0, now, expressionAt, diameter, false, now == 0));
    return image;
}

// Opaque, near-black pixels: the eyes (the shadow is translucent, the head lime).
QList<QPoint> eyePixels(const QImage &image)
{
    QList<QPoint> out;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            // All three channels must be dark, so a colour with even one bright channel, such as
            // the lime of the head, is rejected. The alpha limit removes the shadow, which can be
            // just as dark.
            if (qAlpha(c) > 240 && qRed(c) < 90 && qGreen(c) < 90 && qBlue(c) < 90)
                out.append({x, y});
        }
    }
    return out;
}

// Counts rows inclusively: points in rows 10 to 14 give 5. An empty list gives 0, so a missing eye
// would also pass a check for a small extent unless the caller rules it out first.
int verticalExtent(const QList<QPoint> &points)
{
    if (points.isEmpty())
        return 0;
    int top = points.first().y();
    int bottom = top;
    for (const QPoint &p : points) {
        top = std::min(top, p.y());
        bottom = std::max(bottom, p.y());
    }
    return bottom - top + 1;
}

// An empty list gives INT_MAX, so callers have to make sure there are points before comparing
// tops.
int topOf(const QList<QPoint> &points)
{
    int top = INT_MAX;
    for (const QPoint &p : points)
        top = std::min(top, p.y());
    return top;
}

} // namespace

TEST(AgentFaceNumbers, TargetsPerExpressionScaleTheMotionByStyle)
{
    struct Case {
        Expression expression;
        Parameters agent;
        Parameters quick;
    };
    // Quick scales some values by 0.3 and keeps the rest. The fifth and the last are scaled in
    // each row, as in curious, where 8 becomes 2.4. The second and third shrink just where they
    // belong to the motion: thinking goes from -1.6 and -2.4 to -0.48 and -0.72, while curious
    // keeps its 0.8 and -1.1.
    const Case cases[] = {
        {Expression::hidden, {0, 0, -1, 0.7, 0, 0, 0, 0, 1}, {0, 0, -1, 0.7, 0, 0, 0, 0, 0.3}},
        {Expression::listening, {1, 0, -1.5, 1.1, -3, 0, 1, 0, 1}, {1, 0, -1.5, 1.1, -0.9, 0, 1, 0, 0.3}},
        {Expression::thinking, {1, -1.6, -2.4, 0.78, -6, 0, 0, 0.4, 1}, {1, -0.48, -0.72, 0.78, -1.8, 0, 0, 0.4, 0.3}},
        {Expression::acting, {1, -1.2, -0.4, 0.84, 3, 0, 0, 1, 1}, {1, -0.36, -0.4, 0.84, 0.9, 0, 0, 1, 0.3}},
        {Expression::idle, {1, 0, -1, 1, 0, 0, 0, 0, 1}, {1, 0, -1, 1, 0, 0, 0, 0, 0.3}},
        {Expression::still, {1, 0, -1, 1, 0, 0, 0, 0, 1}, {1, 0, -1, 1, 0, 0, 0, 0, 0.3}},
        {Expression::wide, {1, 0, -1, 1.16, 0, 0, 0, 0, 1}, {1, 0, -1, 1.16, 0, 0, 0, 0, 0.3}},
        {Expression::notify, {1, 0, -1, 1.16, 0, 0, 0, 0, 1}, {1, 0, -1, 1.16, 0, 0, 0, 0, 0.3}},
        {Expression::curious, {1, 0.8, -1.1, 1.05, 8, 0, 0, 0, 1}, {1, 0.8, -1.1, 1.05, 2.4, 0, 0, 0, 0.3}},
        {Expression::attentive, {1, 0, -1.5, 1.1, -3, 0, 1, 0, 1}, {1, 0, -1.5, 1.1, -0.9, 0, 1, 0, 0.3}},
        {Expression::happy, {1, 0, -1, 0.22, 0, 1, 0, 0, 1}, {1, 0, -1, 0.22, 0, 1, 0, 0, 0.3}},
        {Expression::sad, {1, 0, 1, 0.65, -7, 0, 0, 0, 1}, {1, 0, 1, 0.65, -2.1, 0, 0, 0, 0.3}},
        {Expression::sleep, {1, 0, 0, 0.1, 0, 0, 0, 0, 1}, {1, 0, 0, 0.1, 0, 0, 0, 0, 0.3}},
    };
    for (const Case &c : cases) {
        const std::string name = std::to_string(int(c.expression));
        expectNear(AgentFace::targetParameters(c.expression, Style::agent), c.agent, name + " agent");
        expectNear(AgentFace::targetParameters(c.expression, Style::quick), c.quick, name + " quick");
    }
}

// The curve is cubic, starts with a given value and rate, and ends at the target with rate 0.
// Carrying the rate in is what lets a new motion take over from a running one without a jerk.
TEST(AgentFaceNumbers, AMotionRunsAHermiteCurveToItsTargetAtRest)
{
    AgentFace::Motion motion;
    motion.start.fill(0);
    motion.target.fill(0);
    motion.velocity.fill(0);
    // Just one component moves; the others stay at zero from start to target.
    motion.start[0] = 2;
    motion.target[0] = 10;
    motion.velocity[0] = 4;
    motion.began = 100;
    motion.duration = 0.5;

    const AgentFace::Motion::Sample begin = motion.sample(100);
    EXPECT_DOUBLE_EQ(begin.values[0], 2);
    EXPECT_DOUBLE_EQ(begin.rates[0], 4);
    const AgentFace::Motion::Sample before = motion.sample(99);
    EXPECT_DOUBLE_EQ(before.values[0], 2) << "a time before the start counts as the start";
    const AgentFace::Motion::Sample middle = motion.sample(100.25);
    // At the half-way point the cubic weights are 0.5 for the start, 0.125 for the start rate and
    // 0.5 for the target. The rate's weight is multiplied by the duration, so the value is 1 +
    // 0.25 + 5 = 6.25.
    EXPECT_DOUBLE_EQ(middle.values[0], 0.5 * 2 + 0.5 * 0.125 * 4 + 0.5 * 10);
    // The derivative of the same weights, divided by the duration to turn it into a rate per
    // second: (-3 - 0.5 + 15) / 0.5 = 23.
    EXPECT_DOUBLE_EQ(middle.rates[0], ((1.5 - 3) * 2 + 0.5 * (0.75 - 2 + 1) * 4 + (3 - 1.5) * 10) / 0.5);
    const AgentFace::Motion::Sample end = motion.sample(100.5);
    EXPECT_DOUBLE_EQ(end.values[0], 10);
    EXPECT_DOUBLE_EQ(end.rates[0], 0);
    // The curve's position is a division by the duration, so zero needs its own path, and that
    // path must give the target and not the start.
    motion.duration = 0;
    EXPECT_DOUBLE_EQ(motion.sample(100).values[0], 10) << "no duration: at the target at once";
}

TEST(AgentFaceNumbers, ARetargetInMidTransitionKeepsValuesAndRates)
{
    const Parameters rest = AgentFace::targetParameters(Expression::hidden, Style::agent);
    // A motion that begins and ends at the hidden pose with no rate and no duration, the same as a
    // face at rest.
    const AgentFace::Motion resting{rest, rest, {}, 0, 0};
    const AgentFace::Motion opening = AgentFace::retargeted(resting, Expression::idle, Style::agent, false, 10);
    EXPECT_DOUBLE_EQ(opening.duration, 0.45);
    // 0.2 s into a 0.45 s transition, so both the values and the rates are in mid-flight when the
    // target changes.
    const AgentFace::Motion::Sample at = opening.sample(10.2);
    const AgentFace::Motion turning = AgentFace::retargeted(opening, Expression::thinking, Style::agent, false, 10.2);
    const AgentFace::Motion::Sample after = turning.sample(10.2);
    expectNear(after.values, at.values, "values");
    expectNear(after.rates, at.rates, "rates", 1e-6);
    expectNear(turning.target, AgentFace::targetParameters(Expression::thinking, Style::agent), "target");
    // The new transition gets its full 0.45 s from the moment of the change: 10.2 + 0.45 = 10.65.
    // It does not inherit the old one's end at 10.45.
    expectNear(turning.sample(10.65).values, turning.target, "arrives");
}

TEST(AgentFaceNumbers, TransitionLengths)
{
    struct Case {
        Expression expression;
        Style style;
        bool reduceMotion;
        double duration;
    };
    // Still, or reduced motion, means no transition at all. Hiding takes 0.3 s in both styles; the
    // style matters for a visible expression, 0.45 s for agent and 0.28 s for quick.
    const Case cases[] = {
        {Expression::still, Style::agent, false, 0},    {Expression::idle, Style::agent, true, 0},
        {Expression::hidden, Style::agent, false, 0.3}, {Expression::hidden, Style::quick, false, 0.3},
        {Expression::happy, Style::agent, false, 0.45}, {Expression::happy, Style::quick, false, 0.28},
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(AgentFace::transitionDuration(c.expression, c.style, c.reduceMotion), c.duration)
            << int(c.expression);
}

TEST(AgentFaceNumbers, TheLevelRampsOverAFewFramesAndIsClamped)
{
    AgentFace::LevelRamp ramp;
    ramp.update(1, 10);
    EXPECT_DOUBLE_EQ(ramp.sample(10), 0);
    // The ramp is linear over 0.14 s, so 0.07 s is exactly half of it.
    EXPECT_NEAR(ramp.sample(10.07), 0.5, 1e-9);
    EXPECT_DOUBLE_EQ(ramp.sample(10.14), 1);
    EXPECT_DOUBLE_EQ(ramp.sample(11), 1);

    // Half-way a new level continues from where the ramp is.
    ramp.update(0, 10.07);
    EXPECT_NEAR(ramp.previous, 0.5, 1e-9);
    EXPECT_NEAR(ramp.sample(10.14), 0.25, 1e-9);

    ramp.update(1.7, 20);
    EXPECT_DOUBLE_EQ(ramp.volume, 1);
    ramp.update(-0.3, 30);
    EXPECT_DOUBLE_EQ(ramp.volume, 0);
    // NaN needs care of its own, since comparisons with it are false and a plain clamp would let
    // it through to the drawing.
    ramp.update(std::nan(""), 40);
    EXPECT_DOUBLE_EQ(ramp.volume, 0);
}

TEST(AgentFaceNumbers, BlinksOnceEveryFivePointSevenSeconds)
{
    // The eyes are fully closed at 5.1 s into each 5.7 s period. The lid is half-way 0.0525 s from
    // that point and open again at 0.105 s, so one blink lasts 0.21 s.
    EXPECT_NEAR(AgentFace::blink(5.1), 1, 1e-9);
    EXPECT_NEAR(AgentFace::blink(5.1 + 5.7 * 3), 1, 1e-9);
    EXPECT_NEAR(AgentFace::blink(5.1 - 0.105), 0, 1e-9);
    EXPECT_NEAR(AgentFace::blink(5.1 + 0.105), 0, 1e-9);
    EXPECT_NEAR(AgentFace::blink(5.1 + 0.0525), 0.5, 1e-9);
    EXPECT_DOUBLE_EQ(AgentFace::blink(0), 0) << "a frozen face never blinks";
    EXPECT_DOUBLE_EQ(AgentFace::blink(2), 0);
}

TEST(AgentFaceNumbers, AQuickFaceMovesLessButBlinksTheSame)
{
    const double now = 1000.7; // mid-sway, far from any retarget
    // Takes the resting position and the slow sway out of the eye's x, leaving the remaining
    // side-to-side movement. That remainder is what has to shrink to 0.3 in the quick style.
    const auto eyeSwing = [&](Style style) {
        const Parameters p = AgentFace::targetParameters(Expression::acting, style);
        return AgentFace::terms(p, 0, now, 0, 44, false, false).eyeX - p[AgentFace::featureX] -
               0.25 * p[AgentFace::sway] * std::sin(1.1 * now);
    };
    EXPECT_NEAR(eyeSwing(Style::quick), 0.3 * eyeSwing(Style::agent), 1e-9);
    // The middle of the blink in the hundredth period after the first: 570 + 5.1 = 575.1 s.
    const double blinkAt = 5.7 * 100 + 5.1;
    for (const Style style : {Style::agent, Style::quick}) {
        const Parameters p = AgentFace::targetParameters(Expression::idle, style);
        const AgentFace::Terms t = AgentFace::terms(p, 0, blinkAt, 0, 44, false, false);
        EXPECT_NEAR(t.blink, 1, 1e-9);
        EXPECT_NEAR(t.eyeOpen, 0, 1e-9) << "fully closed at the blink's middle";
    }
    // Reduce motion: no breathing, voice, pop, wobble or blink.
    const Parameters listening = AgentFace::targetParameters(Expression::listening, Style::agent);
    // Chosen so that the effects would otherwise show: full voice level, the middle of a blink and
    // an expression changed 0.1 s ago. With both flags set they must all vanish and the scale must
    // stay at 1.
    const AgentFace::Terms still = AgentFace::terms(listening, 1, blinkAt, blinkAt - 0.1, 44, true, true);
    EXPECT_EQ(still.breathing + still.voice + still.pop + still.wobble + still.blink, 0);
    EXPECT_DOUBLE_EQ(still.scaleX, 1);
    EXPECT_DOUBLE_EQ(still.scaleY, 1);
}

TEST(AgentFaceDrawing, NothingBelowAThousandthAndNoEyesUpToHalfOpen)
{
    Parameters p = AgentFace::targetParameters(Expression::idle, Style::agent);
    // The limit itself counts as closed: at exactly 0.001 nothing may be painted, not even a
    // shadow.
    p[AgentFace::openness] = 0.001;
    const QImage nothing = drawn(p);
    bool anyPixel = false;
    // Both loop conditions test the flag, so the scan ends at the first pixel that isn't fully
    // transparent.
    for (int y = 0; y < nothing.height() && !anyPixel; ++y)
        for (int x = 0; x < nothing.width() && !anyPixel; ++x)
            anyPixel = qAlpha(nothing.pixel(x, y)) != 0;
    EXPECT_FALSE(anyPixel);

    // The limit is inclusive here as well: eyes are still absent at exactly 0.5. The check at 1
    // shows that eyePixels() does find them once they are drawn.
    p[AgentFace::openness] = 0.5;
    EXPECT_TRUE(eyePixels(drawn(p)).isEmpty());
    p[AgentFace::openness] = 0.45;
    EXPECT_TRUE(eyePixels(drawn(p)).isEmpty());
    p[AgentFace::openness] = 1;
    EXPECT_FALSE(eyePixels(drawn(p)).isEmpty());
}

TEST(AgentFaceDrawing, ANewFaceIsHiddenAndGrowsIntoItsExpression)
{
    TestClock clock;
    AgentFace face(clock);
    // Counts pixels that are not fully transparent, shadow included, as a measure of how large the
    // face is drawn.
    const auto inked = [&] {
        const QImage image = face.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                count += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
        return count;
    };
    EXPECT_EQ(face.size(), QSize(72, 72));
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&face);
    ASSERT_TRUE(accessible);
    EXPECT_TRUE(accessible->state().invisible) << "decoration, hidden from screen readers";
    EXPECT_EQ(inked(), 0) << "born hidden";
    face.setExpression(Expression::idle);
    EXPECT_DOUBLE_EQ(face.motion().duration, 0.45);
    // Rendering at a later time leaves the clock where it is, so both frames belong to the same
    // transition: 0.1 s into its 0.45 s, and well after its end.
    face.render(face.now() + 0.1);
    const int early = inked();
    face.render(face.now() + 1);
    const int grown = inked();
    EXPECT_GT(early, 0);
    EXPECT_GT(grown, early);
    // The clock itself has to pass the transition before hiding. Hiding starts from the pose at
    // the clock's time, not from the last frame rendered, and without this step that pose would
    // still be the hidden one.
    clock.advance(std::chrono::seconds(1));
    face.setExpression(Expression::hidden);
    face.render(face.now() + 0.15);
    EXPECT_GT(inked(), 0) << "still shrinking";
    face.render(face.now() + 0.3);
    EXPECT_EQ(inked(), 0) << "gone 0.3 s after hiding";
}

// Five pixels to a unit turn the limits into face units: an open eye must be taller than 8 units
// and a lid lower than 5.
TEST(AgentFaceDrawing, HappyAndSleepingEyesAreStrokedLidsHappyArchedHigher)
{
    constexpr double kDiameter = 220; // five pixels to a face unit
    constexpr int kCanvas = 260;
    const auto eyes = [&](Expression e) {
        Parameters p = AgentFace::targetParameters(e, Style::agent);
        p[AgentFace::featureY] = 0; // the same height for both, so only the lids' shapes differ
        return eyePixels(drawn(p, kDiameter, kCanvas));
    };
    const QList<QPoint> open = eyes(Expression::idle);
    const QList<QPoint> happy = eyes(Expression::happy);
    const QList<QPoint> sleep = eyes(Expression::sleep);
    // Without these checks an empty list would pass the tests for a small extent and a small
    // count, and its top would be INT_MAX.
    ASSERT_FALSE(happy.isEmpty());
    ASSERT_FALSE(sleep.isEmpty());
    EXPECT_GT(verticalExtent(open), 40) << "an open eye is about ten units tall";
    EXPECT_LT(verticalExtent(happy), 25) << "a lid, not a filled eye";
    EXPECT_LT(verticalExtent(sleep), 25);
    EXPECT_LT(topOf(happy), topOf(sleep) - 1) << "the happy arch rises higher";
    EXPECT_LT(happy.size(), open.size() / 2);
}

TEST(AgentFaceDrawing, GoldenFramesOfTheMainExpressions)
{
    // A fixed start keeps the poses that depend on time, such as breathing, the same from run to
    // run.
    TestClock clock(QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC));
    const struct {
        Expression expression;
        const char *name;
    } cases[] = {{Expression::idle, "idle"},
                 {Expression::listening, "listening"},
                 {Expression::thinking, "thinking"},
                 {Expression::happy, "happy"},
                 {Expression::sad, "sad"}};
    const QString goldenDir = sourcePath(QStringLiteral("tests/assistant_ui/golden"));
    for (const auto &c : cases) {
        AgentFace face(clock);
        face.setExpression(c.expression);
        face.setLevel(0.5f);
        // 2.3 s is far beyond the 0.45 s transition, so the frame shows the target pose with just
        // the continuous movement on top.
        const double at = face.now() + 2.3; // settled, mid-breath
        ASSERT_EQ(AgentFace::blink(at), 0) << "the frames show open eyes";
        face.render(at);
        const QImage image = face.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const QString path = goldenDir + "/face-" + c.name + ".png";
        // With this variable set the test writes its frames into the source tree as the new
        // references and compares nothing, so such a run says nothing about whether the drawing is
        // right.
        if (qEnvironmentVariableIsSet("QUILLON_UPDATE_GOLDEN")) {
            image.save(path);
            continue;
        }
        const QImage golden = QImage(path).convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(golden.isNull()) << path.toStdString();
        // The sizes must agree before the loop, which reads both images at the same coordinates.
        ASSERT_EQ(golden.size(), image.size()) << c.name;
        int differing = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb a = image.pixel(x, y);
                const QRgb b = golden.pixel(x, y);
                // The largest difference in any channel decides. Up to 12 steps are tolerated,
                // which absorbs small differences in antialiasing.
                const int delta = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                            std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
                differing += delta > 12 ? 1 : 0;
            }
        }
        // At most one pixel in a hundred may differ: for 72 by 72 that is 5184 / 100, rounded down
        // to 51.
        EXPECT_LE(differing, image.width() * image.height() / 100) << c.name;
    }
}

TEST(AgentFaceDrawing, TheFrameClockRestsWhenNothingMoves)
{
    TestClock clock;
    AgentFace face(clock);
    face.show();
    drainEvents();
    EXPECT_TRUE(face.frameClockRunning()) << "a new hidden face waits to settle";
    // Hiding lasts 300 ms and the frame clock stops at 350 ms, so the last frame of the transition
    // is drawn before it rests. The step from 349 to 350 pins the exact limit.
    clock.advance(349ms);
    drainEvents();
    EXPECT_TRUE(face.frameClockRunning());
    clock.advance(1ms);
    drainEvents();
    EXPECT_FALSE(face.frameClockRunning()) << "settled 350 ms after hiding";

    face.setExpression(Expression::idle);
    // Idle keeps moving after its transition, so it needs the clock, while still has neither
    // movement nor a transition and stops it at once.
    EXPECT_TRUE(face.frameClockRunning());
    face.setExpression(Expression::still);
    EXPECT_FALSE(face.frameClockRunning());
    face.setExpression(Expression::thinking);
    face.setReduceMotion(true);
    EXPECT_FALSE(face.frameClockRunning());
    EXPECT_DOUBLE_EQ(face.motion().duration, 0) << "reduce motion makes changes instant";
    // Motion has to be on again here, or the clock would stay stopped for that reason and the last
    // check could not tell whether the settling was cancelled.
    face.setReduceMotion(false);
    face.setExpression(Expression::hidden);
    drainEvents();
    clock.advance(200ms);
    face.setExpression(Expression::idle);
    drainEvents();
    // 700 ms after hiding and so past the 350 ms at which the first settling would have ended. If
    // setting idle had not cancelled it, the frame clock would have stopped under a visible,
    // moving face.
    clock.advance(500ms);
    drainEvents();
    EXPECT_TRUE(face.frameClockRunning()) << "a newer expression cancels the settling";
}
