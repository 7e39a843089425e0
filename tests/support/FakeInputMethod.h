#pragma once

#include "platform/InputMethod.h"

#include <QList>

#include <functional>

// An input method whose answer the test sets. Counts the settlings and the resumes (each settling switches something,
// named by its count); onSettle runs at the moment of settling (to look at what was sent before it).
class FakeInputMethod final : public InputMethod {
public:
    QCoro::Task<Settling> settleComposition() override
    {
        ++settles;
        if (onSettle)
            onSettle();
        co_return Settling{answer, quint64(settles), staysOn};
    }
    void resume(quint64 switched) override
    {
        ++resumes;
        resumed.append(switched);
    }
    QCoro::Task<KeysHandled> awaitHandled(Clock::Duration) override
    {
        ++roundTrips;
        co_return handles;
    }

    Settled answer = Settled::clear;
    // Whether it stays on after a commit, as ibus does.
    bool staysOn = false;
    int settles = 0;
    int resumes = 0;
    // How a round trip is answered, and how many were made.
    KeysHandled handles = KeysHandled::handled;
    int roundTrips = 0;
    // The switches given back, in order: each settling hands out its count.
    QList<quint64> resumed;
    std::function<void()> onSettle;
};
