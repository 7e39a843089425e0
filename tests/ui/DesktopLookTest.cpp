// The application's look put in step with the desktop's light or dark one where Qt's theme does not follow a switch.
#include "ui/DesktopLook.h"
#include "TestUtil.h"
#include "ui/WidgetTestKit.h"

#include <QApplication>
#include <QEvent>

#include <gtest/gtest.h>

namespace {

// Counts the application's palette changes: every widget repaints at each.
struct PaletteChanges : QObject {
    PaletteChanges() { qApp->installEventFilter(this); }
    ~PaletteChanges() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
            ++count;
        return false;
    }
    int count = 0;
};

} // namespace

// Qt's theme looked light at the start (MATE's BlackMATE is no name Qt knows; Xfce was light when Quillon started):
// the desktop's dark look brings Qt's dark palette, its light look the theme's own back; a look already shown sets
// nothing, and a desktop that says nothing leaves the palette alone.
TEST(DesktopLookTest, FollowsTheDesktopFromATheme)
{
    const struct {
        const char *name;
        bool themeDark;
    } themes[] = {{"a light theme at the start", false}, {"a dark theme at the start", true}};
    for (const auto &theme : themes) {
        SCOPED_TRACE(theme.name);
        WidgetTestKit::useTestLook(theme.themeDark);
        const QPalette own = QApplication::palette();
        DesktopLook look;
        PaletteChanges changes;

        look.follow(std::nullopt);
        EXPECT_EQ(changes.count, 0);
        look.follow(theme.themeDark);
        EXPECT_EQ(changes.count, 0) << "the theme's own look is the desktop's already";
        EXPECT_EQ(QApplication::palette().color(QPalette::Window), own.color(QPalette::Window));

        const bool other = !theme.themeDark;
        look.follow(other);
        EXPECT_EQ(changes.count, 1);
        EXPECT_EQ(DesktopLook::isDark(QApplication::palette()), other);
        EXPECT_EQ(QApplication::palette().color(QPalette::Window),
                  (other ? DesktopLook::darkPalette() : DesktopLook::lightPalette()).color(QPalette::Window));
        look.follow(other);
        EXPECT_EQ(changes.count, 1) << "the same look again sets nothing";

        look.follow(theme.themeDark);
        EXPECT_EQ(changes.count, 2);
        EXPECT_EQ(QApplication::palette().color(QPalette::Window), own.color(QPalette::Window)) << "the theme's own";
        EXPECT_EQ(QApplication::palette().color(QPalette::WindowText), own.color(QPalette::WindowText));
    }
    WidgetTestKit::useTestLook();
}

// Qt's own light and dark palettes read: every text keeps the least text contrast on its ground.
TEST(DesktopLookTest, BothPalettesRead)
{
    for (const QPalette &palette : {DesktopLook::darkPalette(), DesktopLook::lightPalette()}) {
        SCOPED_TRACE(palette.color(QPalette::Window).name().toStdString());
        for (const auto &[text, ground] :
             {std::pair{QPalette::WindowText, QPalette::Window}, std::pair{QPalette::ButtonText, QPalette::Button},
              std::pair{QPalette::Text, QPalette::Base}, std::pair{QPalette::HighlightedText, QPalette::Highlight}})
            EXPECT_GE(WidgetTestKit::contrast(palette.color(text), palette.color(ground)), 3.0) << text;
    }
    EXPECT_TRUE(DesktopLook::isDark(DesktopLook::darkPalette()));
    EXPECT_FALSE(DesktopLook::isDark(DesktopLook::lightPalette()));
}
