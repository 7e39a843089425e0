#pragma once

#include <QByteArray>

#include <atomic>
#include <functional>

// ibus's engines asked to commit what they compose, over a connection of this call's own to ibus's bus. It blocks, so
// it runs on a thread of its own, never on the main thread: a daemon that stands still (stopped, hung) takes no
// connection and answers nothing, and one whose listen queue is full keeps even the connecting waiting. Every step,
// the connecting included, waits a turn at a time (a twentieth of a second) and ends once the caller gives up.
class IbusEngines {
public:
    enum class Outcome {
        // No engine was composing: the Return went nowhere.
        clear,
        // An engine took the Return: its composition was committed as typed.
        committed,
        // The daemon went away, or there is none at the address: nothing of it can hold a composition.
        gone,
        // Given up (cancelled) before every engine answered.
        cancelled,
    };

    // Sends a Return, press and release as a keyboard sends them, to every engine that ibus serves: an engine that
    // composes takes it and commits the composition as typed, an idle one leaves it and nothing reaches the field.
    // Hands the outcome to answered (within a turn once cancelled is set). Then, with the same connection and until
    // cancelled, it watches the keys ibus hands to its panel extension, whose Unicode entry (Ctrl+Shift+U) and emoji
    // entry take every key the engine leaves while one of them is open: a paste chord's press handed there is a paste
    // that entry took. The entry is then ended as its own Return ends it, and entryEnded called.
    static void commitCompositions(const QByteArray &address, const std::atomic<bool> &cancelled,
                                   const std::function<void(Outcome)> &answered,
                                   const std::function<void()> &entryEnded);
    // Whether the daemon at the address keeps a new client waiting until givenUp is true (asked once a turn): it does
    // not take the connection, or does not answer the client's Hello, by then. An address where nobody listens (the
    // connection refused: no daemon runs now) keeps nobody waiting, nor does a daemon that closes the connection or
    // answers in any way.
    static bool keepsWaiting(const QByteArray &address, const std::function<bool()> &givenUp);
};
