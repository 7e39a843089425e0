/*
 * Hands out tokens that count themselves: creating one raises a shared counter and destroying it
 * lowers the counter, so *held is the number still alive.
 */
#pragma once

#include "platform/ProcessActivity.h"

#include <QStringList>

#include <memory>

// Records the activities begun and how many are still held.
class FakeProcessActivity final : public ProcessActivity {
public:
    std::unique_ptr<Token> beginIdleInhibit(const QString &reason) override
    {
        reasons.append(reason);
        return std::make_unique<Held>(held);
    }

    QStringList reasons;
    // Shared with the tokens, so one that outlives this object still has a counter to lower.
    std::shared_ptr<int> held = std::make_shared<int>(0);

private:
    class Held final : public Token {
    public:
        explicit Held(std::shared_ptr<int> count)
            : m_count(std::move(count))
        {
            ++*m_count;
        }
        ~Held() override { --*m_count; }

    private:
        std::shared_ptr<int> m_count;
    };
};
