/*
 * Checks when the controller shows, places, resizes, fades out and replaces its overlay panel.
 * Tasks and command phases reach it through the shared manager and model, and screens, windows and
 * time come from objects the test sets by hand. Many changes are applied on a later turn, so tests
 * call settle() before reading the panel, and timed effects also need the clock advanced. A
 * reassert through recovery() places the panel again without that wait.
 */
#include "AssistantPanelFixture.h"

#include "platform/OverlayWindowSystem.h"
#include "ui/assistant/AgentTaskPanelController.h"
#include "ui/assistant/AgentTaskPanelView.h"
#include "ui/hud/OverlayPanel.h"
#include "ui/hud/OverlayScreenPicker.h"

#include "FakeOverlayWindowSystem.h"
#include "FakeScreenContext.h"
#include "HeldCaret.h"
#include "LogCapture.h"

#include <QPointer>

using namespace std::chrono_literals;

namespace {

// Two side-by-side screens, 1000 × 1000 each with a 40-high dock.
const OverlayScreen kOne = FakeScreenContext::screen(QStringLiteral("one"), QRectF(0, 0, 1000, 1000), 40);
// Its left edge, x = 1000, is where the first screen ends, so x = 1500 lies on this screen and x =
// 100 on the other.
const OverlayScreen kTwo = FakeScreenContext::screen(QStringLiteral("two"), QRectF(1000, 0, 1000, 1000), 40);

// Attaches a controller to one screen with the pointer on it; tests change the screens afterwards
// and make the controller look again.
class AgentTaskPanelControllerTest : public AssistantPanelFixture {
protected:
    AgentTaskPanelControllerTest()
    {
        screens.screenList = {kOne};
        screens.mouse = QPointF(100, 100);
        controller.attach(&manager);
        settle();
    }
    // The panel's frame for its width and height in the bottom-right corner of the screen.
    static QRect corner(const OverlayScreen &screen, int width, int height)
    {
        // The panel keeps 16 from the right and bottom edges of the visible frame, which leaves
        // out the dock. A 96 × 96 panel on the first screen lands at x = 1000 - 96 - 16 = 888 and
        // y = 960 - 16 - 96 = 848.
        const QRectF v = screen.visibleFrame;
        return QRect(int(v.x() + v.width()) - width - 16, int(v.y() + v.height()) - 16 - height, width, height);
    }
    // Leaves the panel at its smallest, 96 × 96 with no bubble mounted.
    void showFace()
    {
        AgentTask *task = addTask();
        task->setStatus(Status::done());
        settle();
        model.toggleBubble(); // folds the result: the face alone
        settle();
        // Folding takes time on the test clock, so without this step the bubble could still be
        // mounted when the frame is checked.
        clock.advance(300ms);
        settle();
    }

    FakeOverlayWindowSystem windows;
    OverlayEventSource events;
    FakeScreenContext screens;
    // Declared after the objects it is built from, so it is constructed after them and destroyed
    // before them.
    AgentTaskPanelController controller{{clock, windows, events, screens, model, environment()}};
};

} // namespace

TEST_F(AgentTaskPanelControllerTest, ThePanelSitsInTheCornerAtTheWidthOfWhatItShows)
{
    // The panel is created on demand; with no task there is none.
    EXPECT_FALSE(controller.panel());
    addTask();
    settle();
    OverlayPanel *panel = controller.panel();
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_FALSE(panel->clickThrough());
    EXPECT_DOUBLE_EQ(panel->windowOpacity(), 1.0);
    ASSERT_FALSE(windows.states.isEmpty());
    for (const auto &state : windows.states)
        EXPECT_EQ(state.level, 1000) << "above everything, on every desktop";
    EXPECT_EQ(panel->geometry(), corner(kOne, 352, int(controller.contentHeight())));
    // The mask limits where the panel takes the mouse: the middle of the input region is inside,
    // while the bottom-left corner beside the face is left out.
    EXPECT_TRUE(panel->mask().contains(controller.view()->inputRegion().boundingRect().center()));
    EXPECT_FALSE(panel->mask().contains(QPoint(20, panel->height() - 20)));

    model.toggleBubble(); // the details open
    settle();
    clock.advance(300ms);
    settle();
    manager.setTasks({});
    showFace();
    panel = controller.panel();
    ASSERT_TRUE(panel);
    EXPECT_FALSE(controller.bubbleMounted());
    EXPECT_EQ(panel->geometry(), corner(kOne, 96, 96));
    // The face is a 72 square, 12 from the right edge and 14 from the bottom, which puts its
    // top-left corner at (12, 10).
    EXPECT_EQ(panel->mask(), QRegion(96 - 12 - 72, 96 - 14 - 72, 72, 72));
}

