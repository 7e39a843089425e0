/*
 * Checks small drawn parts of the interface by their numbers and pixels: the dotted brand mark and
 * texts, the card, the symbol drawings, the external-agent question and the placeholder colours.
 * Most drawing tests compute a size or a sample point from the lattice or formula under test,
 * render into a QImage and compare colours there. The icon tests hold the results of IconRegistry
 * against its own drawSymbol, so a picture from a desktop theme or the fallback dot shows as a
 * difference. Tests that change the application's palette or icon theme save the old value first
 * and put it back at the end, because later tests run in the same process.
 */
#include "input/CodingTargets.h"
#include "ui/IconRegistry.h"
#include "ui/Inks.h"
#include "ui/Palette.h"
#include "ui/app/ExternalAgentAlert.h"
#include "ui/main-window/PageTitles.h"
#include "ui/main-window/components/BrandMark.h"
#include "ui/main-window/components/LumoCard.h"
#include "ui/main-window/components/PixelText.h"
#include "ui/main-window/components/PixelWordmark.h"

#include "FakeFrontmostApplication.h"
#include "TestUtil.h"
#include "ui/WidgetTestKit.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

TEST(BrandMarkTest, LatticeAndRendering)
{
    // The order of the list matters, since the test cuts it by index: 0 to 50 are the rim, 51 to
    // 53 three single dots, and the rest the inner figure. Inserting a cell at the front shifts
    // every slice below.
    const QList<QPoint> &cells = BrandMark::cells();
    // mid() clamps at the end of the list, so this fails when there are fewer than 51 cells.
    EXPECT_EQ(cells.mid(0, 51).size(), 51);
    // A 15 by 15 lattice has 56 border cells. Without the six left out below that is 50, and the
    // inset (13, 1) makes 51. As the cells are also distinct, the first 51 must be exactly these.
    for (const QPoint &p : cells.mid(0, 51))
        EXPECT_TRUE(p.x() == 0 || p.y() == 0 || p.x() == 14 || p.y() == 14 || p == QPoint(13, 1));
    for (QPoint corner : {QPoint(0, 0), QPoint(13, 0), QPoint(14, 0), QPoint(14, 1), QPoint(0, 14), QPoint(14, 14)})
        EXPECT_FALSE(cells.contains(corner));
    EXPECT_EQ(cells.mid(51, 3), (QList<QPoint>{{2, 2}, {4, 2}, {6, 2}}));
    // The inner figure stays within a 7 by 7 box, columns 4 to 10 and rows 5 to 11, clear of the
    // row of dots at y = 2.
    for (const QPoint &p : cells.mid(54)) {
        EXPECT_TRUE(p.x() >= 4 && p.x() <= 10 && p.y() >= 5 && p.y() <= 11);
    }
    // A set drops repeats, so equal sizes mean that no cell is listed twice.
    EXPECT_EQ(QSet<QPoint>(cells.begin(), cells.end()).size(), cells.size());
    // At side 15 one cell is 1 unit wide. The dot takes 0.9 of it with 0.05 free on each side, so
    // cell (1, 0) starts at x = 1.05.
    EXPECT_EQ(BrandMark::dotRect(15, {1, 0}), QRectF(1.05, 0.05, 0.9, 0.9));

    // At 150 px each of the 15 cells is 10 px wide, so cell * 10 + 5 is the middle of its dot,
    // away from the antialiased edge.
    BrandMark mark(150, Qt::blue, limeAccent());
    const QImage image = mark.grab().toImage();
    EXPECT_EQ(image.size(), QSize(150, 150));
    for (QPoint cell : {QPoint(2, 2), QPoint(4, 2), QPoint(6, 2), QPoint(1, 0)})
        EXPECT_EQ(image.pixelColor(cell * 10 + QPoint(5, 5)), QColor(Qt::blue));
    // Pixel (85, 25) is the middle of cell (8, 2), which continues the row of dots at 2, 4 and 6
    // but is painted in the accent colour.
    EXPECT_EQ(image.pixelColor(85, 25), limeAccent());
    EXPECT_EQ(limeAccent(), QColor(196, 247, 31));

    // drawPixels is given no colours here, only a painter and a side. A transparent start lets the
    // last check tell an unpainted cell from a painted one: (5, 5) lies in cell (0, 0), which the
    // mark leaves out.
    QImage black(150, 150, QImage::Format_ARGB32_Premultiplied);
    black.fill(Qt::transparent);
    QPainter painter(&black);
    EXPECT_TRUE(BrandMark::drawPixels(painter, 150));
    // The painter has to let go of the image before its pixels are read.
    painter.end();
    EXPECT_EQ(black.pixelColor(85, 25), QColor(Qt::black)) << "the accent dot is black too";
    EXPECT_EQ(black.pixelColor(5, 5).alpha(), 0);
}

