/*
 * Tests small widgets and helpers of the interface: the help tip and its popup, the toggle switch,
 * the bindings between controls and settings, and the symbols, which must exist in the registry
 * and grow with the application's font. Most tests build a widget directly and compare its
 * properties or its grabbed pixels; the symbol size test measures a whole small window several
 * times under different fonts. The look and the font belong to the whole process, so a test that
 * switches to the dark look or another font size puts it back at its end.
 */
#include "ui/settings/HelpTip.h"
#include "support/Settings.h"
#include "ui/ApplicationFontFollower.h"
#include "ui/IconRegistry.h"
#include "ui/TextStyles.h"
#include "ui/WidgetTestKit.h"
#include "ui/main-window/SidebarItem.h"
#include "ui/main-window/components/ToggleSwitch.h"
#include "ui/main-window/home/HomeStatCard.h"
#include "ui/onboarding/OnboardingNotice.h"
#include "ui/settings/SettingsBinding.h"

#include "TestUtil.h"

#include <QApplication>
#include <QComboBox>
#include <QDirIterator>
#include <QFrame>
#include <QLabel>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

class HelpTipTest : public ::testing::Test {
protected:
    void SetUp() override { WidgetTestKit::useTestLook(); }
};

// The label is the prefix plus at most 32 visible characters. In the emoji row, 30 characters, the
// emoji and the accented letter make 32, so only the last character is dropped; in UTF-16 units
// the kept text is 34 long, and a cut at 32 units would lose the accented letter.
TEST_F(HelpTipTest, AccessibleLabelCountsCharactersAsTheUserSeesThem)
{
    const QString chinese32 = QString(32, QChar(0x5B57));
    const struct {
        QString text;
        QString expected;
    } rows[] = {
        {chinese32, QStringLiteral("帮助：") + chinese32},
        {chinese32 + QStringLiteral("多"), QStringLiteral("帮助：") + chinese32},
        // An emoji (two UTF-16 units) and a letter with a combining mark each count once.
        {QString(30, QChar(0x5B57)) + QStringLiteral("😀e\u0301尾"),
         QStringLiteral("帮助：") + QString(30, QChar(0x5B57)) + QStringLiteral("😀e\u0301")},
        {QStringLiteral("短"), QStringLiteral("帮助：短")},
    };
    for (const auto &row : rows)
        EXPECT_EQ(HelpTip::accessibleLabel(row.text), row.expected);

    HelpTip tip(chinese32 + QStringLiteral("多"));
    // Only the accessible name is shortened; the description and the tool tip carry the full text.
    EXPECT_EQ(tip.accessibleName(), QStringLiteral("帮助：") + chinese32);
    EXPECT_EQ(tip.accessibleDescription(), tip.text());
    EXPECT_EQ(tip.toolTip(), tip.text());
}

TEST_F(HelpTipTest, ClicksOpenAndCloseThePopupAndAnyCloseClearsShown)
{
    QWidget window;
    auto *tip = new HelpTip(QStringLiteral("帮助文字"), &window);
    window.resize(200, 100);
    window.show();
    // The popup opens from a window that is really on screen, so the test stops here if the window
    // never gets there.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    WidgetTestKit::click(tip);
    EXPECT_TRUE(tip->shown());
    ASSERT_NE(tip->popup(), nullptr);
    EXPECT_TRUE(tip->popup()->isVisible());
    tip->toggleShown();
    EXPECT_FALSE(tip->shown());
    // Closing hides the popup but keeps the object, which is why popup() can still be used after
    // the tip has closed.
    EXPECT_FALSE(tip->popup()->isVisible());

    tip->toggleShown();
    ASSERT_TRUE(tip->popup()->isVisible());
    // A press outside a popup closes it (as a click elsewhere does); the tip must follow.
    tip->popup()->close();
    // If the flag stayed set, the next toggle would count as a close, and the user would have to
    // click twice to reopen the tip.
    EXPECT_FALSE(tip->shown());
    tip->toggleShown();
    EXPECT_TRUE(tip->shown()) << "reopens after an outside close";
}

