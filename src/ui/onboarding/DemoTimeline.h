#pragma once

#include <QString>

// One picture of the scripted voice demo: a looping cycle of waiting, speaking (the sentence revealed), processing
// and the result (the output revealed), with the press of the key and the hand that presses it.
struct OnboardingDemoFrame {
    enum class Phase { waiting, speaking, processing, result };
    // Which press the hand is busy with.
    enum class Tap { start, stop };

    Phase phase = Phase::waiting;
    QString spoken;
    QString output;
    bool keyPressed = false;
    Tap tap = Tap::start;
    double handProgress = 0; // 0 (away) … 1 (on the key)
    double pressDepth = 0;   // 0 … 1

    bool operator==(const OnboardingDemoFrame &) const = default;

    // The frame elapsed seconds into the loop; a negative, infinite or undefined time counts as 0. Pure: it keeps no
    // state, so the demo may call it for every animation frame.
    static OnboardingDemoFrame at(const QString &spoken, const QString &output, double elapsed);

    // The phases' lengths in seconds for the texts (counted in user-perceived characters).
    struct Cycle {
        double speaking = 0;      // S: count / 14, within 3.5 … 6.5
        double result = 0;        // R: count / 24, at least 4.5
        double speakingEnd = 0;   // E = 1.6 + S
        double processingEnd = 0; // F = E + 0.9
        double length = 0;        // L = F + R
    };
    static Cycle cycle(const QString &spoken, const QString &output);

    static constexpr double kWaiting = 1.6;
    static constexpr double kProcessing = 0.9;
};
