/*
 * Drains an asynchronous stream in a coroutine that starts with the collector, while the test
 * pumps the event loop and looks at what has arrived. The coroutine and the collector share one
 * state block.
 */
#pragma once

#include "TestUtil.h"

#include "support/AsyncStream.h"

#include <QList>
#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>

// Reads a stream to its end in the background, keeping every item and how the stream ended.
template <typename T> class StreamCollector {
public:
    explicit StreamCollector(typename AsyncStream<T>::Ptr stream)
        : m_state(std::make_shared<State>())
    {
        // The returned task is dropped, but the coroutine runs on; its own shared pointer keeps
        // the state alive even when the collector goes first.
        run(m_state, std::move(stream));
    }

    const QList<T> &items() const { return m_state->items; }
    bool ended() const { return m_state->ended; }
    bool endedWithError() const { return m_state->ended && m_state->error; }

    bool waitForEnd(int ms = 20000)
    {
        return pumpUntil([this] { return m_state->ended; }, ms);
    }
    bool waitForCount(qsizetype count, int ms = 20000)
    {
        // The stream's end also stops the wait: when it ends with 2 items and 3 are wanted, this
        // fails without waiting out the limit.
        return pumpUntil([this, count] { return m_state->items.size() >= count || m_state->ended; }, ms) &&
               m_state->items.size() >= count;
    }

    // The error the stream ended with, when it is of type E.
    template <typename E> std::optional<E> errorAs() const
    {
        if (!m_state->error)
            return std::nullopt;
        try {
            std::rethrow_exception(m_state->error);
        } catch (const E &error) {
            return error;
        } catch (...) {
            return std::nullopt;
        }
    }

private:
    struct State {
        QList<T> items;
        bool ended = false;
        std::exception_ptr error;
    };

    static QCoro::Task<void> run(std::shared_ptr<State> state, typename AsyncStream<T>::Ptr stream)
    {
        try {
            while (auto item = co_await stream->next())
                state->items.append(std::move(*item));
        } catch (...) {
            state->error = std::current_exception();
        }
        // Set last and on both paths, so whoever sees the end also sees the final error.
        state->ended = true;
    }

    std::shared_ptr<State> m_state;
};
