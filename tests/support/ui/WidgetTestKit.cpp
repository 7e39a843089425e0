/*
 * Drives widgets in tests and judges what they draw. The input helpers send events straight to a
 * widget; the checks grab a widget into an image, count its colours, take the commonest as the
 * ground and compare the ink with it through contrast(). Checks over many widgets return a line of
 * text for each failure, so an empty list means that nothing was found. The palettes stand for
 * desktop themes and reach the widgets through the application's palette, which is shared by the
 * whole process, so a check that switches it puts the earlier one back.
 */
#include "ui/WidgetTestKit.h"

#include "TestUtil.h"
#include "ui/DesktopLook.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QGlyphRun>
#include <QHash>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QStyleFactory>
#include <QTest>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolButton>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <optional>

namespace WidgetTestKit {

// The three colour groups get the same colours, so a widget draws alike whether or not its window
// is active, and a test's pixels do not depend on who has the focus. A disabled widget gets no
// fainter text from this palette either.
QPalette testPalette(bool dark)
{
    QPalette p;
    const QColor window = dark ? QColor(30, 30, 30) : QColor(236, 236, 236);
    const QColor base = dark ? QColor(45, 45, 45) : QColor(255, 255, 255);
    const QColor text = dark ? QColor(235, 235, 235) : QColor(20, 20, 20);
    const QColor placeholder = dark ? QColor(150, 150, 150) : QColor(120, 120, 120);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Window, window);
        p.setColor(group, QPalette::Base, base);
        p.setColor(group, QPalette::AlternateBase, window);
        p.setColor(group, QPalette::Button, window);
        p.setColor(group, QPalette::WindowText, text);
        p.setColor(group, QPalette::Text, text);
        p.setColor(group, QPalette::ButtonText, text);
        p.setColor(group, QPalette::PlaceholderText, placeholder);
        p.setColor(group, QPalette::ToolTipBase, base);
        p.setColor(group, QPalette::ToolTipText, text);
        p.setColor(group, QPalette::Highlight, QColor(40, 110, 220));
        p.setColor(group, QPalette::HighlightedText, Qt::white);
    }
    return p;
}

void useTestLook(bool dark)
{
    // The style comes first, since a change of style can set the application's palette back.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(testPalette(dark));
}

// Searches the whole tree below root, not just its direct children; root's own name is left out,
// and a name borne by two objects appears twice.
QStringList childNames(const QObject *root)
{
    QStringList names;
    for (const QObject *child : root->findChildren<QObject *>()) {
        if (!child->objectName().isEmpty())
            names.append(child->objectName());
    }
    return names;
}

// (-1, -1) stands for the widget's centre and so cannot be aimed at itself. A default QPoint() is
// (0, 0), the top left corner, not the centre.
static QPoint pointIn(QWidget *widget, QPoint at)
{
    return at == QPoint(-1, -1) ? widget->rect().center() : at;
}

bool pickFromFirstRowMenu(QListWidget *list, const QString &entry)
{
    if (!list || list->count() == 0)
        return false;
    // Emits the list's signal directly instead of sending a right click. The search below starts
    // once the emit has returned, so the menu has to be opened without blocking (popup(), not
    // exec()).
    Q_EMIT list->customContextMenuRequested(list->visualItemRect(list->item(0)).center());
    QAction *action = nullptr;
    // An open menu is a top-level widget, so it is found without knowing who made it. The text
    // must match in full, with any '&' of a mnemonic.
    pumpUntil([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *menu = qobject_cast<QMenu *>(w); menu && menu->isVisible())
                for (QAction *a : menu->actions())
                    if (a->text() == entry)
                        action = a;
        return action != nullptr;
    });
    if (!action)
        return false;
    // trigger() does not close the menu, so that is done by hand. An action that the menu made
    // itself has the menu as its parent; for one with another parent the cast gives null and the
    // menu is left as it is.
    auto *menu = qobject_cast<QMenu *>(action->parent());
    action->trigger();
    if (menu)
        menu->close();
    return true;
}

