#pragma once

#include "platform/LocalSocketPeers.h"

#include <deque>
#include <mutex>

// Scripted answers about a socket peer: each call takes the next answer of its queue, the last one repeats.
// An empty optional answers "unreadable" with errno `error`.
class FakeLocalSocketPeers final : public LocalSocketPeers {
public:
    FakeLocalSocketPeers(std::deque<std::optional<Credentials>> credentials,
                         std::deque<std::optional<QString>> executables, int error = 2)
        : m_credentials(std::move(credentials))
        , m_executables(std::move(executables))
        , m_error(error)
    {}

    std::optional<Credentials> credentials(int, int *error) override { return next(m_credentials, error); }
    std::optional<QString> executable(pid_t, int *error) override { return next(m_executables, error); }

private:
    template <typename T> std::optional<T> next(std::deque<std::optional<T>> &answers, int *error)
    {
        std::lock_guard lock(m_mutex);
        std::optional<T> answer = answers.front();
        if (answers.size() > 1)
            answers.pop_front();
        if (!answer)
            *error = m_error;
        return answer;
    }

    std::mutex m_mutex;
    std::deque<std::optional<Credentials>> m_credentials;
    std::deque<std::optional<QString>> m_executables;
    int m_error;
};
