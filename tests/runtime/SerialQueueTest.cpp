/*
 * Submits closures that record their order and any overlap, then flushes the queue and checks the
 * records. A second round shows that neither a flush from the worker itself nor an exception
 * stalls later items.
 */
#include "support/SerialQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

TEST(SerialQueueTest, RunsItemsOneAtATimeInOrderAndWaitUntilIdleFlushes)
{
    SerialQueue queue("cn.torvek.quillon.test");
    std::vector<int> order;
    std::atomic<int> running{0};
    bool overlapped = false;
    for (int i = 0; i < 50; ++i) {
        // i is copied because the loop moves on before the item runs, while order and overlapped
        // are shared without a lock, relying on items never overlapping.
        queue.submit([&, i] {
            if (running.fetch_add(1) != 0)
                overlapped = true;
            if (i % 10 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            order.push_back(i);
            running.fetch_sub(1);
        });
    }
    queue.waitUntilIdle();
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(order[size_t(i)], i);
    EXPECT_FALSE(overlapped);

    bool ranOnWorker = false;
    queue.submit([&] {
        ranOnWorker = queue.isCurrent();
        queue.waitUntilIdle(); // must not deadlock on the worker itself
        throw std::runtime_error("a failing item does not stop the queue");
    });
    int after = 0;
    queue.submit([&] { after = 1; });
    queue.waitUntilIdle();
    EXPECT_TRUE(ranOnWorker);
    EXPECT_EQ(after, 1);
}