void click(QWidget *widget, QPoint at, Qt::MouseButton button)
{
    QTest::mouseClick(widget, button, Qt::NoModifier, pointIn(widget, at));
}

// Sends the enter event by hand after the move, so that the widget's hover state does not hang on
// where the real pointer is or on the window system's own enter events.
void hover(QWidget *widget, QPoint at)
{
    QTest::mouseMove(widget, pointIn(widget, at));
    QEnterEvent enter(pointIn(widget, at), widget->mapToGlobal(pointIn(widget, at)),
                      widget->mapToGlobal(pointIn(widget, at)));
    QApplication::sendEvent(widget, &enter);
}

// deltaY is in eighths of a degree, so 120 is one notch of a common wheel, and a positive value
// turns it away from the user. The event is delivered before the call returns.
void wheel(QWidget *widget, int deltaY, QPoint at)
{
    const QPointF local = pointIn(widget, at);
    QWheelEvent event(local, widget->mapToGlobal(local), QPoint(), QPoint(0, deltaY), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
}

// Polishes the widget and activates its layout first, so that one that was not shown yet is drawn
// with its style and its children in place. The ratio of 1 makes an image pixel a widget pixel.
// Without DrawWindowBackground among the flags, what the widget does not paint itself stays
// transparent.
QImage grabImage(QWidget *widget)
{
    widget->ensurePolished();
    if (QLayout *layout = widget->layout())
        layout->activate();
    QImage image(widget->size(), QImage::Format_ARGB32);
    image.setDevicePixelRatio(1);
    image.fill(Qt::transparent);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// The WCAG contrast ratio, from 1 (equal) to 21: black on white gives (1 + 0.05) / (0 + 0.05) =
// 21, and the grey 120 on white about 4.4. The order of the two colours does not matter, and alpha
// is ignored, so a translucent colour has to go through blend() first.
qreal contrast(const QColor &a, const QColor &b)
{
    const auto luminance = [](const QColor &c) {
        // Undoes the sRGB curve, which is a straight line near black and a power above it;
        // luminance may be summed only from linear values.
        const auto linear = [](qreal v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const qreal la = luminance(a) + 0.05;
    const qreal lb = luminance(b) + 0.05;
    return std::max(la, lb) / std::min(la, lb);
}

namespace {

// The window as drawn once its layout has settled.
QImage laidOutGrab(QWidget *root)
{
    root->ensurePolished();
    if (QLayout *layout = root->layout())
        layout->activate();
    return root->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// Whether the widget lies whole inside each of its parents up to root. A widget that a scroll area's edge cuts shows
// only in part: where it lies outside the viewport the grab holds other pixels (the window's ground, a frame), and its
// text may be out of view altogether.
bool wholeInView(const QWidget *widget, const QWidget *root)
{
    // Carries the rectangle up from parent to parent, in each one's coordinates, and cuts it to
    // that parent. A widget 20 high at y = 90 in a viewport 100 high keeps 10 of its height, so
    // the sizes differ and the answer is false.
    QRect shown = widget->rect();
    for (const QWidget *w = widget; w != root && w->parentWidget(); w = w->parentWidget())
        shown = shown.translated(w->pos()).intersected(w->parentWidget()->rect());
    return shown.size() == widget->size();
}

// Whether a grab of root shows widget whole: a sheet open on the window is a window of its own, drawn apart.
bool drawnWithRoot(QWidget *widget, QWidget *root)
{
    // isVisibleTo() asks whether the widget would show if root did, so root itself need not be on
    // the screen.
    return widget->isVisibleTo(root) && widget->isEnabled() && widget->window() == root->window() &&
           wholeInView(widget, root);
}

// Of colours with equal counts the first in the hash's order wins, and that order is not fixed. An
// empty count gives 0, which QColor::fromRgb() turns into opaque black, so callers make sure there
// are pixels where that matters.
QRgb commonestColour(const QHash<QRgb, int> &counts)
{
    QRgb commonest = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            commonest = it.key();
        }
    }
    return commonest;
}

QString widgetLabel(const QWidget *widget)
{
    return widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                          : widget->objectName();
}

} // namespace

// Judges labels by the colour their palette gives the text and buttons by the pixels drawn. Each
// line returned holds the widget's name or class, the first 24 characters of the text and the
// ratio; a ratio equal to the minimum passes.
QStringList lowContrastTexts(QWidget *root, qreal minimum)
{
    const QImage image = laidOutGrab(root);
    QStringList low;
    for (QWidget *widget : root->findChildren<QWidget *>()) {
        if (!drawnWithRoot(widget, root))
            continue;
        auto *label = qobject_cast<QLabel *>(widget);
        auto *button = qobject_cast<QAbstractButton *>(widget);
        QString text = label ? label->text() : button ? button->text() : QString();
        if (text.trimmed().isEmpty())
            continue;
        // The widget's place in the grab, cut to the image so that the loops below read no pixel
        // outside it.
        const QRect rect = QRect(widget->mapTo(root, QPoint(0, 0)), widget->size()).intersected(image.rect());
        if (rect.isEmpty())
            continue;
        QHash<QRgb, int> counts;
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x)
                ++counts[image.pixel(x, y)];
        const QColor ground = QColor::fromRgb(commonestColour(counts));
        qreal ratio = 1;
        if (label) {
            // Thin antialiased strokes may not reach the text's full colour in any pixel, so the
            // palette's colour is used. It is laid over the ground first because it may be
            // translucent: black at alpha 128 on white comes out as the grey 127.
            ratio = contrast(blend(ground, label->palette().color(label->foregroundRole()), 1.0), ground);
        } else {
            // The colour farthest from the ground counts as the ink; the blended edges of the
            // letters lie between the two and do not lower the result.
            for (auto it = counts.cbegin(); it != counts.cend(); ++it)
                ratio = std::max(ratio, contrast(QColor::fromRgb(it.key()), ground));
        }
        if (ratio < minimum) {
            low.append(QStringLiteral("%1 «%2» %3").arg(widgetLabel(widget), text.left(24)).arg(ratio, 0, 'f', 2));
        }
    }
    return low;
}

namespace {

// The colours a theme sets; what it leaves unset keeps Qt's light default, as PlaceholderText does.
struct ThemeColours {
    // The palettes below fill these by position, so a change of order here would swap their
    // colours without a compile error.
    QColor window, view, alternateBase, button, text, highlight, highlightedText, toolTipBase;
    std::optional<QColor> link;
};

QPalette themePalette(const ThemeColours &c)
{
    // This constructor derives the roles not set below, such as the light and dark shades of
    // frames, from the button and window colours.
    QPalette p(c.button, c.window);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Window, c.window);
        p.setColor(group, QPalette::WindowText, c.text);
        p.setColor(group, QPalette::Base, c.view);
        p.setColor(group, QPalette::AlternateBase, c.alternateBase);
        p.setColor(group, QPalette::Text, c.text);
        p.setColor(group, QPalette::Button, c.button);
        p.setColor(group, QPalette::ButtonText, c.text);
        p.setColor(group, QPalette::Highlight, c.highlight);
        p.setColor(group, QPalette::HighlightedText, c.highlightedText);
        p.setColor(group, QPalette::ToolTipBase, c.toolTipBase);
        p.setColor(group, QPalette::ToolTipText, c.text);
        if (c.link)
            p.setColor(group, QPalette::Link, *c.link);
        // Black at half opacity in dark themes too: over Breeze Dark's view (20, 22, 24) it gives
        // about (10, 11, 12), hardly to be told from the ground. Code that relies on this role
        // under such a theme therefore shows up as faint.
        p.setColor(group, QPalette::PlaceholderText, QColor(0, 0, 0, 128));
    }
    return p;
}

} // namespace

