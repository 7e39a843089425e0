#pragma once

#include "platform/KeyHandlingProbe.h"

#include <QList>

#include <coroutine>
#include <memory>
#include <utility>
#include <vector>

// Answers `answer` at once, or, while holdAnswers is set, when answerHeld() is called (with answer then), or
// unanswered once its bound has passed on the test's clock, as a program or input method holding the keys does.
class FakeKeyHandlingProbe final : public KeyHandlingProbe {
public:
    explicit FakeKeyHandlingProbe(Clock &clock)
        : m_clock(clock)
    {}
    ~FakeKeyHandlingProbe() override { answerHeld(); }

    QCoro::Task<Outcome> awaitKeysHandled(quint64 window, Clock::Duration within) override
    {
        asked.append(window);
        if (!holdAnswers)
            co_return answer;
        auto held = std::make_shared<Held>();
        m_held.push_back(held);
        const TimerHandle timer = m_clock.schedule(within, [held] { held->release(Outcome::unanswered); });
        Awaiter awaiter{held};
        co_await awaiter;
        timer.cancel();
        co_return *held->outcome;
    }
    // Every question held so far is answered with `answer`.
    void answerHeld()
    {
        for (const auto &held : std::exchange(m_held, {}))
            held->release(answer);
    }

    Outcome answer = Outcome::handled;
    bool holdAnswers = false;
    // Each window asked about, in order.
    QList<quint64> asked;

private:
    struct Held {
        std::optional<Outcome> outcome;
        std::coroutine_handle<> waiter;
        void release(Outcome o)
        {
            if (outcome)
                return;
            outcome = o;
            if (auto w = std::exchange(waiter, nullptr))
                w.resume();
        }
    };
    struct Awaiter {
        std::shared_ptr<Held> held;
        bool await_ready() const { return bool(held->outcome); }
        void await_suspend(std::coroutine_handle<> handle) { held->waiter = handle; }
        void await_resume() const {}
    };
    Clock &m_clock;
    std::vector<std::shared_ptr<Held>> m_held;
};
