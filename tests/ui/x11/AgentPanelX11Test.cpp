/*
 * Checks on a real X server that the agent panel appears in its corner without taking the focus,
 * and that only its visible parts take clicks. A helper process covers the screen with an ordinary
 * window, is made active and prints each press it gets, so a click that passes through the panel
 * can be seen from outside. The controller runs on a test clock and a fake screen list, while the
 * windows, focus and clicks are real. Since the server applies changes later than Qt makes them,
 * each click first waits until the server would deliver it as expected.
 */
#include "../../assistant_panel/AssistantPanelFixture.h"

#include "platform/linux/X11Connection.h"
#include "platform/linux/X11OverlayWindowSystem.h"
#include "ui/assistant/AgentResponseBubble.h"
#include "ui/assistant/AgentTaskPanelController.h"
#include "ui/assistant/AgentTaskPanelView.h"
#include "ui/hud/OverlayPanel.h"

#include "FakeScreenContext.h"
#include "X11TestDesktop.h"

#include <QGuiApplication>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Clicks through the X server, so stacking and input regions decide who gets the press; QTest
// would hand it straight to a widget. Blocks until xdotool has finished.
void clickAt(QPoint at)
{
    QProcess::execute(QStringLiteral("xdotool"),
                      {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                       QStringLiteral("click"), QStringLiteral("1")});
}

// For failure messages. The optional accepts both the server's answer, which is empty for a window
// that is not viewable, and a widget's plain QRect.
std::string describe(const std::optional<QRect> &rect)
{
    if (!rect)
        return "nowhere (not viewable)";
    return QStringLiteral("%1,%2 %3×%4").arg(rect->x()).arg(rect->y()).arg(rect->width()).arg(rect->height()).toStdString();
}

class AgentPanelX11Test : public AssistantPanelFixture {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(X11WindowManager::startShared()); }
    static void TearDownTestSuite() { X11WindowManager::stopShared(); }

    X11Connection x;
    X11OverlayWindowSystem windows;
    OverlayEventSource events;
    FakeScreenContext screens;
};

} // namespace

TEST_F(AgentPanelX11Test, ThePanelTakesNoFocusAndOnlyItsFaceAndBubbleTakeClicks)
{
    ChildProcess target;
    target.start(testHelperPath("hud_click_target"), {QStringLiteral("--normal")});
    ASSERT_TRUE(target.waitLine(QStringLiteral("ready ")));
    ASSERT_TRUE(x11test::activateProcess(x, target.pid())) << x11test::describeDesktop(x, X11WindowManager::shared());
    // The window manager keeps the active window in this property. The value taken here, with the
    // helper active, is the reference for the focus checks below.
    const auto active = x.windowProperty(x.rootWindow(), "_NET_ACTIVE_WINDOW");

    const QRect desktop = QGuiApplication::primaryScreen()->geometry();
    // The fake screen has the real one's geometry, so the place the controller works out is also
    // right on the server.
    screens.screenList = {FakeScreenContext::screen(QStringLiteral("xvfb"), QRectF(desktop))};
    screens.mouse = QRectF(desktop).center();
    AgentTaskPanelController controller{{clock, windows, events, screens, model, environment()}};
    controller.attach(&manager);
    AgentTask *task = addTask(QStringLiteral("清理桌面"));
    task->setPendingApproval(approval());
    settle();
    clock.advance(300ms); // the bubble is fully in
    settle();

    OverlayPanel *panel = controller.panel();
    ASSERT_TRUE(panel);
    ASSERT_TRUE(pumpUntil([&] { return windows.health(panel->windowID()).visible; }));
    // Clicks below aim at the panel's buttons: wait until the server has the panel where its widgets are.
    EXPECT_TRUE(pumpUntil([&] {
        // QRect::right() is the last pixel inside, so 1 is added to get the edge. On a screen 1280
        // wide the frame must end at 1264, 16 pixels short.
        return x11test::viewableGeometry(x, panel->winId()) == panel->geometry() &&
               panel->frameGeometry().right() + 1 == desktop.right() + 1 - 16 &&
               panel->frameGeometry().bottom() + 1 == desktop.bottom() + 1 - 16;
    })) << "the panel never reached its place on the screen: the server has it at "
        << describe(x11test::viewableGeometry(x, panel->winId())) << ", the widget at " << describe(panel->geometry())
        << ", its frame at " << describe(panel->frameGeometry());
    EXPECT_EQ(panel->frameGeometry().right() + 1, desktop.right() + 1 - 16);
    EXPECT_EQ(panel->frameGeometry().bottom() + 1, desktop.bottom() + 1 - 16);
    EXPECT_EQ(x.windowProperty(x.rootWindow(), "_NET_ACTIVE_WINDOW"), active) << "showing takes no focus";

    // "允许" answers the approval and activates nothing.
    auto *allow = controller.view()->card()->findChild<QPushButton *>(QStringLiteral("agentCardAllowButton"));
    ASSERT_TRUE(allow);
    // The panel's input region grows with the bubble: the click waits until the server would give it to the panel.
    const QPoint onAllow = allow->mapToGlobal(allow->rect().center());
    ASSERT_TRUE(pumpUntil([&] { return x11test::clickReaches(x, panel->winId(), onAllow); }))
        << "the panel never took input at its button";
    clickAt(onAllow);
    EXPECT_TRUE(pumpUntil([&] { return !manager.calls.isEmpty(); }));
    // The whole list is compared, so a second call from the same click would fail too.
    EXPECT_EQ(manager.calls, QStringList{QStringLiteral("resolveApproval %1 1 0").arg(task->id())});
    // The helper's window lies under the panel, so a click that got through would be printed. The
    // check waits 300 ms for a line that must not come.
    EXPECT_FALSE(target.waitLine(QStringLiteral("press "), 300)) << "the click stayed on the panel";
    EXPECT_EQ(x.windowProperty(x.rootWindow(), "_NET_ACTIVE_WINDOW"), active);

    // Left of the face and below the bubble the window lets the click through.
    const QPoint beside = panel->mapToGlobal(QPoint(20, panel->height() - 20));
    ASSERT_TRUE(pumpUntil([&] { return !x11test::clickReaches(x, panel->winId(), beside); }));
    clickAt(beside);
    // The helper prints global coordinates, so this shows that the press arrived below the panel
    // at the very point that was clicked.
    EXPECT_EQ(target.waitLine(QStringLiteral("press ")), QStringLiteral("%1 %2").arg(beside.x()).arg(beside.y()));
}