TEST_F(AgentTaskPanelControllerTest, HeightsAreKeptWithinTheScreenAndSmallChangesIgnored)
{
    showFace();
    OverlayPanel *panel = controller.panel();
    ASSERT_TRUE(panel);
    struct Case {
        double reported;
        int height;
    };
    // The order matters, because each height starts from the one before. 40 is raised to 60, and
    // 2000 is capped at 768, which is 80 % of the 960 visible. From 300, a report of 300.4 changes
    // nothing and 300.6 gives 301.
    for (const Case &c : QList<Case>{{40, 60}, {2000, 768}, {300, 300}, {300.4, 300}, {300.6, 301}}) {
        controller.contentHeightChanged(c.reported);
        settle();
        EXPECT_EQ(panel->geometry(), corner(kOne, 96, c.height)) << c.reported;
    }

    // Applied on the next turn, not at once.
    controller.contentHeightChanged(200);
    EXPECT_EQ(panel->height(), 301);
    settle();
    EXPECT_EQ(panel->height(), 200);

    // A 1000-high visible frame caps at 800.
    screens.screenList = {FakeScreenContext::screen(QStringLiteral("tall"), QRectF(0, 0, 1600, 1000))};
    controller.contentHeightChanged(2000);
    // The reassert places the panel at once on the new screen, so no settle() is needed before the
    // check.
    controller.recovery().reassert();
    EXPECT_EQ(panel->geometry(), QRect(1600 - 96 - 16, 1000 - 16 - 800, 96, 800));
}

TEST_F(AgentTaskPanelControllerTest, ShowingAgainDuringTheFadeMakesANewPanel)
{
    addTask();
    settle();
    // A QPointer becomes null when its object is deleted, which lets the test see when the old
    // panel is really gone.
    QPointer<OverlayPanel> first = controller.panel();
    ASSERT_TRUE(first);
    manager.setTasks({});
    settle();
    EXPECT_TRUE(first->isVisible()) << "fading";
    EXPECT_FALSE(controller.isVisible());
    // The fade lasts 340 ms, so the new task arrives while the first panel is still fading.
    clock.advance(100ms);
    addTask();
    settle();
    QPointer<OverlayPanel> second = controller.panel();
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_TRUE(!first || !first->isVisible()) << "the old panel is closed";
    clock.advance(400ms);
    settle();
    // Objects released with deleteLater() go when their DeferredDelete event is delivered, so that
    // event is sent explicitly here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first) << "and gone";
    EXPECT_TRUE(second->isVisible()) << "the stale fade ordered nothing out";

    manager.setTasks({});
    settle();
    // 339 ms is the last moment before the end of the fade and one more completes it. The
    // controller then keeps the hidden panel.
    clock.advance(339ms);
    EXPECT_TRUE(second->isVisible());
    clock.advance(1ms);
    EXPECT_FALSE(second->isVisible()) << "ordered out when the fade ends";
    EXPECT_EQ(controller.panel(), second.data());
}

