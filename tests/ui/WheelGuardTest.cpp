#include "DictationTabFixture.h"
#include "TestUtil.h"

#include "ui/WheelGuard.h"
#include "ui/WidgetTestKit.h"
#include "ui/main-window/components/PageScroll.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// The guard as main() installs it, for one test.
struct InstalledWheelGuard {
    WheelGuard guard;
    InstalledWheelGuard() { qApp->installEventFilter(&guard); }
    ~InstalledWheelGuard() { qApp->removeEventFilter(&guard); }
};

// A tall page in the kit's scroll frame with one control of each kind in its middle.
struct ControlsPage {
    QWidget page;
    QScrollArea *scroll = addPageScrollArea(&page, QStringLiteral("page"));
    QComboBox *combo = nullptr;
    QSpinBox *spin = nullptr;
    QSlider *slider = nullptr;

    ControlsPage()
    {
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->addSpacing(500);
        combo = new QComboBox(content);
        combo->addItems({QStringLiteral("自动（按当前 App）"), QStringLiteral("办事"), QStringLiteral("写作")});
        column->addWidget(combo);
        spin = new QSpinBox(content);
        spin->setRange(0, 100);
        spin->setValue(50);
        column->addWidget(spin);
        slider = new QSlider(Qt::Horizontal, content);
        slider->setRange(0, 100);
        slider->setValue(50);
        column->addWidget(slider);
        column->addSpacing(1500);
        scroll->setWidget(content);
        page.resize(600, 400);
        page.show();
        QApplication::setActiveWindow(&page);
        drainEvents();
    }

    int value(QWidget *control) const
    {
        if (control == combo)
            return combo->currentIndex();
        if (control == spin)
            return spin->value();
        return slider->value();
    }
};

} // namespace

// Over a combo box, a spin box (its text field included) or a slider without focus, the wheel scrolls the page and
// leaves the value alone; once the control has focus, the wheel is the control's.
TEST(WheelGuardTest, TheWheelScrollsThePageUnlessTheControlHasFocus)
{
    InstalledWheelGuard installed;
    ControlsPage p;
    QScrollBar *bar = p.scroll->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    struct Case {
        const char *what;
        QWidget *control;
        QWidget *target; // where the pointer is
    };
    const QList<Case> cases{
        {"combo box", p.combo, p.combo},
        {"spin box", p.spin, p.spin},
        {"spin box's text field", p.spin, p.spin->findChild<QLineEdit *>()},
        {"slider", p.slider, p.slider},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.target);
        p.scroll->ensureWidgetVisible(c.control);
        p.page.setFocus();
        drainEvents();
        const int value = p.value(c.control);
        const int before = bar->value();
        const int delta = before < bar->maximum() ? -120 : 120;
        WidgetTestKit::wheel(c.target, delta);
        drainEvents();
        EXPECT_EQ(p.value(c.control), value) << "the value stays";
        EXPECT_NE(bar->value(), before) << "the page scrolled";
        EXPECT_FALSE(c.control->hasFocus());
        EXPECT_NE(c.control->focusPolicy(), Qt::WheelFocus) << "the wheel alone gives no focus";

        p.scroll->ensureWidgetVisible(c.control);
        c.control->setFocus();
        ASSERT_TRUE(c.control->hasFocus());
        const int scrolled = bar->value();
        // On the control itself: an event sent here is not passed on from the text field as the server's is.
        WidgetTestKit::wheel(c.control, value > 0 ? 120 : -120);
        drainEvents();
        EXPECT_NE(p.value(c.control), value) << "focused, the control takes the wheel";
        EXPECT_EQ(bar->value(), scrolled);
    }
    // The scroll bar is a slider that is there to take the wheel.
    const int before = bar->value();
    WidgetTestKit::wheel(bar, before < bar->maximum() ? -120 : 120);
    EXPECT_NE(bar->value(), before);
}

// The reported case: scrolling 设置 › 听写 past "主要用途" does not change it.
TEST(WheelGuardTest, ScrollingTheDictationTabLeavesTheSceneAlone)
{
    InstalledWheelGuard installed;
    DictationTabFixture f;
    auto tab = f.shownTab(400);
    QApplication::setActiveWindow(tab.get());
    drainEvents();
    auto *scene = f.find<QComboBox>(*tab, "quillon.dictation.scene");
    tab->ensureWidgetVisible(scene);
    tab->setFocus();
    drainEvents();
    ASSERT_FALSE(scene->hasFocus());
    const QString chosen = scene->currentText();
    const int before = tab->verticalScrollBar()->value();
    ASSERT_GT(tab->verticalScrollBar()->maximum(), 0);
    for (int i = 0; i < 3; ++i)
        WidgetTestKit::wheel(scene, before < tab->verticalScrollBar()->maximum() ? -120 : 120);
    drainEvents();
    EXPECT_EQ(scene->currentText(), chosen);
    EXPECT_NE(tab->verticalScrollBar()->value(), before);
}
