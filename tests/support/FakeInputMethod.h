#pragma once

#include "platform/InputMethod.h"

#include <functional>

// An input method whose answer the test sets. Counts the settlings and the resumes; onSettle runs at the moment of
// settling (to look at what was sent before it).
class FakeInputMethod final : public InputMethod {
public:
    QCoro::Task<Settled> settleComposition() override
    {
        ++settles;
        if (onSettle)
            onSettle();
        co_return answer;
    }
    void resume() override { ++resumes; }

    Settled answer = Settled::clear;
    int settles = 0;
    int resumes = 0;
    std::function<void()> onSettle;
};
