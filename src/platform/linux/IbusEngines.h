#pragma once

#include <QByteArray>

#include <atomic>

// ibus's engines asked to commit what they compose, over a connection of this call's own to ibus's bus. It blocks:
// opening a connection to ibus waits for the daemon to answer (a stopped daemon, or a socket that accepts and never
// answers, never does), so it runs on a thread of its own, never on the main thread, and ends soon after cancelled
// is set (within a tenth of a second, once the socket is connected).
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
    static Outcome commitCompositions(const QByteArray &address, const std::atomic<bool> &cancelled);
};