QPalette breezeDarkPalette()
{
    // kdeglobals of Breeze Dark: [Colors:Window], [Colors:View], [Colors:Button], [Colors:Selection].
    const QColor text(252, 252, 252);
    return themePalette({QColor(32, 35, 38), QColor(20, 22, 24), QColor(29, 31, 34), QColor(41, 44, 48), text,
                         QColor(61, 174, 233), text, QColor(41, 44, 48), QColor(29, 153, 243)});
}

QPalette adwaitaDarkPalette()
{
    // One grey serves as window, alternate base and button here, so a widget that tells its parts
    // apart by these roles alone gets no difference from this theme. The link colour is left
    // unset.
    const QColor window(53, 53, 53);
    return themePalette({window, QColor(45, 45, 45), window, window, QColor(238, 238, 236), QColor(53, 132, 228),
                         Qt::white, QColor(30, 30, 30), std::nullopt});
}

QPalette breezePalette()
{
    // kdeglobals of Breeze (light): [Colors:Window], [Colors:View], [Colors:Button], [Colors:Selection].
    return themePalette({QColor(239, 240, 241), Qt::white, QColor(247, 247, 247), QColor(252, 252, 252),
                         QColor(35, 38, 41), QColor(61, 174, 233), Qt::white, QColor(247, 247, 247),
                         QColor(41, 128, 185)});
}

