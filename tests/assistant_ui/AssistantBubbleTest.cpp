/*
 * Checks the outline of the speech bubble and the height of the scroll area that holds its
 * content. The outline is read back from the painter path, first as segment types and end points,
 * then as control points and sample points inside and outside. For the scroll area, a Block asks
 * for a known height, and drainEvents lets the layout settle before the resulting height, capped
 * at 360, is compared.
 */
#include "TestClock.h"
#include "TestUtil.h"

#include "ui/assistant/AssistantBubbleScroll.h"
#include "ui/assistant/AssistantSpeechBubble.h"

#include <QLabel>
#include <QScrollBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// A block of content that asks for a fixed height at any width.
class Block final : public QWidget {
public:
    explicit Block(int height)
        : m_height(height)
    {}
    void setWantedHeight(int height)
    {
        m_height = height;
        // Tells the parent layout that the size hint changed; without it the layout could go on
        // using the old height.
        updateGeometry();
    }
    QSize sizeHint() const override { return {200, m_height}; }
    // The minimum equals the wanted height, so a layout cannot squeeze the block to make it fit
    // instead of letting it scroll.
    QSize minimumSizeHint() const override { return {10, m_height}; }

private:
    int m_height;
};

// From (300, 70) with the control point (300, 88) this gives (300, 82).
QPointF controlOfQuad(const QPointF &from, const QPointF &control)
{
    // Qt keeps a quadratic curve as the equivalent cubic: its first control point lies two thirds towards the
    // quadratic's control point.
    return from + (control - from) * (2.0 / 3.0);
}

} // namespace

TEST(AssistantBubble, TheOutlineOfA300By100Bubble)
{
    const QPainterPath path = AssistantSpeechBubble::path(QRectF(0, 0, 300, 100));
    QList<QPointF> ends;
    QList<QPainterPath::ElementType> types;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        // A curve takes three elements, the last two of them data. Skipping those leaves one entry
        // per segment, eleven in each list.
        if (e.type == QPainterPath::CurveToDataElement)
            continue;
        types.append(e.type);
        // A curve's end point is its last data element.
        QPointF end(e.x, e.y);
        if (e.type == QPainterPath::CurveToElement)
            end = path.elementAt(i + 2);
        ends.append(end);
    }
    using T = QPainterPath::ElementType;
    const QList<QPointF> expectedEnds = {{18, 0},   {282, 0}, {300, 18}, {300, 70}, {284, 88}, {294, 100},
                                         {265, 88}, {18, 88}, {0, 70},   {0, 18},   {18, 0}};
    EXPECT_EQ(ends, expectedEnds);
    EXPECT_EQ(types, (QList<T>{T::MoveToElement, T::LineToElement, T::CurveToElement, T::LineToElement,
                               T::CurveToElement, T::CurveToElement, T::CurveToElement, T::LineToElement,
                               T::CurveToElement, T::LineToElement, T::CurveToElement}));

    // The tail: its cubic's own control points, then the quadratic back to the body below the rectangle.
    const auto point = [&](int i) { return QPointF(path.elementAt(i)); };
    // The tail is found by its tip, not by a fixed index. Reading i + 2 is within range because a
    // CurveToElement is followed by its two data elements.
    int cubic = -1;
    for (int i = 0; i < path.elementCount(); ++i)
        if (path.elementAt(i).type == QPainterPath::CurveToElement && point(i + 2) == QPointF(294, 100))
            cubic = i;
    ASSERT_GE(cubic, 0);
    EXPECT_EQ(point(cubic), QPointF(284, 93));
    EXPECT_EQ(point(cubic + 1), QPointF(289, 99));
    // With three elements to a curve, cubic + 3 is the first control point of the next curve and
    // cubic - 3 that of the corner before the tail.
    EXPECT_EQ(point(cubic + 3), controlOfQuad({294, 100}, {276, 101}));
    EXPECT_EQ(point(cubic - 3), controlOfQuad({300, 70}, {300, 88}));
    // The tail's return curve bulges a little below the rectangle, towards its control point one point below.
    EXPECT_GT(path.boundingRect().bottom(), 100);
    // boundingRect follows the curve itself, which reaches about 100.07; its first cubic control
    // point lies lower, at about 100.67, and would exceed this limit.
    EXPECT_LT(path.boundingRect().bottom(), 100.5);
    EXPECT_TRUE(path.contains(QPointF(150, 87)));
    EXPECT_FALSE(path.contains(QPointF(150, 90))) << "below the body, left of the tail";
    EXPECT_TRUE(path.contains(QPointF(280, 94))) << "inside the tail";
}

TEST(AssistantBubble, TheScrollAreaGrowsWithItsContentUpToACap)
{
    struct Case {
        int content;
        int height;
        bool scrolls;
    };
    // Content of exactly 360 still fits, so the cap alone must not bring a scroll bar range.
    // Content of 500 leaves 140 to scroll.
    for (const Case &c : {Case{100, 100, false}, Case{500, 360, true}, Case{360, 360, false}}) {
        auto *block = new Block(c.content);
        AssistantBubbleScroll scroll(block);
        EXPECT_EQ(scroll.height(), 80) << "before the first measurement";
        scroll.resize(300, scroll.height());
        scroll.show();
        drainEvents();
        EXPECT_EQ(scroll.height(), c.height) << c.content;
        EXPECT_EQ(scroll.contentHeight(), c.content);
        EXPECT_EQ(scroll.verticalScrollBar()->maximum() > 0, c.scrolls) << c.content;
        EXPECT_EQ(block->width(), scroll.viewport()->width()) << "stretched to the width";
    }
}

TEST(AssistantBubble, NewContentNeitherScrollsNorLoops)
{
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    auto *first = new Block(600);
    layout->addWidget(first);
    AssistantBubbleScroll scroll(content);
    scroll.resize(300, 80);
    scroll.show();
    drainEvents();
    ASSERT_EQ(scroll.height(), 360);
    // Well inside the range of at least 240, so a jump to either end would show.
    scroll.verticalScrollBar()->setValue(120);

    layout->addWidget(new Block(200));
    drainEvents();
    EXPECT_EQ(scroll.verticalScrollBar()->value(), 120);
    EXPECT_EQ(scroll.height(), 360);

    // Shrinking content shrinks the bubble again.
    first->setWantedHeight(40);
    // A layout leaves hidden widgets out, so only the block of 40 and the layout's margins remain;
    // the limit of 100 below leaves room for those.
    layout->itemAt(1)->widget()->hide();
    drainEvents();
    EXPECT_LT(scroll.height(), 100);
    EXPECT_EQ(scroll.height(), scroll.contentHeight());
}
