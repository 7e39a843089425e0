#include "ui/onboarding/DemoTimeline.h"

#include "support/Text.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// How many of count characters show at a share of the reveal. The tolerance keeps a share that lands on a whole
// character in exact arithmetic (6.85 s of the worked cycle) from losing it to binary rounding.
qsizetype revealed(double share, qsizetype count)
{
    return qsizetype(std::floor(share * double(count) + 1e-9));
}

double smooth(double x)
{
    return x * x * (3 - 2 * x);
}

} // namespace

OnboardingDemoFrame::Cycle OnboardingDemoFrame::cycle(const QString &spoken, const QString &output)
{
    Cycle c;
    c.speaking = std::clamp(double(Text::graphemeCount(spoken)) / 14.0, 3.5, 6.5);
    c.result = std::max(double(Text::graphemeCount(output)) / 24.0, 4.5);
    c.speakingEnd = kWaiting + c.speaking;
    c.processingEnd = c.speakingEnd + kProcessing;
    c.length = c.processingEnd + c.result;
    return c;
}

OnboardingDemoFrame OnboardingDemoFrame::at(const QString &spoken, const QString &output, double elapsed)
{
    const Cycle c = cycle(spoken, output);
    double t = (std::isfinite(elapsed) && elapsed >= 0) ? elapsed : 0.0;
    t = std::fmod(t, c.length);

    OnboardingDemoFrame frame;
    if (t < kWaiting) {
        frame.phase = Phase::waiting;
    } else if (t < c.speakingEnd) {
        frame.phase = Phase::speaking;
        const double share = std::min((t - kWaiting) / (c.speaking - 0.35), 1.0);
        frame.spoken = Text::firstGraphemes(spoken, revealed(share, Text::graphemeCount(spoken)));
    } else if (t < c.processingEnd) {
        frame.phase = Phase::processing;
        frame.spoken = spoken;
    } else {
        frame.phase = Phase::result;
        frame.spoken = spoken;
        const double share = std::min((t - c.processingEnd) / 0.85, 1.0);
        frame.output = Text::firstGraphemes(output, revealed(share, Text::graphemeCount(output)));
    }

    // The hand works towards the start press until it has to move on to the stop press.
    const bool towardsStop = t >= c.speakingEnd - 0.95;
    frame.tap = towardsStop ? Tap::stop : Tap::start;
    const double press = towardsStop ? c.speakingEnd : kWaiting;
    frame.keyPressed = t >= press - 0.3 && t < press;
    frame.pressDepth = frame.keyPressed ? std::sin(std::numbers::pi * (t - (press - 0.3)) / 0.3) : 0.0;
    const double in = std::clamp((t - (press - 0.95)) / 0.65, 0.0, 1.0);
    const double out = std::clamp((t - press) / 0.55, 0.0, 1.0);
    frame.handProgress = smooth(in) * (1 - smooth(out));
    return frame;
}