TEST(PixelTextTest, SizesFollowTheFormula)
{
    // A glyph is 5 columns by 7 rows. With 5 px dots and 1 px gaps that gives 5 * 5 + 4 = 29 wide
    // and 7 * 5 + 6 = 41 high.
    PixelText zero("0", 5, Qt::black, 1);
    EXPECT_EQ(zero.size(), QSize(29, 41));
    // Neighbouring glyphs are one dot apart: 29 + 5 + 29 = 63. An empty text has no glyph and no
    // gap, so its width is 0 and not negative.
    EXPECT_DOUBLE_EQ(PixelText::width("12", 5, 1), 2 * 29 + 5);
    EXPECT_DOUBLE_EQ(PixelText::width("", 5, 1), 0);
    // With 2 px dots a glyph is 5 * 2 + 4 = 14 wide, so three places and two gaps give 46, the x
    // included.
    EXPECT_DOUBLE_EQ(PixelText::width("1x2", 2, 1), 3 * 14 + 2 * 2) << "an unknown character keeps its room";
    EXPECT_EQ(PixelText::glyphs().size(), 16);
    EXPECT_FALSE(PixelText::glyphs().contains("H"));

    // Dots repeat every 6 px (5 plus the gap of 1), so column 1 covers x from 6 to 10 with its
    // middle at 8, and column 0 has its middle at 2.
    const QImage image = zero.grab().toImage();
    EXPECT_EQ(image.pixelColor(8, 2), QColor(Qt::black)) << "row 0 column 1";
    EXPECT_EQ(image.pixelColor(2, 2).alpha(), 0) << "row 0 column 0 is empty";
    EXPECT_EQ(zero.accessibleName(), QStringLiteral("0"));
}

TEST(PixelWordmarkTest, WidthIsTheGlyphsPlusFractionalSpacing)
{
    qreal glyphs = 0;
    // Each glyph is five rows of text and its first row gives its width in columns. At dot size 2
    // a glyph four columns wide adds 8.
    for (const QStringList &glyph : PixelWordmark::glyphs()) {
        EXPECT_EQ(glyph.size(), 5);
        EXPECT_TRUE(glyph.first().size() >= 3 && glyph.first().size() <= 5);
        glyphs += glyph.first().size() * 2;
    }
    // There is one gap fewer than there are glyphs. The 4.4 between them is fractional, so
    // rounding the spacing to whole pixels would fail here.
    EXPECT_DOUBLE_EQ(PixelWordmark::width(2, 0), glyphs + (PixelWordmark::glyphs().size() - 1) * 4.4);
}