TEST_F(HelpTipTest, LongTextWrapsWithinThreeHundred)
{
    HelpTip tip(QString(600, QChar(0x6587)));
    tip.toggleShown();
    QFrame *popup = tip.popup();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->width(), HelpTip::kContentWidth);
    QLabel *label = tip.popupLabel();
    EXPECT_EQ(label->geometry().left(), HelpTip::kPadding);
    // The height is checked against the width the label really got: a height worked out for a
    // wider label would cut off the last lines.
    EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "every line fits";
    // With the 1 taken off, a height of exactly ten lines passes too; the text is long enough to
    // need at least that many.
    EXPECT_GT(label->height(), 10 * label->fontMetrics().lineSpacing() - 1);
    EXPECT_EQ(label->font().pixelSize(), 12);
    tip.toggleShown();
}

TEST(ToggleSwitchTest, SizesAndToggling)
{
    WidgetTestKit::useTestLook();
    ToggleSwitch regular;
    ToggleSwitch large(ToggleSwitch::Size::large);
    EXPECT_LT(regular.sizeHint().width(), large.sizeHint().width());
    // A widget that was never shown or laid out has Qt's large default size, so it is set to its
    // hint before the pictures are taken.
    regular.resize(regular.sizeHint());
    const QImage off = WidgetTestKit::grabImage(&regular);
    WidgetTestKit::click(&regular);
    EXPECT_TRUE(regular.isChecked());
    const QImage on = WidgetTestKit::grabImage(&regular);
    EXPECT_NE(off, on) << "the knob and the track change";
}

namespace {

// The symbols of a small window as the user sees them: the sidebar row's drawn symbol (the extent of its ink left of
// the title), the help mark's and the tabs' icon size, a switch's size, and the pictures of the stat card's and the
// notice's marks, each with whether its widget has the room it needs.
struct ShownSymbols {
    // Heights or extents by symbol name. Each snapshot uses the same keys, so two snapshots can be
    // compared entry by entry.
    QMap<QString, int> sizes;
    // Names of the symbols whose widget is too small for them. The sidebar's symbol is measured
    // but not checked for room.
    QStringList clipped;
};

// Builds one of each widget that carries a symbol, under the application font in force at that
// moment, and measures them on request. It can therefore show both a window built after a font
// change and one that lives through it.
class SymbolWindow {
public:
    SymbolWindow()
    {
        auto *column = new QVBoxLayout(&window);
        item = new SidebarItem(MainPage::home, &window);
        column->addWidget(item);
        help = new HelpTip(QStringLiteral("帮助文字"), &window);
        column->addWidget(help);
        toggle = new ToggleSwitch(&window);
        column->addWidget(toggle);
        card = new HomeStatCard(QStringLiteral("card"), QStringLiteral("clock"), QStringLiteral("听写时长"),
                                QStringLiteral("分钟"), QString(), &window);
        column->addWidget(card);
        notice = new OnboardingNotice(QStringLiteral("说明文字"), &window);
        column->addWidget(notice);
        window.resize(320, 400);
        window.show();
        drainEvents();
    }

    ShownSymbols shown()
    {
        // A font change reaches the widgets and their layout through events, so these run before
        // anything is measured.
        drainEvents();
        ShownSymbols symbols;
        symbols.sizes.insert(QStringLiteral("sidebar"), WidgetTestKit::drawnSymbolExtent(item));
        symbols.sizes.insert(QStringLiteral("help"), help->iconSize().height());
        if (help->height() < help->iconSize().height())
            symbols.clipped << QStringLiteral("help");
        symbols.sizes.insert(QStringLiteral("switch"), toggle->height());
        // The switch is drawn over its whole area, so its size has to equal the hint exactly; for
        // the others, enough room will do.
        if (toggle->size() != toggle->sizeHint())
            symbols.clipped << QStringLiteral("switch");
        // The casts give both pairs the same type, without which the braced list would not
        // compile.
        for (auto [name, root] : {std::pair{QStringLiteral("card"), static_cast<QWidget *>(card)},
                                  std::pair{QStringLiteral("notice"), static_cast<QWidget *>(notice)}}) {
            for (const QLabel *label : root->findChildren<QLabel *>()) {
                // Labels without a picture hold only text.
                if (label->pixmap().isNull())
                    continue;
                // On a scaled screen the pixmap holds more pixels than it covers, so its size is
                // converted to the units of the label's size.
                const QSize picture = label->pixmap().deviceIndependentSize().toSize();
                // One picture per widget is expected: a second one would replace the first one's
                // entry.
                symbols.sizes.insert(name, picture.height());
                if (label->width() < picture.width() || label->height() < picture.height())
                    symbols.clipped << name;
            }
        }
        return symbols;
    }

