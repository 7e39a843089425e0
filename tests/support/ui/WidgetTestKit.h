#pragma once

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QPoint>
#include <QStringList>
#include <QWidget>

class QListWidget;

#include <gtest/gtest.h>

class QMenu;
class QToolButton;

// Shared helpers of the widget tests: a fixed look, finding children by name, input, and pixel checks.
namespace WidgetTestKit {

// Fusion style and a fixed light (or dark) palette for the whole application, so pixels do not depend on the desktop.
void useTestLook(bool dark = false);
QPalette testPalette(bool dark);

// The object names of every descendant of root, in tree order (empty names left out).
QStringList childNames(const QObject *root);

// The descendant of type T with the name; records a failure listing the names present when there is none.
template <typename T> T *requireChild(const QObject *root, const QString &objectName)
{
    T *found = root->findChild<T *>(objectName);
    if (!found) {
        ADD_FAILURE() << "no child \"" << objectName.toStdString() << "\" of the type asked for; present: "
                      << childNames(root).join(QStringLiteral(", ")).toStdString();
    }
    return found;
}

// The visible top-level widget of type T, none when there is none.
template <typename T> T *shownTopLevel()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *window = qobject_cast<T *>(widget); window && window->isVisible())
            return window;
    return nullptr;
}

// Opens the context menu of the list's first row and picks the entry, as a right click and a choice do; whether the
// entry was there to pick.
bool pickFromFirstRowMenu(QListWidget *list, const QString &entry);

// Input on a widget at a point in its coordinates (its centre when none).
void click(QWidget *widget, QPoint at = {-1, -1}, Qt::MouseButton button = Qt::LeftButton);
void hover(QWidget *widget, QPoint at = {-1, -1});
void wheel(QWidget *widget, int deltaY, QPoint at = {-1, -1});

// The widget rendered at device-pixel ratio 1, ARGB32.
QImage grabImage(QWidget *widget);
// Whether every channel (alpha included) is within tolerance; on failure says where and what was found.
::testing::AssertionResult pixelNear(const QImage &image, QPoint at, const QColor &expected, int tolerance = 0);
#define EXPECT_PIXEL(img, point, colour, tol) EXPECT_TRUE(WidgetTestKit::pixelNear((img), (point), (colour), (tol)))
// fg at opacity over an opaque bg, as a painter blends it.
QColor blend(const QColor &bg, const QColor &fg, qreal opacity);
// Distance of two colours (largest channel difference).
int colorDistance(const QColor &a, const QColor &b);
// The size of the first ink a row draws from its left edge (a sidebar row's symbol, ended by the gap before its
// title), in device-independent pixels: the larger of its width and height.
int drawnSymbolExtent(QWidget *row);
// The contrast ratio of two opaque colours (1 to 21), from their relative luminance in sRGB.
qreal contrast(const QColor &a, const QColor &b);
// The visible, enabled texts of the window root (not of the sheets open on it, nor those a scroll area shows only in
// part) whose contrast against the ground they stand on is below minimum, each as "name «text» ratio". The ground is
// the commonest colour of the text's rectangle as the window draws it; a label's ink is the colour its palette gives
// its text, laid over that ground; any other text (buttons, painted rows) is judged by its drawn pixels, the one
// farthest from the ground.
QStringList lowContrastTexts(QWidget *root, qreal minimum);
// The visible, enabled symbols under the window root (a button's icon, a label's picture; shown whole) whose ink is
// below minimum against the ground they stand on, each as "name [symbol] ratio". The ground is the commonest colour of
// the 2-pixel ring around the widget as the window draws it; the ink is the colour of the symbol's most opaque pixel,
// whole.
QStringList lowContrastSymbols(QWidget *root, qreal minimum);
// The symbols of the menu's entries (a checkmark, an entry's icon) whose ink is below minimum against the ground of the
// entry as the menu draws it, each as "entry ratio"; the ink as lowContrastSymbols takes it.
QStringList lowContrastMenuSymbols(QMenu *menu, qreal minimum);
// The largest contrast of any drawn pixel in the rectangle against its commonest colour.
qreal drawnContrast(const QImage &image, const QRect &rect);
// Palettes of desktops whose themes Qt reads: KDE's Breeze Dark (kdeglobals colours, PlaceholderText left at Qt's
// light default as Qt 6.4's KDE theme leaves it) and GNOME's Adwaita dark.
QPalette breezeDarkPalette();
QPalette adwaitaDarkPalette();
// Their light looks: Breeze's and Adwaita's.
QPalette breezePalette();
QPalette adwaitaPalette();
// The looks a desktop may switch between while we run, in an order that goes from light to dark and back each way:
// the test look, Breeze's and Adwaita's, and Qt's own light and dark as the application puts it in them where Qt does
// not follow the desktop.
struct ThemeLook {
    const char *name;
    QPalette palette;
};
QList<ThemeLook> liveSwitchLooks();
// The commonest colour a segment of a picker draws inside its border: its fill.
QColor segmentFill(QWidget *segment);
// Each chosen segment's standing in the look now: "name: fill against <other> ratio" for each unchosen segment of its
// picker below 3:1, "name: title ratio" where its title is below 4.5:1 on its fill.
QStringList faintChosenSegments(const QList<QToolButton *> &segments);
// The same through each live switch of liveSwitchLooks(), each line led by its look's name; the palette before is
// set again afterwards.
QStringList faintChosenSegmentsInEachLook(const QList<QToolButton *> &segments);

// Saves the image as name.png under the build's test-artifacts folder; returns the path.
QString saveArtifact(const QImage &image, const QString &name);

// The texts of the visible labels and buttons under root (root included) that have a character no installed font
// draws: laid out as the widget lays it out, fallback fonts included, every glyph must be a real one (index 0 is the
// missing-glyph box).
QStringList textsWithMissingGlyphs(const QWidget *root);

// Shows the top-level window on the real X server, waits until it is exposed and painted, grabs the server's pixels
// into name.png under test-artifacts, and fails unless every shown text is drawn with real glyphs.
::testing::AssertionResult showAndShoot(QWidget *window, const QString &name);

} // namespace WidgetTestKit
