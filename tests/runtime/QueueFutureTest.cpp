#include "support/QueueFuture.h"

#include <QSemaphore>
#include <QThreadPool>

#include <gtest/gtest.h>

// Qt's painting hands work to its global pool and waits for it: blocking work of ours filling that pool froze the
// window that painted, for good when the work waited for the main thread in turn.
TEST(QueueFutureTest, BlockingWorkLeavesQtsOwnPoolFree)
{
    QSemaphore gate;
    const int held = QThreadPool::globalInstance()->maxThreadCount();
    QList<QFuture<int>> futures;
    for (int i = 0; i < held; ++i)
        futures.append(runOnThreadPool<int>([&gate] {
            gate.acquire();
            return 1;
        }));

    QSemaphore done;
    QThreadPool::globalInstance()->start([&done] { done.release(); });
    const bool ran = done.tryAcquire(1, 5000);
    gate.release(held);
    int results = 0;
    for (QFuture<int> &future : futures) {
        future.waitForFinished();
        results += future.result();
    }
    EXPECT_TRUE(ran) << "work given to Qt's pool runs while ours waits";
    EXPECT_EQ(results, held);
}
