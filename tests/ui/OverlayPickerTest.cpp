#include "ui/hud/OverlayScreenPicker.h"

#include "FakeAccessibilityTree.h"
#include "FakeScreenContext.h"

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace {

// The pick as the overlays make it, waited for.
OverlayScreenPick pickOn(ScreenContext &context)
{
    return pickOverlayScreen(context, QCoro::waitFor(readFrontCaretOffThread(context)));
}

// Two side-by-side 1000 × 800 screens: "left" at x 0, "right" at x 1000.
struct PickerDesktop {
    PickerDesktop()
    {
        context.screenList = {FakeScreenContext::screen(QStringLiteral("left"), QRectF(0, 0, 1000, 800)),
                              FakeScreenContext::screen(QStringLiteral("right"), QRectF(1000, 0, 1000, 800))};
        context.front = 42;
        context.mouse = QPointF(100, 100);
        context.ax = &tree;
        field = tree.add(QStringLiteral("AXTextArea"), 42);
        tree.focused = std::make_pair(field, 42);
    }
    void caretAt(qint64 location, const QRectF &bounds)
    {
        tree.set(field, AxAttribute::selectedTextRange, AxRange{location, 0});
        tree.answer(field, AxAttribute::boundsForRange, AxReply{AxError::success, bounds});
    }
    QList<AxRange> triedRanges() const
    {
        QList<AxRange> ranges;
        for (const auto &message : tree.messages()) {
            if (message.name == AxAttribute::boundsForRange)
                ranges.append(std::get<AxRange>(message.parameter));
        }
        return ranges;
    }

    FakeAccessibilityTree tree;
    AxElement field;
    FakeScreenContext context;
};

} // namespace

TEST(OverlayPickerTest, SignalsInOrderOfTrust)
{
    PickerDesktop desk;
    desk.caretAt(5, QRectF(1500, 300, 2, 18));
    desk.context.windows[42] = {QRectF(100, 100, 400, 300)};
    auto pick = pickOn(desk.context);
    EXPECT_EQ(pick.signal, OverlayScreenSignal::caret);
    EXPECT_TRUE(pick.fromFrontApp);
    EXPECT_EQ(pick.index, 1);

    // A 250-high caret is implausible: the window decides, and every candidate range was tried.
    desk.tree.clearMessages();
    desk.caretAt(5, QRectF(1500, 300, 2, 250));
    pick = pickOn(desk.context);
    EXPECT_EQ(pick.signal, OverlayScreenSignal::window);
    EXPECT_EQ(pick.index, 0);
    EXPECT_EQ(desk.triedRanges(), (QList<AxRange>{{5, 1}, {5, 0}, {4, 1}}));

    // A caret at the very start tries two ranges.
    desk.tree.clearMessages();
    desk.caretAt(0, QRectF(1500, 300, 2, 250));
    pickOn(desk.context);
    EXPECT_EQ(desk.triedRanges(), (QList<AxRange>{{0, 1}, {0, 0}}));

    // A 30 × 500 window is skipped for the next one.
    desk.context.windows[42] = {QRectF(1200, 100, 30, 500), QRectF(1100, 100, 400, 300)};
    pick = pickOn(desk.context);
    EXPECT_EQ(pick.signal, OverlayScreenSignal::window);
    EXPECT_EQ(pick.index, 1);

    // Our own application frontmost: only the pointer decides.
    desk.caretAt(5, QRectF(1500, 300, 2, 18));
    desk.context.front = desk.context.own;
    desk.context.mouse = QPointF(1999, 10);
    pick = pickOn(desk.context);
    EXPECT_EQ(pick.signal, OverlayScreenSignal::mouse);
    EXPECT_FALSE(pick.fromFrontApp);
    EXPECT_EQ(pick.index, 1);
}

// With one screen there is nothing to choose: the front application's accessibility is not asked, however plain its
// caret (each question to it or to the X server would be a wait at every show).
TEST(OverlayPickerTest, OneScreenAsksNobody)
{
    PickerDesktop desk;
    desk.caretAt(5, QRectF(500, 300, 2, 18));
    desk.context.windows[42] = {QRectF(100, 100, 400, 300)};
    desk.context.screenList.removeLast();
    desk.tree.clearMessages();
    const OverlayScreenPick pick = pickOn(desk.context);
    ASSERT_TRUE(pick.screen);
    EXPECT_EQ(pick.screen->name, QStringLiteral("left"));
    EXPECT_EQ(pick.index, 0);
    EXPECT_TRUE(desk.tree.messages().isEmpty()) << "the front application's accessibility was asked";
}

TEST(OverlayPickerTest, EdgesOverlapsAndFallbacks)
{
    PickerDesktop desk;
    desk.context.ax = nullptr;
    // A window centred on the shared edge x = 1000 belongs to the right-hand screen, whatever the order.
    desk.context.windows[42] = {QRectF(900, 100, 200, 200)};
    EXPECT_EQ(pickOn(desk.context).screen->name, QStringLiteral("right"));
    std::swap(desk.context.screenList[0], desk.context.screenList[1]);
    EXPECT_EQ(pickOn(desk.context).screen->name, QStringLiteral("right"));

    // Two overlapping screens: the earlier one in the list.
    desk.context.screenList = {FakeScreenContext::screen(QStringLiteral("a"), QRectF(0, 0, 1000, 800)),
                               FakeScreenContext::screen(QStringLiteral("b"), QRectF(500, 0, 1000, 800))};
    desk.context.windows[42] = {QRectF(600, 100, 200, 200)};
    EXPECT_EQ(pickOn(desk.context).screen->name, QStringLiteral("a"));

    // The pointer off every screen: the primary; no screens: none.
    desk.context.front.reset();
    desk.context.mouse = QPointF(-50, -50);
    auto pick = pickOn(desk.context);
    EXPECT_EQ(pick.screen->name, QStringLiteral("a"));
    EXPECT_EQ(pick.signal, OverlayScreenSignal::mouse);
    desk.context.screenList.clear();
    pick = pickOn(desk.context);
    EXPECT_FALSE(pick.screen);
    EXPECT_EQ(pick.index, -1);
}

TEST(OverlayPickerTest, ScreenNumbersAndContainment)
{
    EXPECT_FALSE(screenNumber({}));
    // FNV-1a 32 of the name's bytes.
    EXPECT_EQ(screenNumber({QStringLiteral("a"), {}, {}}), 0xe40c292cu);
    EXPECT_NE(screenNumber({QStringLiteral("HDMI-1"), {}, {}}), screenNumber({QStringLiteral("HDMI-2"), {}, {}}));
    const QRectF frame(0, 0, 100, 50);
    EXPECT_TRUE(screenContains(frame, {0, 0}));
    EXPECT_FALSE(screenContains(frame, {100, 10}));
    EXPECT_FALSE(screenContains(frame, {10, 50}));
    EXPECT_EQ(toString(OverlayScreenSignal::window), QStringLiteral("window"));
}
