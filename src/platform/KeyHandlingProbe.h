#pragma once

#include "support/Clock.h"

#include <QtGlobal>
#include <qcoro/qcorotask.h>

// Whether the programs a paste's keys pass through have handled them, asked of them rather than guessed from a read or
// a time: the window's own program answers a question sent behind the keys once it has taken them off its queue, and
// the input method that serves the window answers a round trip once it has handled the key the window handed it
// before. A window's read of the clipboard is not its paste until then: it may answer our write's change of owner
// while its keys wait in an input method. Main thread; nothing waits on a peer.
class KeyHandlingProbe {
public:
    enum class Outcome {
        // The window's program and its input method have handled every key sent before the question.
        handled,
        // The window's program has taken every key sent before the question off its queue, and no input method stood
        // between (none runs, or the keys did not pass through one): nothing hands one of them back later.
        handledByWindow,
        // The window's program answers no such question (it does not take part in the protocol): only its read tells.
        cannotAsk,
        // Not answered within the bound: the keys may still be held, by the program or by its input method.
        unanswered,
    };

    virtual ~KeyHandlingProbe() = default;

    // Asks about the keys sent so far into the window; answers within `within` from now.
    virtual QCoro::Task<Outcome> awaitKeysHandled(quint64 window, Clock::Duration within) = 0;
};
