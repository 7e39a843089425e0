/*
 * Checks the overlay panel that shows the switch ring: what it contains, where it stands and when
 * it goes away. ScriptedRing plays the ring's part: publish() sets the display and signals the
 * change, and the controller answers by building, updating or hiding its panel. No display means
 * closed, a display without items means open with nothing found, and otherwise each item gets a
 * row. In the caret tests the panel starts on the frontmost window's screen and moves once the
 * caret has been read on another thread, which HeldCaret lets a test delay.
 */
#include "ui/hud/OverlayPanel.h"
#include "ui/hud/SwitchRingHUDController.h"
#include "ui/hud/SwitchRingView.h"

#include "FakeOverlayWindowSystem.h"
#include "FakeScreenContext.h"
#include "HeldCaret.h"
#include "TestClock.h"
#include "TestUtil.h"

#include <QCoreApplication>
#include <QImage>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using RingDisplay = SwitchRing::Display;

namespace {

// A ring whose display the test sets.
class ScriptedRing final : public SwitchRing {
public:
    std::optional<RingDisplay> display() const override { return current; }
    void publish(std::optional<RingDisplay> d)
    {
        // Stored before the signal goes out, because displayChanged() carries no value and a
        // receiver has to ask display() for it.
        current = std::move(d);
        Q_EMIT displayChanged();
    }
    std::optional<RingDisplay> current;
};

CodingTarget item(const char *id, CodingTarget::Kind kind, const char *tool, std::optional<QString> project)
{
    CodingTarget t;
    t.id = QString::fromLatin1(id);
    t.kind = kind;
    t.toolName = QString::fromLatin1(tool);
    t.project = std::move(project);
    t.icon = QStringLiteral("terminal");
    return t;
}

// The third item has an empty project and the fourth none at all; both must end up without a
// subtitle. The kinds alternate between editor and terminal agent, so the row marks come out as
// false, true, false, true.
const QList<CodingTarget> kItems = {
    item("win:1:#0", CodingTarget::Kind::editor, "VS Code", QStringLiteral("main.cpp")),
    item("win:2:#0", CodingTarget::Kind::terminalAgent, "Terminal", QStringLiteral("Claude Code · proj")),
    item("win:3:#0", CodingTarget::Kind::editor, "Zed", QString()),
    item("win:4:*", CodingTarget::Kind::terminalAgent, "Ghostty", std::nullopt),
};

// The panel's top left in the middle of a 1000-wide screen at x, raised by 8 % of the 760-high visible frame.
QPoint centredOn(int x)
{
    // The panel is 380 × 320, so half of it is 190 and 160. The middle of the visible frame is at
    // 380, and 8 % of 760 is 60.8, rounded to 61: x = 0 gives (310, 159) and x = 1000 gives (1310,
    // 159).
    return QPoint(x + 500 - 190, 380 - 160 - 61);
}

class SwitchRingHUDTest : public ::testing::Test {
protected:
    SwitchRingHUDTest()
    {
        screens.screenList = {FakeScreenContext::screen(QStringLiteral("one"), QRectF(0, 0, 1000, 800), 40)};
        screens.mouse = QPointF(100, 100);
        hud.attach(ring);
    }
    // Runs the queued events and then 3 s of the test clock, so that timed work after a show is
    // over before counters such as healthChecks are noted.
    void settle()
    {
        QCoreApplication::processEvents();
        clock.advance(3s);
    }

    TestClock clock;
    FakeOverlayWindowSystem windows;
    OverlayEventSource events;
    FakeScreenContext screens;
    ScriptedRing ring;
    SwitchRingHUDController hud{clock, windows, events, screens};
};

} // namespace

