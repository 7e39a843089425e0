/*
 * Checks how RecorderTap passes from one stream to the next. A second start ends the running
 * stream, and continuation then pushes into the new one. A stream's own end is noticed later,
 * through the main thread's event loop, so the tests call drainEvents before they check its
 * effect.
 */
#include "audio/RecorderTap.h"
#include "StreamCollector.h"
#include "TestUtil.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

TEST(RecorderTapTest, RestartEndsTheFirstStreamAndKeepsTheSecond)
{
    RecorderTap tap;
    QSignalSpy activeChanges(&tap, &RecorderTap::activeChanged);
    const QUuid initial = tap.generation();
    EXPECT_FALSE(tap.isActive());
    StreamCollector<QByteArray> first(tap.start());
    tap.continuation()->push("a");
    StreamCollector<QByteArray> second(tap.start());
    EXPECT_EQ(activeChanges.size(), 1) << "a restart keeps the tap active without a change notice";
    EXPECT_NE(tap.generation(), initial);
    ASSERT_TRUE(first.waitForEnd());
    EXPECT_EQ(first.items(), QList<QByteArray>{"a"}) << "items pushed before the end still arrive";
    // Runs the first stream's queued end notice now; otherwise the next check would pass before
    // the notice had a chance to clear the second stream.
    drainEvents();
    EXPECT_TRUE(tap.isActive()) << "the first stream's late end notice leaves the second in place";
    tap.continuation()->push("b");
    const QUuid beforeStop = tap.generation();
    tap.stop();
    EXPECT_NE(tap.generation(), beforeStop);
    EXPECT_FALSE(tap.isActive());
    // One notice for the first start and one for the stop.
    EXPECT_EQ(activeChanges.size(), 2);
    ASSERT_TRUE(second.waitForEnd());
    EXPECT_EQ(second.items(), QList<QByteArray>{"b"});
}

TEST(RecorderTapTest, AConsumerThatGivesUpFreesTheTap)
{
    RecorderTap tap;
    auto stream = tap.start();
    // Attached after start, so the single notice counted below is the end of the recording.
    QSignalSpy activeChanges(&tap, &RecorderTap::activeChanged);
    stream->cancel();
    EXPECT_TRUE(tap.isActive()) << "cleared on the main thread, later";
    drainEvents();
    EXPECT_FALSE(tap.isActive());
    EXPECT_EQ(activeChanges.size(), 1) << "pages that gate on the recording learn it ended";
    const QUuid generation = tap.generation();
    tap.stop();
    EXPECT_NE(tap.generation(), generation) << "stop without a stream still renews the generation";
}