TEST(LumoCardTest, FillAndFaintHairline)
{
    LumoCard card(14);
    card.resize(200, 100);
    // Three clearly different colours tell the parts apart: white is the card's fill, black the
    // hairline's source and green whatever lies behind the card.
    QPalette palette;
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::black);
    palette.setColor(QPalette::Window, Qt::green);
    card.setPalette(palette);
    const QImage image = card.grab().toImage();
    EXPECT_EQ(image.pixelColor(100, 50), QColor(Qt::white));
    // Black at 8 % over white gives about 255 * 0.92 = 235, inside the allowed range of 226 to
    // 254. The range leaves room for antialiasing.
    const int edge = image.pixelColor(100, 0).red();
    EXPECT_LT(edge, 255) << "a hairline on the edge";
    EXPECT_GT(edge, 255 - 30) << "at 8 % opacity, not a dark line";
    // With a radius of 14 the corner's circle is centred at (14, 14). Pixel (1, 1) is about 17.7
    // away from it, so it lies outside the card.
    EXPECT_EQ(image.pixelColor(1, 1), QColor(Qt::green)) << "the rounded corner leaves what lies behind";
}

TEST(IconRegistryTest, EverySymbolGivesAnIcon)
{
    // The last name is deliberately not a real symbol: an unknown one must still give a pixmap,
    // not a null one.
    for (const char *symbol :
         {"exclamationmark.triangle", "hourglass", "waveform", "mic", "arrow.down.circle", "house", "book", "gearshape",
          "sparkles", "pencil.circle", "xmark.circle.fill", "unknown.symbol"}) {
        EXPECT_FALSE(IconRegistry::icon(symbol, Qt::black).pixmap(18, 18).isNull()) << symbol;
    }
}

// The sidebar's page symbols are outlined, the settings cog too: between its hole and its rim nothing is inked.
TEST(IconRegistryTest, TheSettingsCogIsOutlinedLikeTheOtherPages)
{
    // The proportions are checked at three sizes, since a line that is thin enough at 32 px could
    // fill the gap at 16 px.
    for (const int side : {16, 24, 32}) {
        const QImage cog = IconRegistry::drawSymbol(QStringLiteral("gearshape"), Qt::black, side).toImage();
        const QPointF centre(side / 2.0, side / 2.0);
        // Eight directions, 45 degrees apart and starting at 22.5, go once round the wheel.
        for (int i = 0; i < 8; ++i) {
            // Midway between the hole (0.12 of the side) and the wheel's rim (0.3), between two teeth.
            const qreal angle = M_PI / 8 + i * M_PI / 4;
            // 0.21 is the middle of 0.12 and 0.3. At 24 px the first point is (12 + 4.66, 12 +
            // 1.93), rounded to (17, 14).
            const QPoint at = (centre + QPointF(std::cos(angle), std::sin(angle)) * side * 0.21).toPoint();
            // Half opacity is the limit, not zero, because antialiased ink from the hole or the
            // rim may touch the sampled pixel.
            EXPECT_LT(cog.pixelColor(at).alpha(), 128) << side << " px, at " << at.x() << "," << at.y();
        }
        // Without this check an empty drawing would pass the loop above.
        const QPoint rim = (centre + QPointF(std::cos(M_PI / 8), std::sin(M_PI / 8)) * side * 0.3).toPoint();
        EXPECT_GT(cog.pixelColor(rim).alpha(), 0) << side << " px: the rim is drawn";
    }
}