QPalette adwaitaPalette()
{
    const QColor window(246, 245, 244);
    return themePalette(
        {window, Qt::white, window, window, QColor(46, 52, 54), QColor(53, 132, 228), Qt::white, window, std::nullopt});
}

// Leaves out 2 pixels at each edge, where the frame and rounded corners are, and takes the
// commonest colour of the rest, as a title covers less than the fill. A segment no more than 4
// pixels wide or high has nothing left to count and gives black.
QColor segmentFill(QWidget *segment)
{
    const QImage drawn = segment->grab().toImage();
    QHash<QRgb, int> counts;
    for (int y = 2; y < drawn.height() - 2; ++y)
        for (int x = 2; x < drawn.width() - 2; ++x)
            ++counts[drawn.pixel(x, y)];
    return QColor::fromRgb(commonestColour(counts));
}

// The order is part of the test: the looks are applied one after another to the same living
// widgets, with light and dark following each other in both directions. The first palette returns
// at the end, so a colour kept from an earlier look can show there.
QList<ThemeLook> liveSwitchLooks()
{
    return {{"test-light", testPalette(false)},        {"breeze", breezePalette()},
            {"breeze-dark", breezeDarkPalette()},      {"adwaita", adwaitaPalette()},
            {"adwaita-dark", adwaitaDarkPalette()},    {"qt-dark", DesktopLook::darkPalette()},
            {"qt-light", DesktopLook::lightPalette()}, {"test-dark", testPalette(true)},
            {"test-light-again", testPalette(false)}};
}

QStringList faintChosenSegments(const QList<QToolButton *> &segments)
{
    QStringList faint;
    for (QToolButton *chosen : segments) {
        if (!chosen->isChecked())
            continue;
        const QColor fill = segmentFill(chosen);
        for (QToolButton *other : segments) {
            // The list may hold several groups; a chosen segment is compared just with the
            // unchecked ones that share its parent.
            if (other->isChecked() || other->parentWidget() != chosen->parentWidget())
                continue;
            // The fill has to stand out from its neighbour's by 3.0, while the title on the fill
            // is held to the stricter 4.5 below.
            if (const qreal ratio = contrast(fill, segmentFill(other)); ratio < 3.0)
                faint.append(QStringLiteral("%1: fill against %2 %3")
                                 .arg(chosen->objectName(), other->objectName())
                                 .arg(ratio, 0, 'f', 2));
        }
        if (const qreal ratio = drawnContrast(chosen->grab().toImage(), chosen->rect()); ratio < 4.5)
            faint.append(QStringLiteral("%1: title %2").arg(chosen->objectName()).arg(ratio, 0, 'f', 2));
    }
    return faint;
}