TEST_F(SwitchRingHUDTest, ShowsTheItemsCentredAndFollowsTheHighlightWithoutANewRecoverySeries)
{
    EXPECT_EQ(hud.panel(), nullptr) << "nothing is built while the ring is closed";
    ring.publish(RingDisplay{kItems, 1});
    ASSERT_TRUE(hud.panel());
    settle();
    EXPECT_TRUE(hud.panel()->isVisible());
    EXPECT_TRUE(hud.panel()->clickThrough());
    EXPECT_EQ(hud.panel()->size(), QSize(380, 320));
    // Centre of the 1000 × 760 visible frame, raised by 8 % of its height.
    EXPECT_EQ(hud.panel()->pos(), QPoint(500 - 190, 380 - 160 - 61));
    EXPECT_EQ(hud.view()->heading(), QStringLiteral("切换到"));
    EXPECT_EQ(hud.view()->emptyMessage(), std::nullopt);

    const auto rows = hud.view()->rows();
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[0].subtitle, QStringLiteral("main.cpp"));
    EXPECT_EQ(rows[2].subtitle, std::nullopt) << "an empty project shows no subtitle";
    EXPECT_EQ(rows[3].subtitle, std::nullopt);
    QList<bool> marks;
    QList<bool> selected;
    for (const auto &row : rows) {
        marks.append(row.terminalMark);
        selected.append(row.selected);
    }
    EXPECT_EQ(marks, (QList<bool>{false, true, false, true})) << "only terminal-agent rows carry the terminal mark";
    EXPECT_EQ(selected, (QList<bool>{false, true, false, false}));
    EXPECT_FALSE(hud.view()->grab().isNull());

    const int checks = windows.healthChecks;
    const int raises = windows.raises.size();
    screens.mouse = QPointF(100, 100);
    ring.publish(RingDisplay{kItems, 2});
    settle();
    EXPECT_TRUE(hud.view()->rows()[2].selected);
    EXPECT_EQ(windows.healthChecks, checks) << "a moved highlight starts no new recovery series";
    EXPECT_EQ(windows.raises.size(), raises);

    // The same display again is dropped before it reaches the panel.
    hud.panel()->move(0, 0);
    // (0, 0) serves as a marker: if this publish placed the panel again, it would jump back to
    // (310, 159).
    ring.publish(RingDisplay{kItems, 2});
    EXPECT_EQ(hud.panel()->pos(), QPoint(0, 0));
}

TEST_F(SwitchRingHUDTest, NothingFoundState)
{
    // An empty display is still a display: the ring is open and found nothing. Publishing
    // std::nullopt would close it.
    ring.publish(RingDisplay{});
    ASSERT_TRUE(hud.panel());
    EXPECT_EQ(hud.view()->emptyMessage(), QStringLiteral("没有正在运行的 coding 工具"));
    EXPECT_EQ(hud.view()->emptySymbol(), QStringLiteral("macwindow.on.rectangle"));
    EXPECT_EQ(hud.view()->heading(), std::nullopt);
    EXPECT_TRUE(hud.view()->rows().isEmpty());
    EXPECT_FALSE(hud.view()->cardRect().isEmpty());
    EXPECT_FALSE(hud.view()->grab().isNull());
}

TEST_F(SwitchRingHUDTest, ClosingHidesAtOnceAndDesktopEventsDoNotBringItBack)
{
    ring.publish(RingDisplay{kItems, 0});
    settle();
    ring.publish(std::nullopt);
    // Checked without settle(): closing does not wait for a fade or a timer. The panel object
    // itself stays, hidden, so hud.panel() can still be used here.
    EXPECT_EQ(hud.panel()->windowOpacity(), 0.0);
    EXPECT_FALSE(hud.panel()->isVisible());
    const int raises = windows.raises.size();
    Q_EMIT events.notified(OverlayNotification::activeSpaceChanged);
    Q_EMIT events.notified(OverlayNotification::woke);
    settle();
    EXPECT_FALSE(hud.panel()->isVisible());
    EXPECT_EQ(windows.raises.size(), raises);
}