// With an icon theme that has full-colour icons under the freedesktop names of the sidebar's and the tray's pictures
// (go-home, media-record, preferences-system…, as Adwaita has), every symbol is still our own monochrome drawing: the
// windows never mix the theme's pictures with ours.
TEST(IconRegistryTest, OurDrawingsWhateverTheIconTheme)
{
    QTemporaryDir icons;
    ASSERT_TRUE(icons.isValid());
    const QString theme = icons.filePath(QStringLiteral("quillon-colour-theme"));
    // Qt looks only in directories that the index lists, so the two named here must match the
    // folders made in the loop, and each needs its own section with a size.
    QString index = QStringLiteral("[Icon Theme]\nName=Colour\nDirectories=16x16/actions,24x24/actions\n");
    for (int size : {16, 24}) {
        const QString directory = QStringLiteral("%1x%1/actions").arg(size);
        ASSERT_TRUE(QDir(theme).mkpath(directory));
        index += QStringLiteral("\n[%1]\nSize=%2\nType=Fixed\n").arg(directory).arg(size);
        // Solid red cannot be confused with a black drawing, so a single theme picture that gets
        // through makes the comparison below fail.
        QImage red(size, size, QImage::Format_ARGB32);
        red.fill(Qt::red);
        for (const char *name : {"dialog-warning",
                                 "chronometer",
                                 "audio-input-microphone",
                                 "audio-input-microphone-high",
                                 "download",
                                 "go-home",
                                 "document-open-recent",
                                 "media-record",
                                 "accessories-dictionary",
                                 "preferences-system",
                                 "input-keyboard",
                                 "starred",
                                 "preferences-other",
                                 "help-about",
                                 "system-shutdown",
                                 "go-previous",
                                 "help-contextual",
                                 "user-home",
                                 "go-down",
                                 "configure",
                                 "help-contents",
                                 "view-history"})
            ASSERT_TRUE(red.save(theme + QLatin1Char('/') + directory + QLatin1Char('/') + QLatin1String(name) +
                                 QStringLiteral(".png")));
    }
    QFile file(theme + QStringLiteral("/index.theme"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(index.toUtf8());
    file.close();
    // The search paths and the theme name belong to the whole process and are put back at the end.
    // The temporary folder goes first in the list, and the old paths stay behind it.
    const QStringList savedPaths = QIcon::themeSearchPaths();
    const QString savedTheme = QIcon::themeName();
    QIcon::setThemeSearchPaths(QStringList{icons.path()} + savedPaths);
    QIcon::setThemeName(QStringLiteral("quillon-colour-theme"));
    // If Qt did not find the made-up theme, the comparisons below would pass without testing
    // anything.
    ASSERT_TRUE(QIcon::hasThemeIcon(QStringLiteral("go-home"))) << "the theme is seen";
    for (const QString &symbol : IconRegistry::knownSymbols()) {
        for (int size : {16, 24}) {
            // The symbol is fetched through icon() and through pixmap(), and both must equal the
            // direct drawing pixel by pixel.
            const QImage shown = IconRegistry::icon(symbol, Qt::black).pixmap(size, size).toImage();
            const QImage ours = IconRegistry::drawSymbol(symbol, Qt::black, size).toImage();
            // QImage counts images of different formats as unequal, so the icon's picture is first
            // brought to the format of the drawing.
            EXPECT_TRUE(shown.convertToFormat(ours.format()) == ours) << symbol.toStdString() << " at " << size;
            EXPECT_TRUE(IconRegistry::pixmap(symbol, Qt::black, size).toImage() == ours) << symbol.toStdString();
        }
    }
    QIcon::setThemeName(savedTheme);
    QIcon::setThemeSearchPaths(savedPaths);
}

TEST(IconRegistryTest, EverySymbolIsDrawnWithoutAnIconTheme)
{
    // A desktop without an icon theme: every symbol must come from our own drawings, none as the fallback dot.
    const QString savedTheme = QIcon::themeName();
    QIcon::setThemeName(QStringLiteral("no-such-theme"));
    constexpr int kSize = 24;
    // An unknown name yields the fallback dot. It is the reference here: a symbol whose picture
    // equals it has no drawing of its own.
    const QImage dot = IconRegistry::drawSymbol(QStringLiteral("unknown.symbol"), Qt::black, kSize).toImage();

    // The list joins the registry's own names with those other tables ask for, so a page, tab, app
    // or agent that gains an undrawn symbol fails here.
    QStringList named = IconRegistry::knownSymbols();
    // What the sidebar, the settings tabs, the history's empty states, the guide's permission rows and the switch
    // ring ask for.
    for (MainPage page : allMainPages())
        named.append(symbolName(page));
    for (SettingsTab tab : allSettingsTabs())
        named.append(symbolName(tab));
    named << QStringLiteral("clock.arrow.circlepath") << QStringLiteral("sparkles") << QStringLiteral("mic")
          << QStringLiteral("antenna.radiowaves.left.and.right") << QStringLiteral("accessibility")
          << QStringLiteral("rectangle.dashed.badge.record");
    for (const CodingToolTables::AppMeta &app : CodingToolTables::knownApps())
        named.append(app.icon);
    for (const CodingToolTables::AgentSig &agent : CodingToolTables::agentSignatures())
        named.append(agent.icon);
    // Several tables may name the same symbol, and an entry without an icon would add an empty
    // name; neither belongs in the check.
    named.removeDuplicates();
    named.removeAll(QString());

    const int columns = 12;
    // Each symbol gets a cell of 24 + 8 = 32 px, twelve to a row. Adding columns - 1 before
    // dividing rounds the rows up: 25 names give 36 / 12 = 3 rows.
    QImage sheet(columns * (kSize + 8), int((named.size() + columns - 1) / columns) * (kSize + 8),
                 QImage::Format_ARGB32_Premultiplied);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    for (int i = 0; i < named.size(); ++i) {
        const QString &symbol = named[i];
        // Failures do not stop the loop, so one run reports every undrawn name and still completes
        // the sheet.
        EXPECT_TRUE(IconRegistry::knownSymbols().contains(symbol)) << symbol.toStdString();
        EXPECT_TRUE(IconRegistry::hasSymbol(symbol)) << symbol.toStdString();
        const QImage drawn = IconRegistry::drawSymbol(symbol, Qt::black, kSize).toImage();
        EXPECT_TRUE(drawn != dot) << symbol.toStdString() << " is drawn as the fallback dot";
        const QImage fromIcon = IconRegistry::icon(symbol, Qt::black).pixmap(kSize, kSize).toImage();
        EXPECT_TRUE(fromIcon.convertToFormat(dot.format()) != dot) << symbol.toStdString() << " (icon)";
        // The 4 px offset centres the drawing in its cell. Index 13 is column 1 of row 1, drawn at
        // (36, 36).
        painter.drawImage(QPoint((i % columns) * (kSize + 8) + 4, (i / columns) * (kSize + 8) + 4), drawn);
    }
    painter.end();
    WidgetTestKit::saveArtifact(sheet, QStringLiteral("icon-registry-symbols"));
    QIcon::setThemeName(savedTheme);
}

TEST(ExternalAgentAlertTest, ReturnCancelsAndTheFocusGoesBack)
{
    // Both answers are played through: Return must refuse, and only a click on the allow button
    // gives true.
    for (bool allow : {false, true}) {
        FakeFrontmostApplication frontmost;
        // The fake reports window 77 as the one in front. The last check wants exactly one
        // activation, of that window, whichever answer was given.
        frontmost.window = 77;
        ExternalAgentAlert alert(frontmost);
        // Stays empty until confirm() finishes, so waiting for a value tells "not answered yet"
        // from "refused".
        std::optional<bool> result;
        // Named: the coroutine reads its captures from the lambda, which must outlive it.
        const auto body = [&]() -> QCoro::Task<void> {
            result = co_await alert.confirm(QStringLiteral("整理下载文件夹"));
        };
        // The task is kept in a variable while the test pumps events, since the coroutine is
        // suspended at the question until a button is pressed.
        auto task = body();
        QMessageBox *box = nullptr;
        ASSERT_TRUE(pumpUntil([&] {
            // The test holds no pointer to the box, so it looks through the top-level windows
            // until a visible message box turns up.
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *b = qobject_cast<QMessageBox *>(w); b && b->isVisible())
                    box = b;
            return box != nullptr;
        }));
        EXPECT_EQ(box->text(), QStringLiteral("允许外部链接启动 Agent？"));
        if (allow)
            box->findChild<QPushButton *>("allow")->click();
        else
            QTest::keyClick(box, Qt::Key_Return);
        ASSERT_TRUE(pumpUntil([&] { return result.has_value(); }));
        EXPECT_EQ(*result, allow);
        EXPECT_EQ(frontmost.activations, QList<quint64>{77});
        drainEvents();
    }
}

// Qt's own placeholder texts (an empty field's hint): KDE's theme leaves their colour at Qt's light default, near black
// on Breeze Dark's fields. The start mends that one role where it would not keep 3:1, and leaves a theme that sets it.
TEST(PaletteTest, PlaceholdersKeepTheirContrastOnEveryTheme)
{
    for (const auto &[name, palette] : {std::pair{"light", WidgetTestKit::testPalette(false)},
                                        std::pair{"adwaita-dark", WidgetTestKit::adwaitaDarkPalette()},
                                        std::pair{"breeze-dark", WidgetTestKit::breezeDarkPalette()}}) {
        SCOPED_TRACE(name);
        QPalette shown = palette;
        // An empty result means the theme needs no mending. Otherwise resolve() takes the roles
        // set in the mended palette and fills the rest from the theme.
        if (const std::optional<QPalette> mended = legiblePlaceholders(palette))
            shown = mended->resolve(palette);
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            const QColor ground = shown.color(group, QPalette::Base);
            // The placeholder colour may be translucent, so contrast is measured on what results
            // when it is laid over the field's ground.
            EXPECT_GE(WidgetTestKit::contrast(
                          WidgetTestKit::blend(ground, shown.color(group, QPalette::PlaceholderText), 1.0), ground),
                      3.0);
            EXPECT_EQ(shown.color(group, QPalette::Base), palette.color(group, QPalette::Base)) << "only that role";
        }
    }
    EXPECT_FALSE(legiblePlaceholders(WidgetTestKit::testPalette(false))) << "a theme that sets it keeps it";
}

