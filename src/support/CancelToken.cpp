/*
 * Cancels once and for good through a state that tokens share. Callbacks registered before the
 * cancel run on the cancelling thread, in order of registration; a later one runs at once inside
 * onCancel(). A parent reaches its children by such a callback.
 */
#include "support/CancelToken.h"

#include "support/AppError.h"

#include <map>
#include <mutex>
#include <vector>

struct CancelToken::State {
    std::mutex mutex;
    bool cancelled = false;
    // Starts at 1, as an id of 0 means nothing was registered.
    CallbackId nextId = 1;
    std::map<CallbackId, std::function<void()>> callbacks;
};

CancelToken::CancelToken() : m_state(std::make_shared<State>()) {}

void CancelToken::cancel() const
{
    std::vector<std::function<void()>> toRun;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->cancelled)
            return;
        m_state->cancelled = true;
        for (auto &[id, fn] : m_state->callbacks)
            toRun.push_back(std::move(fn));
        m_state->callbacks.clear();
    }
    // Run unlocked: a callback that uses this token would otherwise deadlock on its mutex.
    for (auto &fn : toRun)
        fn();
}

bool CancelToken::isCancelled() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->cancelled;
}

void CancelToken::throwIfCancelled() const
{
    if (isCancelled())
        throw CancelledError();
}

CancelToken::CallbackId CancelToken::onCancel(std::function<void()> fn) const
{
    {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->cancelled) {
            const CallbackId id = m_state->nextId++;
            m_state->callbacks.emplace(id, std::move(fn));
            return id;
        }
    }
    fn();
    return 0;
}

void CancelToken::removeCallback(CallbackId id) const
{
    if (id == 0)
        return;
    std::lock_guard lock(m_state->mutex);
    // A callback that cancel() has already taken out can still run after this.
    m_state->callbacks.erase(id);
}

CancelToken CancelToken::child() const
{
    CancelToken child;
    std::weak_ptr<State> weakChild = child.m_state;
    // With the parent already cancelled, this runs at once and the child is returned cancelled.
    onCancel([weakChild] {
        if (auto state = weakChild.lock()) {
            CancelToken t;
            t.m_state = state;
            t.cancel();
        }
    });
    // The parent holds the child weakly: a child that is gone ignores the parent's cancel.
    return child;
}
