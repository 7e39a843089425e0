#include "../DictationTabFixture.h"

#include "X11TestDesktop.h"
#include "platform/linux/X11Connection.h"
#include "ui/WheelGuard.h"
#include "ui/settings/DictationTab.h"

#include <QApplication>
#include <QComboBox>
#include <QScrollBar>

#include <gtest/gtest.h>

// After Qt: Xlib's macros clash with its names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

class WheelScrollX11Test : public ::testing::Test, public DictationTabFixture {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(X11WindowManager::startShared()) << "openbox did not start"; }
    static void TearDownTestSuite() { X11WindowManager::stopShared(); }
};

// One notch of a mouse wheel through the X server: button 4 up, 5 down.
void notch(Display *d, bool down)
{
    const unsigned button = down ? 5 : 4;
    XTestFakeButtonEvent(d, button, True, CurrentTime);
    XTestFakeButtonEvent(d, button, False, CurrentTime);
    XFlush(d);
}

} // namespace

// A real wheel over "主要用途" in 设置 › 听写, as the X server delivers it (Qt gives a wheel-focus control the focus
// before anyone sees the wheel): the page scrolls, the scene stays and the box does not take the keyboard. Clicked
// into first, the box takes the wheel.
TEST_F(WheelScrollX11Test, AWheelOverTheSceneBoxScrollsTheDictationTab)
{
    WheelGuard guard;
    qApp->installEventFilter(&guard);
    X11Connection x;
    ASSERT_TRUE(x.display());
    DictationTab tab(services());
    tab.resize(900, 500);
    tab.show();
    ASSERT_TRUE(x11test::activateProcess(x, qint32(QCoreApplication::applicationPid())));
    ASSERT_TRUE(pumpUntil([&] { return tab.isActiveWindow(); }));
    auto *scene = find<QComboBox>(tab, "quillon.dictation.scene");
    QScrollBar *bar = tab.verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    tab.ensureWidgetVisible(scene, 0, 200);
    // The keyboard is on the page, not on the box (as after a click elsewhere).
    tab.setFocus(Qt::MouseFocusReason);
    drainEvents();
    ASSERT_FALSE(scene->hasFocus());
    const QString chosen = scene->currentText();
    const int before = bar->value();
    const bool down = before < bar->maximum();
    const QPoint over = scene->mapToGlobal(scene->rect().center());
    XTestFakeMotionEvent(x.display(), -1, over.x(), over.y(), CurrentTime);
    XFlush(x.display());
    ASSERT_TRUE(pumpUntil([&] { return scene->underMouse(); }));
    notch(x.display(), down);
    EXPECT_TRUE(pumpUntil([&] { return bar->value() != before; })) << "the page scrolled";
    drainEvents();
    EXPECT_EQ(scene->currentText(), chosen) << "was changed to the next use as the box passed under the pointer";
    EXPECT_FALSE(scene->hasFocus()) << "the wheel alone gives no focus";

    scene->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(pumpUntil([&] { return scene->hasFocus(); }));
    const QPoint again = scene->mapToGlobal(scene->rect().center());
    XTestFakeMotionEvent(x.display(), -1, again.x(), again.y(), CurrentTime);
    XFlush(x.display());
    const int index = scene->currentIndex();
    notch(x.display(), index == 0);
    EXPECT_TRUE(pumpUntil([&] { return scene->currentIndex() != index; })) << "focused, the box takes the wheel";
    qApp->removeEventFilter(&guard);
}