    // Parent of all the widgets below and their owner, so the plain pointers need no deletion.
    QWidget window;
    SidebarItem *item;
    HelpTip *help;
    ToggleSwitch *toggle;
    HomeStatCard *card;
    OnboardingNotice *notice;
};

// Changes the size only and keeps the family. The effect is process-wide and lasts until the
// caller sets the earlier font again.
void setApplicationPoints(qreal points)
{
    QFont font = QApplication::font();
    font.setPointSizeF(points);
    QApplication::setFont(font);
    drainEvents();
}

} // namespace

// A user with a 14-point desktop font gets larger symbols beside the larger texts (the sidebar's, the help marks, the
// switches, the stat cards' and the notices' marks), whether the font is set before the window is built or changes
// while it shows, each with the room it needs; at the platform's default font every symbol keeps its designed size.
TEST(SymbolSizeTest, SymbolsGrowWithTheApplicationsFont)
{
    WidgetTestKit::useTestLook();
    const QFont before = QApplication::font();
    // Created before the first measurement, so that every font change of the test, the return to
    // the old font included, happens while it exists.
    ApplicationFontFollower follower{nullptr};
    // The exact sizes below hold only at scale 1, so another scale ends the test here.
    ASSERT_EQ(textScale(), 1.0) << "the platform's default font is no larger than designed";
    SymbolWindow shown;
    const ShownSymbols designed = shown.shown();
    // A range, because this is the extent of the drawn ink, which depends on the symbol's shape;
    // the other sizes are set exactly.
    EXPECT_LE(designed.sizes.value(QStringLiteral("sidebar")), 15);
    EXPECT_GE(designed.sizes.value(QStringLiteral("sidebar")), 10);
    EXPECT_EQ(designed.sizes.value(QStringLiteral("help")), 14);
    EXPECT_EQ(designed.sizes.value(QStringLiteral("switch")), 18);
    EXPECT_EQ(designed.sizes.value(QStringLiteral("card")), 12);
    EXPECT_EQ(designed.sizes.value(QStringLiteral("notice")), 12);
    EXPECT_EQ(designed.clipped, QStringList());

    const auto expectLarger = [&](const ShownSymbols &larger, const char *when) {
        SCOPED_TRACE(when);
        // Walks the baseline's names, so a symbol missing from the larger snapshot reads as 0 and
        // fails. Sizes are whole pixels: the help mark's 14 has to reach 19 (14 × 1.3 = 18.2), the
        // switch's 18 has to reach 24.
        for (auto it = designed.sizes.cbegin(); it != designed.sizes.cend(); ++it)
            EXPECT_GE(larger.sizes.value(it.key()), it.value() * 1.3)
                << it.key().toStdString() << ": " << larger.sizes.value(it.key()) << " px, " << it.value()
                << " px at the default font";
        EXPECT_EQ(larger.clipped, QStringList());
    };
    setApplicationPoints(14);
    expectLarger(shown.shown(), "changed while shown");
    // Built while the 14-point font is still in force, unlike the first window, which changed to
    // it on screen.
    SymbolWindow built;
    expectLarger(built.shown(), "set before the window is built");

    // Restored for the tests that follow, and to check that the first window shrinks back to its
    // exact sizes.
    QApplication::setFont(before);
    drainEvents();
    const ShownSymbols back = shown.shown();
    EXPECT_EQ(back.sizes, designed.sizes) << "back at the default font";
}

