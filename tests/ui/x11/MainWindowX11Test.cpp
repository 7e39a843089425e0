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

using namespace WidgetTestKit;

namespace {

class MainWindowX11Test : public ::testing::Test, public CoordinatorFixture {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(X11WindowManager::startShared()) << "openbox did not start"; }
    static void TearDownTestSuite() { X11WindowManager::stopShared(); }
};

// A panel along the bottom edge that reserves its height, as a desktop's task bar does: the window manager takes it
// out of the work area that applications may fill.
class BottomPanel {
public:
    BottomPanel(const X11Connection &x, QRect screen, int height)
        : m_x(x)
    {
        Display *d = x.display();
        // What counts is the reserved strip; the window itself is a single pixel in the corner (openbox moves dock
        // windows into its own dock), so it covers nothing the test photographs.
        m_window = XCreateSimpleWindow(d, x.rootWindow(), screen.right(), screen.bottom(), 1, 1, 0, 0, 0);
        const Atom dock = XID(x.atom("_NET_WM_WINDOW_TYPE_DOCK"));
        XChangeProperty(d, m_window, x.atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(&dock), 1);
        const long strut[12] = {0, 0, 0, height, 0, 0, 0, 0, 0, 0, screen.left(), screen.right()};
        XChangeProperty(d, m_window, x.atom("_NET_WM_STRUT_PARTIAL"), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(strut), 12);
        XChangeProperty(d, m_window, x.atom("_NET_WM_STRUT"), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(strut), 4);
        XMapWindow(d, m_window);
        XFlush(d);
    }
    ~BottomPanel()
    {
        XDestroyWindow(m_x.display(), m_window);
        XFlush(m_x.display());
    }

private:
    const X11Connection &m_x;
    XID m_window = 0;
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
    BottomPanel bottom(x, full, panel);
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
    EXPECT_TRUE(showAndShoot(&window, QStringLiteral("main-window-fitted")));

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
