#pragma once

#include <qcoro/qcorotask.h>

// The input method (fcitx5, ibus) that stands between synthesised keys and the focused field. While the user composes
// (pinyin typed, not yet committed), it sees every key first: some swallow a paste chord whole, others let the paste
// land beside the composition, where the application may drop it again when the composition is committed. So before
// a paste, an open composition is committed as typed and the paste lands after it.
// Main thread.
class InputMethod {
public:
    enum class Settled {
        // No input method answers for the focused field, or nothing is being composed there.
        clear,
        // The composition that may have been open was committed into the focused field.
        committed,
        // An input method runs but did not answer in time: a composition may be open, and a paste now may be lost.
        unanswered,
    };

    virtual ~InputMethod() = default;

    // Commits the composition open in the focused field, if any. Never throws; answers within a bound of its own.
    virtual QCoro::Task<Settled> settleComposition() = 0;
    // Once the paste's keys are sent, or the paste is given up: gives back what settleComposition switched (the
    // input method's own on/off state), so that the user goes on typing as before.
    virtual void resume() = 0;
};