TEST_F(AgentTaskPanelControllerTest, TheAnchoredScreenHoldsAgainstThePointerButNotTheFrontApplication)
{
    screens.screenList = {kOne, kTwo};
    showFace();
    OverlayPanel *panel = controller.panel();
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->geometry(), corner(kOne, 96, 96));

    screens.mouse = QPointF(1500, 100);
    controller.recovery().reassert();
    EXPECT_EQ(panel->geometry(), corner(kOne, 96, 96)) << "the pointer alone moves nothing";

    // The window of application 7 spans x = 1200 to 1600, entirely on the second screen, and that
    // is enough to move the anchor there.
    screens.front = 7;
    screens.windows.insert(7, {QRectF(1200, 100, 400, 300)});
    controller.recovery().reassert();
    EXPECT_EQ(panel->geometry(), corner(kTwo, 96, 96)) << "the front application's window does";
    EXPECT_EQ(controller.anchorScreenID(), screenNumber(kTwo));

    // A vanished anchor gives way to the picked screen.
    screens.screenList = {kOne};
    // With the front application cleared and the anchor's screen removed, the pointer at (100,
    // 100) points to the first screen.
    screens.front.reset();
    screens.mouse = QPointF(100, 100);
    controller.contentHeightChanged(200);
    settle();
    EXPECT_EQ(panel->geometry(), corner(kOne, 96, 200));
}

// The frontmost application's caret decides the screen, read off the main thread: the panel shows at once where the
// frontmost window is and moves to the caret's screen once the caret is known.
TEST_F(AgentTaskPanelControllerTest, TheCaretIsReadOffTheMainThread)
{
    screens.screenList = {kOne, kTwo};
    screens.front = 42;
    screens.windows[42] = {QRectF(100, 100, 400, 300)};
    // The caret lies on the second screen while the window lies on the first, so the two
    // placements can be told apart. Its answer is held back until letAnswer().
    HeldCaret caret(QRectF(1500, 300, 2, 18));
    screens.ax = &caret;

    addTask();
    settle();
    OverlayPanel *panel = controller.panel();
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(caret.answered.load(), 0) << "shown while the caret is still being read";
    EXPECT_EQ(panel->geometry(), corner(kOne, 352, int(controller.contentHeight()))) << "where the frontmost window is";
    caret.letAnswer();
    // The answer comes from another thread, so the test pumps events until the frame matches
    // instead of relying on a single settle().
    EXPECT_TRUE(pumpUntil([&] { return panel->geometry() == corner(kTwo, 352, int(controller.contentHeight())); }))
        << "moved to the caret's screen";
    EXPECT_EQ(controller.anchorScreenID(), screenNumber(kTwo));
    // The caret is local and the screens object outlives it, so the pointer is cleared before the
    // caret is destroyed.
    screens.ax = nullptr;
}

TEST_F(AgentTaskPanelControllerTest, ChangesOfOneTurnShowOrHideOnce)
{
    model.setCommand(Phase::listening());
    // The phase change and three transcripts fall into one turn, so they must cause a single
    // raise.
    for (const QString &words : {QStringLiteral("打开"), QStringLiteral("打开浏览"), QStringLiteral("打开浏览器")})
        model.updateCommandTranscript(words);
    settle();
    ASSERT_TRUE(controller.panel());
    EXPECT_EQ(windows.raises.size(), 1);
    OverlayPanel *panel = controller.panel();

    // Hidden is overtaken by working before the turn ends, so the same panel stays and is raised
    // once more.
    model.setCommand(Phase::hidden());
    model.setCommand(Phase::working());
    settle();
    EXPECT_EQ(controller.panel(), panel);
    EXPECT_TRUE(controller.isVisible());
    EXPECT_EQ(windows.raises.size(), 2) << "one show for the turn";
}

TEST_F(AgentTaskPanelControllerTest, ItLogsEveryPlacementAndAMissingScreen)
{
    // Capturing starts before the panel is shown, so that the first placements are in the log.
    LogCapture log;
    showFace();
    EXPECT_TRUE(log.contains(QStringLiteral("[AgentPanel] frame={{888, 848}, {96, 96}} visible=1")))
        << log.text().toStdString();
    EXPECT_EQ(AgentTaskPanelController::rectText(QRectF(1.5, 2, 352, 120.25)),
              QStringLiteral("{{1.5, 2}, {352, 120.25}}"));

    // With no screen left there is nowhere to place the panel, so the reassert logs this and
    // leaves the geometry alone.
    screens.screenList.clear();
    controller.recovery().reassert();
    EXPECT_TRUE(log.contains(QStringLiteral("[AgentPanel] reposition: 没有可用屏幕")));
    EXPECT_EQ(controller.panel()->geometry(), corner(kOne, 96, 96)) << "the panel keeps its frame";
}