TEST_F(SwitchRingHUDTest, AttachAppliesTheCurrentDisplayAtOnce)
{
    ScriptedRing open;
    // Set directly, without a signal, so attach() itself has to read the display.
    open.current = RingDisplay{kItems, 0};
    hud.attach(open);
    ASSERT_TRUE(hud.panel());
    EXPECT_TRUE(hud.panel()->isVisible());
    ring.publish(std::nullopt);
    EXPECT_TRUE(hud.panel()->isVisible()) << "the earlier ring is no longer followed";
}

// The frontmost application's caret decides the screen, read off the main thread: the ring shows at once where the
// frontmost window is and moves to the caret's screen once the caret is known. A read that ends after the ring
// closed moves nothing.
TEST_F(SwitchRingHUDTest, TheCaretIsReadOffTheMainThread)
{
    screens.screenList.append(FakeScreenContext::screen(QStringLiteral("two"), QRectF(1000, 0, 1000, 800), 40));
    screens.front = 42;
    // The window spans x 100 to 500 on screen one, while the caret at x 1500 lies on screen two,
    // which begins at 1000. The two answers differ, so the panel's position tells which one was
    // used.
    screens.windows[42] = {QRectF(100, 100, 400, 300)};
    HeldCaret caret(QRectF(1500, 300, 2, 18));
    screens.ax = &caret;

    ring.publish(RingDisplay{kItems, 0});
    ASSERT_TRUE(hud.panel());
    EXPECT_TRUE(hud.panel()->isVisible());
    EXPECT_EQ(caret.answered.load(), 0) << "shown while the caret is still being read";
    EXPECT_EQ(hud.panel()->pos(), centredOn(0)) << "where the frontmost window is";
    caret.letAnswer();
    EXPECT_TRUE(pumpUntil([&] { return hud.panel()->pos() == centredOn(1000); })) << "moved to the caret's screen";

    caret.hold();
    ring.publish(std::nullopt);
    ring.publish(RingDisplay{kItems, 1});
    // A new opening starts over at the frontmost window and does not reuse the caret's screen from
    // the last one.
    EXPECT_EQ(hud.panel()->pos(), centredOn(0));
    ring.publish(std::nullopt);
    caret.letAnswer();
    HeldCaret::finishReads();
    EXPECT_EQ(hud.panel()->pos(), centredOn(0)) << "the ring was closed before its caret was known";
    // caret is a local and dies before the fixture's screens, which must not keep a pointer to it.
    screens.ax = nullptr;
}

// At quit the ring and its screen context go while the caret is still being read: the answer that comes back later
// finds nothing of theirs to use (it used to pick a screen with the context that was gone).
TEST_F(SwitchRingHUDTest, AnAnswerAfterTheRingAndItsScreensAreGoneTouchesNeither)
{
    HeldCaret caret(QRectF(500, 300, 2, 18));
    {
        auto context = std::make_unique<FakeScreenContext>();
        context->screenList = {FakeScreenContext::screen(QStringLiteral("one"), QRectF(0, 0, 1000, 800), 40),
                               FakeScreenContext::screen(QStringLiteral("two"), QRectF(1000, 0, 1000, 800), 40)};
        context->front = 42;
        context->ax = &caret;
        ScriptedRing otherRing;
        auto other = std::make_unique<SwitchRingHUDController>(clock, windows, events, *context);
        other->attach(otherRing);
        otherRing.publish(RingDisplay{kItems, 0});
        ASSERT_TRUE(other->panel());
        EXPECT_EQ(caret.answered.load(), 0) << "the caret is still being read";
        // The controller was given a reference to the context, so it goes first; the read is still
        // held and ends only after both are gone.
        other.reset();
        context.reset();
    }
    caret.letAnswer();
    HeldCaret::finishReads();
    drainEvents();
    // Shows that the read did finish; without this, the test would also pass if no answer had ever
    // come.
    EXPECT_EQ(caret.answered.load(), 1);
}
