/*
 * Checks when a task's body runs relative to its creator and what its waiters and its handle see
 * at the end, with the test turning the event loop by hand.
 */
#include "TestUtil.h"

#include "support/AppError.h"
#include "support/TaskHandle.h"

#include <gtest/gtest.h>

TEST(TaskHandleTest, BodyStartsOnALaterTurnAndEveryWaiterSeesTheEnd)
{
    QStringList steps;
    TaskHandle handle = TaskHandle::start([&](CancelToken) -> QCoro::Task<void> {
        steps.append("body");
        co_await yieldToEventLoop();
        steps.append("after yield");
        // The exception ends the body but stays inside the task: both waiters still resume and the
        // count reaches 2.
        throw AppError("失败不外泄");
    });
    steps.append("creator");
    EXPECT_TRUE(handle.isRunning());

    int waiters = 0;
    auto wait = [&]() -> QCoro::Task<void> {
        co_await handle.completion()->wait();
        ++waiters;
    };
    auto first = wait();
    auto second = wait();
    ASSERT_TRUE(pumpUntil([&] { return waiters == 2; }));
    EXPECT_EQ(steps, (QStringList{"creator", "body", "after yield"}));
    EXPECT_FALSE(handle.isRunning());
}

TEST(TaskHandleTest, CancelledBeforeItsTurnNeverRuns)
{
    bool ran = false;
    TaskHandle handle = TaskHandle::start([&](CancelToken) -> QCoro::Task<void> {
        ran = true;
        co_return;
    });
    handle.cancel();
    // Gives the cancelled body the turn it would have started on, so ran staying false means
    // something.
    drainEvents();
    EXPECT_FALSE(ran);
    EXPECT_FALSE(handle.isRunning());
    EXPECT_FALSE(TaskHandle().isRunning());
}