TEST(ToggleSwitchTest, AnOnSwitchTakesTheWindowsTintNotTheHighlight)
{
    // The window's one tint is the primary text colour; Qt's blue highlight never shows on a switch, in settings or
    // in sheets, unless the caller gives a tint of its own (the guide's accent).
    for (const bool dark : {false, true}) {
        // Set before the switch is made, so that the switch starts out with this look's palette.
        WidgetTestKit::useTestLook(dark);
        ToggleSwitch toggle;
        toggle.resize(toggle.sizeHint());
        toggle.setChecked(true);
        const QPalette palette = toggle.palette();
        // If both colours were the same, the pixel below could not tell which of them was used.
        ASSERT_NE(palette.color(QPalette::Highlight), palette.color(QPalette::WindowText));
        const QImage on = WidgetTestKit::grabImage(&toggle);
        // Between the track's left end and the knob.
        const QPoint track(toggle.width() / 4, toggle.height() / 2);
        EXPECT_PIXEL(on, track, palette.color(QPalette::WindowText), 8);
        // With the switch on, the knob sits at the right end; its centre is half the height in
        // from the edge.
        const QPoint knob(toggle.width() - toggle.height() / 2, toggle.height() / 2);
        EXPECT_GT(WidgetTestKit::colorDistance(on.pixelColor(knob), palette.color(QPalette::WindowText)), 100)
            << "the knob shows";
        // One name per look, so the dark picture does not overwrite the light one.
        WidgetTestKit::saveArtifact(on.scaled(on.size() * 4), dark ? QStringLiteral("toggle-switch-on-dark")
                                                                   : QStringLiteral("toggle-switch-on"));

        const QColor accent(196, 247, 31);
        // The same point of the same switch is read again, so the tint alone makes the difference.
        toggle.setTint(accent);
        EXPECT_PIXEL(WidgetTestKit::grabImage(&toggle), track, accent, 8);
    }
    WidgetTestKit::useTestLook();
}

TEST(SettingsBindingTest, ControlsFollowTheKeyAndWriteBack)
{
    QTemporaryDir dir;
    Settings settings(dir.filePath(QStringLiteral("settings.json")));
    ToggleSwitch toggle;
    settings.setValue(QStringLiteral("learning.on"), QStringLiteral("yes")); // wrong type: the fallback shows
    SettingsBinding::bindBool(&toggle, settings, QStringLiteral("learning.on"), true);
    EXPECT_TRUE(toggle.isChecked());
    // The opposite of the fallback, so the switch can only be off by following the stored value.
    settings.setValue(QStringLiteral("learning.on"), false);
    EXPECT_FALSE(toggle.isChecked()) << "a change made elsewhere shows";
    toggle.click();
    EXPECT_EQ(settings.boolValue(QStringLiteral("learning.on")), true);

    QComboBox box;
    box.addItem(QStringLiteral("自动"), QStringLiteral("auto"));
    box.addItem(QStringLiteral("邮件"), QStringLiteral("email"));
    // No item carries this value, so the box shows the item of the fallback.
    settings.setValue(QStringLiteral("scene"), QStringLiteral("unknown"));
    SettingsBinding::bindChoice(&box, settings, QStringLiteral("scene"), QStringLiteral("auto"));
    EXPECT_EQ(box.currentIndex(), 0);
    settings.setValue(QStringLiteral("scene"), QStringLiteral("email"));
    EXPECT_EQ(box.currentIndex(), 1);
    // Sends the signal of a user's choice while the current index is still 1, so the stored value
    // has to come from the index in the signal, and from the item's data, not its text.
    Q_EMIT box.activated(0);
    EXPECT_EQ(settings.stringValue(QStringLiteral("scene")), QStringLiteral("auto"));
}

// Scans the source text, so the source tree must be there at run time. A call such as
// symbolIcon(QStringLiteral("trash")) yields "trash", also when a line break follows the bracket;
// a name held in a variable is not matched.
TEST(IconCoverageTest, EverySymbolNamedInTheViewsResolves)
{
    // Lookups that name their symbol literally, and the symbol tables of the views.
    const QRegularExpression lookup(QStringLiteral(
        R"re((?:IconRegistry::(?:icon|drawSymbol)|symbolIcon|drawSymbol)\(\s*QStringLiteral\("([^"]+)"\))re"));
    QStringList unresolved;
    int seen = 0;
    QDirIterator it(sourcePath(QStringLiteral("src/ui")), {QStringLiteral("*.cpp")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString source = QString::fromUtf8(file.readAll());
        for (auto match = lookup.globalMatch(source); match.hasNext();) {
            const QString symbol = match.next().captured(1);
            ++seen;
            // Collected instead of failing at once, so one run names each unresolved symbol with
            // its file.
            if (!IconRegistry::hasSymbol(symbol))
                unresolved.append(symbol + QStringLiteral(" in ") + file.fileName());
        }
    }
    EXPECT_GT(seen, 0) << "the scan found no lookups: the pattern is stale";
    EXPECT_TRUE(unresolved.isEmpty()) << unresolved.join(QStringLiteral("\n")).toStdString();
    // Shows that the registry does reject an unknown name, without which the empty list above
    // would prove nothing.
    EXPECT_FALSE(IconRegistry::hasSymbol(QStringLiteral("no.such.symbol")));
}