QStringList faintChosenSegmentsInEachLook(const QList<QToolButton *> &segments)
{
    QStringList faint;
    const QPalette before = QApplication::palette();
    for (const ThemeLook &look : liveSwitchLooks()) {
        QApplication::setPalette(look.palette);
        // The palette change reaches the widgets through events, and without this the grabs could
        // still show the look before.
        drainEvents();
        for (const QString &line : faintChosenSegments(segments))
            faint.append(QString::fromLatin1(look.name) + QStringLiteral(": ") + line);
    }
    // Puts the palette back for whatever runs later in the same process, and lets the widgets take
    // it up before returning.
    QApplication::setPalette(before);
    drainEvents();
    return faint;
}

// The rectangle is in the image's pixels and is cut to the image. The result is 1 when a single
// colour fills it or nothing of it lies inside.
qreal drawnContrast(const QImage &image, const QRect &rect)
{
    QHash<QRgb, int> counts;
    const QRect inside = rect.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            ++counts[image.pixel(x, y)];
    const QRgb ground = commonestColour(counts);
    qreal best = 1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        best = std::max(best, contrast(QColor::fromRgb(it.key()), QColor::fromRgb(ground)));
    return best;
}

namespace {

// The colour of the drawing's most opaque pixel, whole; invalid when nothing is drawn. Its opacity is the drawing's
// (thin strokes of a small symbol never cover a whole pixel, a dimmed ink is meant faint); the colour is what follows
// the palette.
QColor symbolInk(const QPixmap &symbol)
{
    const QImage drawing = symbol.toImage().convertToFormat(QImage::Format_ARGB32);
    QColor ink;
    for (int y = 0; y < drawing.height(); ++y)
        for (int x = 0; x < drawing.width(); ++x)
            if (const QColor c = drawing.pixelColor(x, y); !ink.isValid() || c.alpha() > ink.alpha())
                ink = c;
    if (!ink.isValid() || ink.alpha() == 0)
        return {};
    ink.setAlpha(255);
    return ink;
}

} // namespace

// Takes the ink from the action's icon and the ground from the entry as drawn in the menu. Entries
// without an icon, or with one that draws nothing, are passed over.
QStringList lowContrastMenuSymbols(QMenu *menu, qreal minimum)
{
    menu->ensurePolished();
    // A menu that has not been shown has no size of its own yet; the entries' geometry and the
    // grab both need one.
    menu->resize(menu->sizeHint());
    const QImage image = menu->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    QStringList low;
    for (QAction *action : menu->actions()) {
        if (action->isSeparator() || action->icon().isNull())
            continue;
        const QColor ink = symbolInk(action->icon().pixmap(16));
        if (!ink.isValid())
            continue;
        QHash<QRgb, int> counts;
        const QRect entry = menu->actionGeometry(action).intersected(image.rect());
        for (int y = entry.top(); y <= entry.bottom(); ++y)
            for (int x = entry.left(); x <= entry.right(); ++x)
                ++counts[image.pixel(x, y)];
        if (counts.isEmpty())
            continue;
        const qreal ratio = contrast(ink, QColor::fromRgb(commonestColour(counts)));
        if (ratio < minimum)
            low.append(QStringLiteral("%1 %2").arg(action->text()).arg(ratio, 0, 'f', 2));
    }
    return low;
}

