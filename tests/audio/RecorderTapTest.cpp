#include "audio/RecorderTap.h"
#include "StreamCollector.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

TEST(RecorderTapTest, RestartEndsTheFirstStreamAndKeepsTheSecond)
{
    RecorderTap tap;
    const QUuid initial = tap.generation();
    EXPECT_FALSE(tap.isActive());
    StreamCollector<QByteArray> first(tap.start());
    tap.continuation()->push("a");
    StreamCollector<QByteArray> second(tap.start());
    EXPECT_NE(tap.generation(), initial);
    ASSERT_TRUE(first.waitForEnd());
    EXPECT_EQ(first.items(), QList<QByteArray>{"a"}) << "items pushed before the end still arrive";
    drainEvents();
    EXPECT_TRUE(tap.isActive()) << "the first stream's late end notice leaves the second in place";
    tap.continuation()->push("b");
    const QUuid beforeStop = tap.generation();
    tap.stop();
    EXPECT_NE(tap.generation(), beforeStop);
    EXPECT_FALSE(tap.isActive());
    ASSERT_TRUE(second.waitForEnd());
    EXPECT_EQ(second.items(), QList<QByteArray>{"b"});
}

TEST(RecorderTapTest, AConsumerThatGivesUpFreesTheTap)
{
    RecorderTap tap;
    auto stream = tap.start();
    stream->cancel();
    EXPECT_TRUE(tap.isActive()) << "cleared on the main thread, later";
    drainEvents();
    EXPECT_FALSE(tap.isActive());
    const QUuid generation = tap.generation();
    tap.stop();
    EXPECT_NE(tap.generation(), generation) << "stop without a stream still renews the generation";
}
