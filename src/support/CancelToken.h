#pragma once

#include <functional>
#include <memory>

// A shared cancellation flag. Copies share one state; callbacks run on the thread that cancels.
class CancelToken {
public:
    using CallbackId = unsigned long long;

    CancelToken();

    void cancel() const;
    bool isCancelled() const;
    // Throws CancelledError when cancelled.
    void throwIfCancelled() const;

    // Runs fn once when the token is cancelled; at once (returning 0) when it already is.
    CallbackId onCancel(std::function<void()> fn) const;
    void removeCallback(CallbackId id) const;

    // A new token that is cancelled with this one, and can also be cancelled alone.
    CancelToken child() const;

    bool operator==(const CancelToken &other) const { return m_state == other.m_state; }

private:
    struct State;
    std::shared_ptr<State> m_state;
};
