/*
 * Suspends a coroutine until a network reply finishes, and records in a shared state whether the
 * reply, the timeout or the cancel came first. Timeout and cancel do not resume the coroutine
 * themselves: they note their ending and abort the reply, whose finished signal then resumes it.
 * Afterwards the callbacks are disarmed and the noted ending becomes a result or a CancelledError.
 */
#include "support/NetworkAwait.h"

#include "support/AppError.h"

#include <QPointer>

#include <coroutine>

namespace {

enum class Ending { none, finished, timedOut, cancelled };

struct ReplyWait {
    QPointer<QNetworkReply> reply;
    Ending ending = Ending::none;
    std::coroutine_handle<> handle;
    QMetaObject::Connection connection;
    CancelToken token;
    CancelToken::CallbackId callbackId = 0;
    TimerHandle timer;
};

void abortWith(const std::shared_ptr<ReplyWait> &state, Ending ending)
{
    if (state->ending != Ending::none || !state->reply || state->reply->isFinished())
        return;
    // Set before abort(), which emits finished: the handler keeps an ending already set, and would
    // otherwise record a plain finish.
    state->ending = ending;
    state->reply->abort();
}

void arm(const std::shared_ptr<ReplyWait> &state, Clock *clock, Clock::Duration timeout)
{
    // Weak, so that a late callback finds the state gone and does nothing.
    std::weak_ptr<ReplyWait> weak = state;
    state->callbackId = state->token.onCancel([weak] {
        if (auto st = weak.lock())
            abortWith(st, Ending::cancelled);
    });
    if (clock && timeout > Clock::Duration::zero())
        state->timer = clock->schedule(timeout, [weak] {
            if (auto st = weak.lock())
                abortWith(st, Ending::timedOut);
        });
}

void disarm(const std::shared_ptr<ReplyWait> &state)
{
    state->token.removeCallback(state->callbackId);
    state->timer.cancel();
}

struct ReplyAwaiter {
    std::shared_ptr<ReplyWait> state;

    // A null or already finished reply does not suspend; ending stays none, which awaitReply
    // returns as finished.
    bool await_ready() const { return !state->reply || state->reply->isFinished(); }

    void await_suspend(std::coroutine_handle<> handle)
    {
        state->handle = handle;
        std::weak_ptr<ReplyWait> weak = state;
        state->connection = QObject::connect(state->reply.data(), &QNetworkReply::finished, state->reply.data(), [weak] {
            auto st = weak.lock();
            if (!st)
                return;
            // One resume per wait: resuming the handle again would be undefined behaviour.
            QObject::disconnect(st->connection);
            if (st->ending == Ending::none)
                st->ending = Ending::finished;
            st->handle.resume();
        });
    }

    void await_resume() const {}
};

std::shared_ptr<ReplyWait> makeWait(QNetworkReply *reply, const CancelToken &token)
{
    auto state = std::make_shared<ReplyWait>();
    state->reply = reply;
    state->token = token;
    return state;
}

} // namespace

QCoro::Task<ReplyOutcome> awaitReply(QNetworkReply *reply, CancelToken token, Clock *clock, Clock::Duration timeout)
{
    auto state = makeWait(reply, token);
    if (token.isCancelled()) {
        abortWith(state, Ending::cancelled);
        throw CancelledError();
    }
    arm(state, clock, timeout);
    // A named awaiter: GCC 12 destroys a brace-initialised temporary awaiter twice.
    ReplyAwaiter awaiter{state};
    co_await awaiter;
    disarm(state);
    // A token cancelled by now wins even over a reply that finished or timed out first.
    if (state->ending == Ending::cancelled || token.isCancelled())
        throw CancelledError();
    co_return state->ending == Ending::timedOut ? ReplyOutcome::timedOut : ReplyOutcome::finished;
}