QStringList lowContrastSymbols(QWidget *root, qreal minimum)
{
    const QImage image = laidOutGrab(root);
    QStringList low;
    for (QWidget *widget : root->findChildren<QWidget *>()) {
        if (!drawnWithRoot(widget, root))
            continue;
        QPixmap symbol;
        // A button's icon is taken at the size the button shows it, a label's pixmap as it is.
        // Other widgets leave the symbol null and are skipped.
        if (auto *button = qobject_cast<QAbstractButton *>(widget); button && !button->icon().isNull())
            symbol = button->icon().pixmap(button->iconSize());
        else if (auto *label = qobject_cast<QLabel *>(widget))
            symbol = label->pixmap();
        if (symbol.isNull())
            continue;
        // The ground: the 2-pixel ring around the widget (a filled symbol may cover the whole of its label).
        const QRect inner = QRect(widget->mapTo(root, QPoint(0, 0)), widget->size());
        // For a widget of 16 by 16 this is a square of 20 by 20, and leaving out the inner one
        // gives 400 - 256 = 144 pixels to count. At the window's edge the ring is cut and has
        // fewer.
        const QRect rect = inner.adjusted(-2, -2, 2, 2).intersected(image.rect());
        if (inner.intersected(image.rect()).isEmpty())
            continue;
        QHash<QRgb, int> counts;
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x)
                if (!inner.contains(x, y))
                    ++counts[image.pixel(x, y)];
        const QColor ground = QColor::fromRgb(commonestColour(counts));
        const QColor ink = symbolInk(symbol);
        if (!ink.isValid())
            continue;
        const qreal ratio = contrast(ink, ground);
        if (ratio < minimum) {
            const QString symbolName = widget->property("symbol").toString().isEmpty()
                                           ? widget->accessibleName()
                                           : widget->property("symbol").toString();
            low.append(QStringLiteral("%1 [%2] %3").arg(widgetLabel(widget), symbolName).arg(ratio, 0, 'f', 2));
        }
    }
    return low;
}

// The largest difference in any one channel, from 0 to 255, not a sum: (30, 30, 30) and (45, 45,
// 45) are 15 apart. Alpha counts too, so transparent and opaque black are 255 apart.
int colorDistance(const QColor &a, const QColor &b)
{
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue()),
                     std::abs(a.alpha() - b.alpha())});
}

