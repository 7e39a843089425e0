#pragma once

#include "support/Clock.h"

#include <QtGlobal>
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

    // What one settling found, and what it switched for its paste.
    struct Settling {
        Settled settled = Settled::clear;
        // Names the switch this settling made, to be given back by resume(); 0 when it switched nothing.
        quint64 switched = 0;
        // The input method that serves the focused field stays on after the commit (ibus): a letter typed in the
        // instant before the paste's keys opens a composition again, which may take the keys for itself. False where
        // the one serving it is switched off for the paste (fcitx5), whatever else runs beside it.
        bool staysOn = false;
    };

    virtual ~InputMethod() = default;

    // Commits the composition open in the focused field, if any. Never throws; answers within a bound of its own,
    // and at once when the input method goes away while asked.
    virtual QCoro::Task<Settling> settleComposition() = 0;
    // Once the paste's keys are sent, or the paste is given up: gives back what that settling switched (the input
    // method's own on/off state in the field it was switched in), so that the user goes on typing there as before.
    // Only that field is switched back, and only while it has the focus: when the focus has moved on, it is switched
    // back once it has the focus again, and another field's state is never touched. Where the input method shares one
    // state between fields (a setting of its own), the fields that share it are given it back with it, at once.
    virtual void resume(quint64 switched) = 0;
    // Whether an input method between the paste's keys and the focused field has handled them.
    enum class KeysHandled {
        // The one that serves the field has: fcitx5 answers a round trip after every message it was handed before, a
        // key the field's module passed it first; ibus has replied to the field's client for the paste chord.
        handled,
        // None stood between: no input method runs, or the keys did not pass through one. Nothing holds a key to hand
        // it back later.
        noneBetween,
        // Not known within the bound: it stands still, holding what it has, or cannot be watched.
        unknown,
    };
    // Whether the input method that serves the focused field has handled the keys a paste sent there after its
    // settling; at once where none runs or the keys did not pass through one.
    virtual QCoro::Task<KeysHandled> awaitHandled(Clock::Duration within) = 0;
};
