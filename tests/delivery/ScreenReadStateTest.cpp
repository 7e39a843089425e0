/*
 * Checks the bounded reads of accessibility attributes and the tallies kept beside them. The reads
 * take the shared state with its tree, clock and deadline, and return an empty optional when the
 * time is up, the attribute cannot be read or its value has the wrong type. The tests move the
 * clock by hand and use the messages recorded by the fake tree to tell a refused read from a
 * failed one.
 */
#include "ScreenTextFixture.h"

using namespace std::chrono_literals;

namespace {

using BoundedReadTest = ScreenTextFixture;

TEST_F(BoundedReadTest, ReadsStopAtTheDeadlineWithoutAMessage)
{
    const AxElement w = window();
    // One millisecond before the 1.2 s budget ends a read still goes out; at exactly 1200 ms it is
    // refused. A refused read leaves the error counts empty, because running out of time is not an
    // error reported by the application.
    clock.advance(1199ms);
    EXPECT_EQ(FocusContext::copyString(state, w, AxAttribute::role), role("AXWindow"));
    EXPECT_EQ(tree.messages().size(), 1);

    clock.advance(1ms);
    EXPECT_FALSE(FocusContext::beforeDeadline(state));
    EXPECT_FALSE(FocusContext::copyAttribute(state, w, AxAttribute::role));
    EXPECT_FALSE(FocusContext::elementFrame(state, w));
    EXPECT_FALSE(FocusContext::visibleCharacterRange(state, w));
    EXPECT_EQ(tree.messages().size(), 1) << "no message at or after the deadline";
    EXPECT_TRUE(state.axErrorCounts.empty());

    const AxElement child = tree.add(role("AXButton"), w);
    // This call takes the tree instead of the state, so it has no deadline to check.
    EXPECT_EQ(FocusContext::elementAttribute(tree, child, AxAttribute::window), w)
        << "the window lookup is not bounded";
    EXPECT_FALSE(FocusContext::elementAttribute(tree, child, AxAttribute::role)) << "a string is not an element";
}

TEST_F(BoundedReadTest, FramesNeedAPositiveSizeAndTypedValues)
{
    struct Case {
        AxValue position;
        AxValue size;
        std::optional<QRectF> frame;
    };
    // A negative position is accepted, but a width or height of zero or less is not. Both values
    // also need the right type: a size stored as the position gives no frame.
    const QList<Case> cases{
        {QPointF(-5, 10), QSizeF(20, 30), QRectF(-5, 10, 20, 30)},
        {QPointF(0, 0), QSizeF(0, 30), std::nullopt},
        {QPointF(0, 0), QSizeF(20, 0), std::nullopt},
        {QPointF(0, 0), QSizeF(-20, 30), std::nullopt},
        {QSizeF(1, 1), QSizeF(20, 30), std::nullopt},
        {QPointF(0, 0), QStringLiteral("20x30"), std::nullopt},
    };
    for (const Case &c : cases) {
        const AxElement e = tree.add(role("AXGroup"));
        tree.set(e, AxAttribute::position, c.position);
        tree.set(e, AxAttribute::size, c.size);
        EXPECT_EQ(FocusContext::elementFrame(state, e), c.frame);
    }
    const AxElement noSize = tree.add(role("AXGroup"));
    tree.set(noSize, AxAttribute::position, QPointF(1, 1));
    EXPECT_FALSE(FocusContext::elementFrame(state, noSize));
}

TEST_F(BoundedReadTest, VisibleRangesAndStringsCountOnlyWithTheirType)
{
    struct Case {
        AxValue value;
        std::optional<AxRange> range;
    };
    // The range {0, 0} is a valid answer and must stay distinct from having no range, while a
    // negative location or length gives none.
    const QList<Case> cases{
        {AxRange{3, 4}, AxRange{3, 4}}, {AxRange{0, 0}, AxRange{0, 0}}, {AxRange{-1, 4}, std::nullopt},
        {AxRange{2, -1}, std::nullopt}, {qint64(3), std::nullopt},
    };
    for (const Case &c : cases) {
        const AxElement e = tree.add(role("AXTextArea"));
        tree.set(e, AxAttribute::visibleCharacterRange, c.value);
        EXPECT_EQ(FocusContext::visibleCharacterRange(state, e), c.range);
    }

    const AxElement e = tree.add(role("AXStaticText"));
    tree.set(e, AxAttribute::title, AxAttributedString{QStringLiteral("styled")});
    tree.set(e, AxAttribute::description, true);
    EXPECT_EQ(FocusContext::copyString(state, e, AxAttribute::title), QStringLiteral("styled"));
    EXPECT_FALSE(FocusContext::copyString(state, e, AxAttribute::description));
    EXPECT_FALSE(FocusContext::copyString(state, e, AxAttribute::value));
}

TEST_F(BoundedReadTest, OnlyFailedRoleReadsAreTallied)
{
    const AxElement e = tree.add(role("AXGroup"));
    tree.fail(e, AxAttribute::role, AxError::cannotComplete);
    tree.fail(e, AxAttribute::title, AxError::cannotComplete);
    EXPECT_FALSE(FocusContext::copyString(state, e, AxAttribute::role));
    EXPECT_FALSE(FocusContext::copyString(state, e, AxAttribute::title));
    EXPECT_FALSE(FocusContext::copyString(state, e, AxAttribute::description)) << "unsupported";
    // Errors are tallied by code, and only for the role: cannotComplete appears as -25204 with
    // count 1, while the failed title and the unsupported description leave no entry.
    EXPECT_EQ(state.axErrorCounts, (std::map<qint32, int>{{-25204, 1}}));

    // A hung application costs one 40 ms timeout per message, and a timed-out role read is a failed one.
    const AxElement slow = tree.add(role("AXGroup"));
    tree.setCost(slow, 5s);
    const auto before = clock.elapsed();
    EXPECT_FALSE(FocusContext::copyString(state, slow, AxAttribute::role));
    EXPECT_EQ(clock.elapsed() - before, 40ms);
    EXPECT_EQ(state.axErrorCounts, (std::map<qint32, int>{{-25204, 2}}));

    FocusContext::countSkip(state, QStringLiteral("offscreen"));
    FocusContext::countSkip(state, QStringLiteral("offscreen"));
    FocusContext::countSkip(state, QStringLiteral("excluded"));
    EXPECT_EQ(state.skipReasons,
              (std::map<QString, int>{{QStringLiteral("excluded"), 1}, {QStringLiteral("offscreen"), 2}}));
}

} // namespace
