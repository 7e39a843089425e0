#include "../../dictation/CoordinatorFixture.h"

#include "X11TestDesktop.h"
#include "platform/linux/X11Connection.h"
#include "ui/WidgetTestKit.h"
#include "ui/main-window/MainWindow.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <gtest/gtest.h>

namespace {

class MainWindowX11Test : public ::testing::Test, public CoordinatorFixture {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(X11WindowManager::startShared()) << "openbox did not start"; }
    static void TearDownTestSuite() { X11WindowManager::stopShared(); }
};

bool framed(const QWidget &window)
{
    return window.isVisible() && window.windowHandle() && !window.windowHandle()->frameMargins().isNull();
}

} // namespace

// A 1280 × 800 screen with a 30-pixel panel has less room than the window's default 1100 × 820: the first open fits
// the window, frame included, into the work area; a size the user gives it afterwards stays.
TEST_F(MainWindowX11Test, FirstOpenFitsTheWorkAreaAndTheUsersSizeStays)
{
    settings.setValue("onboarding.shown", true);
    X11Connection x;
    ASSERT_TRUE(x.display());
    QScreen *screen = QGuiApplication::primaryScreen();
    const QRect full = screen->geometry();
    // The panel leaves a work area as high as a 1280 × 800 screen's with a 30-pixel panel.
    const int panel = full.height() - 800 + 30;
    BottomPanel bottom(x, panel);
    ASSERT_TRUE(pumpUntil([&] { return screen->availableGeometry().height() == full.height() - panel; }, 10000))
        << "work area " << screen->availableGeometry().height();
    const QRect available = screen->availableGeometry();

    MainWindow window(*controller, settings);
    window.show();
    ASSERT_TRUE(pumpUntil([&] { return framed(window) && available.contains(window.frameGeometry()); }, 10000))
        << "frame " << window.frameGeometry().x() << "," << window.frameGeometry().y() << " "
        << window.frameGeometry().width() << "×" << window.frameGeometry().height() << " in work area "
        << available.width() << "×" << available.height();
    EXPECT_EQ(window.width(), MainWindow::kDefaultSize.width()) << "only the height had to give";
    EXPECT_LT(window.height(), MainWindow::kDefaultSize.height());
    EXPECT_TRUE(WidgetTestKit::showAndShoot(&window, QStringLiteral("main-window-fitted")));

    // The user's size stays, also when the window is closed and opened again.
    window.resize(900, 640);
    drainEvents();
    window.hide();
    drainEvents();
    window.show();
    ASSERT_TRUE(pumpUntil([&] { return framed(window); }));
    drainEvents();
    EXPECT_EQ(window.size(), QSize(900, 640));
}

TEST_F(MainWindowX11Test, ARoomyScreenKeepsTheDefaultSize)
{
    settings.setValue("onboarding.shown", true);
    QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(pumpUntil([&] { return screen->availableGeometry() == screen->geometry(); }, 10000));
    ASSERT_GE(screen->availableGeometry().height(), 900) << "the test screen is 1280 × 1024";
    MainWindow window(*controller, settings);
    window.show();
    // The frame's size comes before the window manager's placement reaches Qt: wait for the window inside the screen.
    const QRect available = screen->availableGeometry();
    EXPECT_TRUE(pumpUntil([&] { return framed(window) && available.contains(window.frameGeometry()); }, 20000))
        << "frame " << window.frameGeometry().x() << "," << window.frameGeometry().y() << " "
        << window.frameGeometry().width() << "×" << window.frameGeometry().height();
    drainEvents();
    EXPECT_EQ(window.size(), MainWindow::kDefaultSize);
}
