/*
 * Checks on a live X11 desktop what a dictation session records about the window in front when the
 * hotkey is toggled. A window of another process becomes the target, with its pid, id and name; a
 * window of this process leaves all three unset, yet the session still starts. Each test first
 * brings its window to the front, then builds the controller and toggles it, and aborts the
 * session at the end.
 */
#include "../CoordinatorFixture.h"

#include "platform/linux/X11Connection.h"
#include "platform/linux/X11FrontmostApplication.h"

#include "X11TestDesktop.h"

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

class SessionContextX11Test : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(X11WindowManager::startShared()) << "openbox did not start"; }
    static void TearDownTestSuite() { X11WindowManager::stopShared(); }

    // A coordinator that reads the real active window; the rest stays on the fixture's fakes.
    std::unique_ptr<AppController> makeController()
    {
        f.credentials.set(QStringLiteral("rt-1"), QStringLiteral("account.refreshToken"));
        // The window lookup here reports real process ids, so the coordinator has to know this
        // process by its real pid to recognise its own window.
        f.selfPid = qint32(QCoreApplication::applicationPid());
        f.controller.reset();
        return f.makeController(f.account, front);
    }

    std::string describe() { return x11test::describeDesktop(testX, X11WindowManager::shared()); }

    CoordinatorFixture f;
    X11Connection testX;
    X11FrontmostApplication front;
};

TEST_F(SessionContextX11Test, AnotherProcessInFrontIsTheTarget)
{
    ChildProcess target;
    target.start(testHelperPath("dictation_target"), {});
    ASSERT_TRUE(target.waitLine(QStringLiteral("ready ")));
    ASSERT_TRUE(x11test::activateProcess(testX, target.pid())) << describe();

    // Looked up separately so that the id and name in the context can be compared with what the
    // desktop reports.
    const std::optional<FrontApplication> app = front.frontmost();
    ASSERT_TRUE(app);
    EXPECT_EQ(app->wmInstance, QStringLiteral("dictation_target"));
    const auto controller = makeController();
    controller->handleHotkeyToggle(DictationMode::dictation);
    ASSERT_EQ(controller->state(), AppController::DictationState::connecting);
    const auto &context = controller->context();
    ASSERT_TRUE(context);
    EXPECT_EQ(context->targetPID, target.pid());
    EXPECT_EQ(context->frontAppBundleID, app->bundleID);
    EXPECT_EQ(context->frontAppName, app->name);
    // The id comparison above would also pass with two empty values; this rules that out.
    EXPECT_FALSE(app->bundleID.isEmpty());
    controller->abortSession();
}

TEST_F(SessionContextX11Test, OurOwnWindowInFrontIsNoTarget)
{
    QWidget window;
    window.setWindowTitle(QStringLiteral("Quillon"));
    window.resize(300, 200);
    window.show();
    ASSERT_TRUE(x11test::activateProcess(testX, qint32(QCoreApplication::applicationPid()))) << describe();

    const auto controller = makeController();
    controller->handleHotkeyToggle(DictationMode::dictation);
    ASSERT_EQ(controller->state(), AppController::DictationState::connecting);
    ASSERT_TRUE(controller->context());
    // The context itself exists; only its target fields are empty.
    EXPECT_FALSE(controller->context()->frontAppName);
    EXPECT_FALSE(controller->context()->frontAppBundleID);
    EXPECT_FALSE(controller->context()->targetPID);
    controller->abortSession();
}

} // namespace
