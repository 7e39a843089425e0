/*
 * Drives clocks, cancel tokens, streams and shared results through small coroutines that write
 * their outcome into variables owned by the test. Those coroutines take references, so the
 * variables and clocks must outlive the tasks. With TestClock, time moves when the test calls
 * advance(), and the checks follow directly; tests with a real timer, a producer thread or a
 * stream reader pump the event loop until a flag is set.
 */
#include "TestClock.h"
#include "TestUtil.h"

#include "support/AppError.h"
#include "support/AsyncStream.h"
#include "support/CancelToken.h"
#include "support/SharedResult.h"
#include "support/ThreadContext.h"

#include <QTimer>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;

namespace {

struct Outcome {
    bool done = false;
    bool cancelled = false;
    QString error;
};

// A QCoro task starts running when it is called, so the sleep is already waiting when this
// returns. Both endings set done: done alone means the time ran out, done with cancelled means
// CancelledError arrived. The token is copied into the coroutine, while clock and out are
// references.
QCoro::Task<void> sleepInto(Clock &clock, Clock::Duration d, CancelToken token, Outcome &out)
{
    try {
        co_await clock.sleep(d, token);
    } catch (const CancelledError &) {
        out.cancelled = true;
    }
    out.done = true;
}

} // namespace

TEST(ClockTest, LongSleepEndsWhenTestTimeAdvances)
{
    TestClock clock;
    Outcome out;
    const QDateTime start = clock.now();
    auto task = sleepInto(clock, 180s, {}, out);
    // 179,999 ms is one millisecond short of 180 s, so the sleeper must still wait; the next 1 ms
    // reaches the due time exactly, and that is enough to wake it.
    clock.advance(179'999ms);
    EXPECT_FALSE(out.done);
    clock.advance(1ms);
    EXPECT_TRUE(out.done);
    EXPECT_FALSE(out.cancelled);
    EXPECT_EQ(start.secsTo(clock.now()), 180);
    EXPECT_EQ(clock.pendingCount(), 0);
}

TEST(ClockTest, CancelEndsSleepWithCancelledError)
{
    TestClock clock;
    CancelToken token;
    Outcome out;
    auto task = sleepInto(clock, 10s, token, out);
    token.cancel();
    // No events are pumped between the cancel and this check, so cancel() must resume the sleeper
    // before it returns.
    EXPECT_TRUE(out.done);
    EXPECT_TRUE(out.cancelled);
    EXPECT_EQ(clock.pendingCount(), 0) << "the timer of a cancelled sleep is cancelled too";

    Outcome already;
    auto second = sleepInto(clock, 10s, token, already);
    EXPECT_TRUE(already.cancelled) << "an already cancelled token ends the sleep at once";
}

TEST(ClockTest, CallbacksRunInDueOrderIncludingOnesScheduledDuringAdvance)
{
    TestClock clock;
    QStringList order;
    clock.schedule(300ms, [&] { order << "c"; });
    // "a" runs at 100 ms and schedules "b" for 100 + 100 = 200 ms, before "c" at 300 ms. This
    // holds only if the clock reads 100 ms while "a" runs; measured from the end of the one-second
    // step, "b" would fall at 1100 ms and be missing.
    clock.schedule(100ms, [&] {
        order << "a";
        clock.schedule(100ms, [&] { order << "b"; });
    });
    auto cancelled = clock.schedule(150ms, [&] { order << "x"; });
    // cancel() returns true while the callback is still pending. Left alone, "x" would run at 150
    // ms, between "a" and "b".
    EXPECT_TRUE(cancelled.cancel());
    clock.advance(1s);
    EXPECT_EQ(order, (QStringList{"a", "b", "c"}));
}

TEST(ClockTest, SystemClockSleepsInRealTimeAndCancelledCallbacksLeaveNoTimer)
{
    SystemClock clock;
    auto activeTimers = [] {
        int n = 0;
        // Real timers are looked up as children of the thread's context object. Only active ones
        // count, so a stopped timer whose object still exists is taken as gone.
        for (QTimer *t : threadContext()->findChildren<QTimer *>())
            n += t->isActive() ? 1 : 0;
        return n;
    };
    auto cancelled = clock.schedule(10s, [] {});
    EXPECT_EQ(activeTimers(), 1);
    cancelled.cancel();
    EXPECT_EQ(activeTimers(), 0);

    Outcome out;
    const auto before = clock.elapsed();
    auto task = sleepInto(clock, 20ms, {}, out);
    ASSERT_TRUE(pumpUntil([&] { return out.done; }));
    // One millisecond of slack, since a timer that rounds may fire slightly short of the 20 ms
    // asked for.
    EXPECT_GE(clock.elapsed() - before, 19ms);
}

TEST(CancelTokenTest, ChildFollowsParentButNotTheOtherWay)
{
    CancelToken parent;
    CancelToken child = parent.child();
    CancelToken other = parent.child();
    other.cancel();
    EXPECT_FALSE(parent.isCancelled());
    int calls = 0;
    child.onCancel([&] { ++calls; });
    parent.cancel();
    // The second cancel must not run the callbacks again, so calls stays at 1.
    parent.cancel();
    EXPECT_TRUE(child.isCancelled());
    EXPECT_EQ(calls, 1);
    child.onCancel([&] { ++calls; });
    EXPECT_EQ(calls, 2) << "a callback added after the cancel runs at once";
}

namespace {

// An empty result from next() ends the loop as a normal finish and leaves error empty. A cancelled
// read is caught first and recorded as a fixed word, other exceptions by their message. done is
// set last on each path, so items and error are complete once a test sees it.
QCoro::Task<void> readAll(AsyncStream<int>::Ptr stream, QList<int> &items, QString &error, bool &done,
                          CancelToken token = {})
{
    try {
        while (auto item = co_await stream->next(token))
            items.append(*item);
    } catch (const CancelledError &) {
        error = QStringLiteral("cancelled");
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    done = true;
}

} // namespace

TEST(AsyncStreamTest, ProducerThreadKeepsOrderWhileReaderDrains)
{
    auto stream = AsyncStream<int>::create();
    QList<int> items;
    QString error;
    bool done = false;
    auto reader = readAll(stream, items, error, done);
    std::thread producer([stream] {
        for (int i = 0; i < 5000; ++i) {
            stream->push(i);
            // Ten short pauses, at 0, 500 and so on up to 4500, let the reader empty the queue and
            // wait again, so both a filled and a drained queue are met.
            if (i % 500 == 0)
                std::this_thread::sleep_for(1ms);
        }
        stream->finish();
    });
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    producer.join();
    ASSERT_EQ(items.size(), 5000);
    for (int i = 0; i < 5000; ++i)
        ASSERT_EQ(items[i], i);
    EXPECT_TRUE(error.isEmpty());
}

TEST(AsyncStreamTest, ErrorIsRethrownAfterQueuedItemsAndLaterPushesAreDropped)
{
    auto stream = AsyncStream<int>::create();
    int terminations = 0;
    stream->onTermination([&] { ++terminations; });
    stream->push(1);
    stream->push(2);
    // The error takes its place behind 1 and 2, which are still delivered first. It also ends the
    // stream: the push of 3 and the finish() below change nothing, and the termination callback
    // runs once.
    stream->finishWithError(std::runtime_error("connection lost"));
    stream->push(3);
    stream->finish();
    QList<int> items;
    QString error;
    bool done = false;
    auto reader = readAll(stream, items, error, done);
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    EXPECT_EQ(items, (QList<int>{1, 2}));
    EXPECT_EQ(error, "connection lost");
    EXPECT_EQ(terminations, 1);
}

TEST(AsyncStreamTest, CancellingTheReadEndsItWithCancelledErrorAndKeepsTheStream)
{
    auto stream = AsyncStream<int>::create();
    CancelToken token;
    QList<int> items;
    QString error;
    bool done = false;
    auto reader = readAll(stream, items, error, done, token);
    drainEvents();
    EXPECT_FALSE(done);
    token.cancel();
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    EXPECT_EQ(error, "cancelled");
    // The cancel ends the one pending read, not the stream, so a push after it still has somewhere
    // to go.
    EXPECT_FALSE(stream->isFinished());

    // A new reader picks up what comes next.
    QList<int> more;
    QString moreError;
    bool moreDone = false;
    auto second = readAll(stream, more, moreError, moreDone);
    stream->push(7);
    stream->finish();
    ASSERT_TRUE(pumpUntil([&] { return moreDone; }));
    EXPECT_EQ(more, QList<int>{7});
}

TEST(AsyncStreamTest, ConsumerCancelDropsItemsAndRunsTerminationOnce)
{
    auto stream = AsyncStream<int>::create();
    int terminations = 0;
    stream->onTermination([&] { ++terminations; });
    stream->push(1);
    // Unlike finishWithError(), a cancel by the consumer discards what is queued, so the 1 is
    // never read. It already runs the termination callback, and the finish() below must not run it
    // again.
    stream->cancel();
    stream->finish();
    EXPECT_EQ(terminations, 1);
    QList<int> items;
    QString error;
    bool done = false;
    auto reader = readAll(stream, items, error, done);
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    EXPECT_TRUE(items.isEmpty());
}

namespace {

// The failure is thrown after the sleep, so awaiters can line up before either outcome exists.
QCoro::Task<int> slowValue(TestClock &clock, int value, bool fail)
{
    co_await clock.sleep(1s);
    if (fail)
        throw AppError(QStringLiteral("刷新失败"));
    co_return value;
}

QCoro::Task<void> waitShared(SharedResult<int>::Ptr shared, QStringList &results)
{
    try {
        const int v = co_await shared->wait();
        results << QString::number(v);
    } catch (const AppError &e) {
        results << e.message();
    }
}

} // namespace

TEST(SharedResultTest, EveryAwaiterGetsTheSameValueOrTheSameError)
{
    for (bool fail : {false, true}) {
        TestClock clock;
        int starts = 0;
        // This lambda has no co_ keyword, so it is a plain function that counts the call and hands
        // on the task of slowValue; no coroutine frame depends on its captures.
        auto op = [&]() -> QCoro::Task<int> {
            ++starts;
            return slowValue(clock, 42, fail);
        };
        auto shared = SharedResult<int>::start(op());
        QStringList results;
        auto a = waitShared(shared, results);
        auto b = waitShared(shared, results);
        auto c = waitShared(shared, results);
        EXPECT_TRUE(results.isEmpty());
        // All three awaiters are suspended by now, and this one step must resume each of them
        // before advance() returns.
        clock.advance(1s);
        const QString expected = fail ? QStringLiteral("刷新失败") : QStringLiteral("42");
        EXPECT_EQ(results, (QStringList{expected, expected, expected}));
        EXPECT_EQ(starts, 1);
        // A late awaiter gets the kept result at once.
        auto d = waitShared(shared, results);
        EXPECT_EQ(results.size(), 4);
        EXPECT_EQ(results.last(), expected);
    }
}