// Finds the symbol at the left of a row by scanning columns and returns its longer side in
// device-independent pixels, or 0 when nothing stands out. A symbol in columns 8 to 23 is 23 - 8 +
// 1 = 16 wide at ratio 1; 32 columns at ratio 2 give 16 as well.
int drawnSymbolExtent(QWidget *row)
{
    const QImage image = row->grab().toImage();
    // The pixel at x = 1, halfway down, stands for the ground, so nothing of the symbol or a frame
    // may be drawn there.
    const QColor ground = image.pixelColor(1, image.height() / 2);
    int left = -1;
    int right = -1;
    int blank = 0;
    int top = image.height();
    int bottom = -1;
    for (int x = 0; x < image.width(); ++x) {
        bool any = false;
        for (int y = 0; y < image.height(); ++y) {
            // Pixels this close to the ground are taken as ground, which leaves out the faintest
            // antialiased edges.
            if (colorDistance(image.pixelColor(x, y), ground) <= 40)
                continue;
            any = true;
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
        if (any && left < 0)
            left = x;
        if (any)
            right = x;
        blank = any ? 0 : blank + 1;
        // The gap between the symbol and the title, wider than any inside a symbol.
        if (left >= 0 && blank > 3)
            break;
    }
    const qreal ratio = image.devicePixelRatio();
    return left < 0 ? 0 : int(std::lround(std::max(right - left + 1, bottom - top + 1) / ratio));
}

::testing::AssertionResult pixelNear(const QImage &image, QPoint at, const QColor &expected, int tolerance)
{
    // A point outside has no pixel to compare, so it fails with a message of its own instead of a
    // misleading colour.
    if (!image.rect().contains(at))
        return ::testing::AssertionFailure() << "point " << at.x() << "," << at.y() << " outside the image";
    const QColor found = image.pixelColor(at);
    if (colorDistance(found, expected) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel " << at.x() << "," << at.y() << " is "
                                         << found.name(QColor::HexArgb).toStdString() << ", expected "
                                         << expected.name(QColor::HexArgb).toStdString() << " ± " << tolerance;
}

// Lays fg over bg as a painter would, with fg's own alpha multiplied by the opacity: opaque black
// at 0.5 over 236 gives 118 in each channel. The result keeps bg's alpha.
QColor blend(const QColor &bg, const QColor &fg, qreal opacity)
{
    const qreal a = fg.alphaF() * opacity;
    auto mix = [a](int b, int f) { return int(std::lround(b * (1 - a) + f * a)); };
    return QColor(mix(bg.red(), fg.red()), mix(bg.green(), fg.green()), mix(bg.blue(), fg.blue()), bg.alpha());
}

// The folder is fixed when the tests are built and is made on first use; an image saved earlier
// under the same name is replaced.
QString saveArtifact(const QImage &image, const QString &name)
{
    QDir dir(QStringLiteral(QUILLON_TEST_ARTIFACTS));
    dir.mkpath(QStringLiteral("."));
    const QString path = dir.filePath(name + QStringLiteral(".png"));
    image.save(path, "PNG");
    return path;
}

static bool drawsEveryGlyph(const QString &text, const QFont &font)
{
    QString shown = text;
    // QTextLayout lays out a single paragraph and breaks lines at this separator, not at '\n',
    // which could otherwise be looked up as a character to draw.
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(shown, font);
    layout.beginLayout();
    // The body is empty on purpose: createLine() does the work, and the glyph runs below cover
    // just the text that has been put into lines.
    while (layout.createLine().isValid()) {
    }
    layout.endLayout();
    for (const QGlyphRun &run : layout.glyphRuns()) {
        for (quint32 index : run.glyphIndexes()) {
            // Index 0 is a font's glyph for a missing character. The layout has tried the fallback
            // fonts by then, so a 0 here means that none it tried has the character.
            if (index == 0)
                return false;
        }
    }
    return true;
}

// The window has to be on the screen: isVisible() is false for widgets of one that is not shown,
// and the list would be empty. Texts are collected from labels and buttons.
QStringList textsWithMissingGlyphs(const QWidget *root)
{
    // findChildren() does not return root itself, which may be a label or button of its own.
    QList<const QWidget *> widgets{root};
    for (const QWidget *child : root->findChildren<QWidget *>())
        widgets.append(child);
    QStringList missing;
    for (const QWidget *widget : widgets) {
        if (!widget->isVisible())
            continue;
        QString text;
        if (const auto *label = qobject_cast<const QLabel *>(widget)) {
            text = label->text();
            if (label->textFormat() == Qt::RichText ||
                (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text))) {
                // Markup is reduced to the text the reader sees, so tags are not checked as
                // characters and entities are checked as what they stand for.
                QTextDocument document;
                document.setHtml(text);
                text = document.toPlainText();
            }
        } else if (const auto *button = qobject_cast<const QAbstractButton *>(widget)) {
            text = button->text();
            text.remove(QLatin1Char('&'));
        }
        if (!text.trimmed().isEmpty() && !drawsEveryGlyph(text, widget->font()))
            missing.append(text);
    }
    return missing;
}

::testing::AssertionResult showAndShoot(QWidget *window, const QString &name)
{
    window->show();
    if (!QTest::qWaitForWindowExposed(window, 30000))
        return ::testing::AssertionFailure() << "window \"" << name.toStdString() << "\" was never exposed";
    window->repaint();
    // grabWindow() below reads the screen, not the widget, so the fresh drawing needs a moment to
    // get there.
    QTest::qWait(50);
    QScreen *screen = window->screen();
    if (!screen)
        return ::testing::AssertionFailure() << "window \"" << name.toStdString() << "\" has no screen";
    const QImage shot = screen->grabWindow(window->winId()).toImage();
    // Saved before the checks, so that a failure over missing glyphs leaves a picture to look at,
    // and its message can name the path.
    const QString path = saveArtifact(shot, name);
    if (shot.isNull() || shot.size().isEmpty())
        return ::testing::AssertionFailure() << "grabbing \"" << name.toStdString() << "\" gave no pixels";
    const QStringList missing = textsWithMissingGlyphs(window);
    if (!missing.isEmpty()) {
        return ::testing::AssertionFailure() << "texts with characters no font draws (" << path.toStdString()
                                             << "): " << missing.join(QStringLiteral(" | ")).toStdString();
    }
    return ::testing::AssertionSuccess();
}

} // namespace WidgetTestKit