// The desktop switches between light and dark while Quillon runs. Qt keeps a role the application set and takes the
// rest from the new theme: a placeholder colour mended in the dark would stay near white on light fields, and one left
// to the theme in the light stays near black on dark ones. Mended again after each switch, it keeps 3:1 both ways.
TEST(PaletteTest, PlaceholdersStayLegibleAsTheDesktopSwitchesBetweenLightAndDark)
{
    // Restored after the inner block, when the keeper is already gone and can no longer act on the
    // change.
    const QPalette before = QApplication::palette();
    {
        // Nothing is called on this object below: it has to notice each palette change by itself
        // for as long as it lives.
        const LegiblePlaceholders keeper;
        // The order alternates dark and light, so a colour mended for one ground is carried onto
        // the opposite one in both directions.
        for (const auto &[name, theme] : {std::pair{"breeze-dark", WidgetTestKit::breezeDarkPalette()},
                                          std::pair{"light", WidgetTestKit::testPalette(false)},
                                          std::pair{"adwaita-dark", WidgetTestKit::adwaitaDarkPalette()},
                                          std::pair{"light-again", WidgetTestKit::testPalette(false)}}) {
            SCOPED_TRACE(name);
            // What Qt makes of a theme change: the theme's palette with the placeholder the application set.
            QPalette switched = theme;
            // Copied from the application's current palette, so each round starts with the colour
            // the previous round ended with.
            for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
                switched.setColor(group, QPalette::PlaceholderText,
                                  QApplication::palette().color(group, QPalette::PlaceholderText));
            QApplication::setPalette(switched);
            // No events are pumped after setPalette, so the mended colour must be in place by the
            // time that call returns.
            const QPalette shown = QApplication::palette();
            const QColor ground = shown.color(QPalette::Active, QPalette::Base);
            // Makes sure the new theme's field colour took effect; otherwise the contrast would be
            // measured against the old ground.
            EXPECT_EQ(ground, theme.color(QPalette::Active, QPalette::Base));
            EXPECT_GE(WidgetTestKit::contrast(
                          WidgetTestKit::blend(ground, shown.color(QPalette::Active, QPalette::PlaceholderText), 1.0),
                          ground),
                      3.0);
        }
    }
    QApplication::setPalette(before);
}
