#pragma once

#include <QColor>
#include <QObject>
#include <QPalette>
#include <QString>

#include <functional>

class QAbstractButton;
class QLabel;
class QWidget;

// The desktop may switch between light and dark while we run (a KDE colour scheme, a GTK theme through XSETTINGS, by
// hand or at sunset): Qt then gives every widget a new palette. A colour read from the palette and fixed into a
// widget's own palette, a pixmap or a style sheet keeps the old look, near black on near black, so whatever a view
// fixes that way goes through these helpers and is read again after each change. What a widget paints from its palette
// in paintEvent follows by itself.

// Runs apply now and again after each change of the widget's palette. One apply per widget and key: a later call with
// the same key replaces the earlier one (a state that changes which symbol is shown, say).
void followPalette(QWidget *widget, const QString &key, std::function<void()> apply);
// Runs apply now and again after each change of the widget's font (the desktop's font changed): for what a view sizes
// by the application's font without being a text (a symbol's room, a height in lines).
void followFont(QWidget *widget, const QString &key, std::function<void()> apply);
// Both: for a symbol drawn in a palette's ink at a size that follows the application's font.
void followPaletteAndFont(QWidget *widget, const QString &key, std::function<void()> apply);

// How a colour is read from a palette: the window text at an opacity (the primary, secondary and dimmer inks, the
// hairlines), or a colour of its own that is the same in light and dark (red, orange, the lime accent).
class PaletteInk {
public:
    // The colour as a view computed it from the palette of from: the window text at some opacity becomes that
    // opacity of the window text; anything else stays as it is.
    static PaletteInk of(const QColor &color, const QWidget *from);
    // text: raised where needed to keep the least text contrast, as textInk does.
    QColor on(const QWidget *ground, bool text) const;

private:
    QColor m_fixed;
    qreal m_opacity = -1;
};

// The label's text (WindowText and Text) in the colour, kept in step with the palette.
void setLabelInk(QLabel *label, const QColor &color);
// One role of the widget's own palette in the colour (a text's, a hairline's or a tile's ground), kept in step with the
// palette. A later call for the same role replaces the earlier one.
void setPaletteInk(QWidget *widget, QPalette::ColorRole role, const QColor &color);
// The button's icon: our drawing of the symbol in the colour, kept in step with the palette.
void setSymbolIcon(QAbstractButton *button, const QString &symbol, const QColor &color);
// The label's picture: our drawing of the symbol in the colour at size × size (the designed size, as large again as
// the application's font makes symbols: IconRegistry::scaledSize), kept in step with the palette and the font.
void setSymbolPixmap(QLabel *label, const QString &symbol, const QColor &color, int size);
// The same with our drawing at exactly that size in the screen's pixels, as the settings' rows and the history's marks
// draw theirs.
void setDrawnSymbolPixmap(QLabel *label, const QString &symbol, const QColor &color, int size);
// Fixes the label at the room of a symbol, width × height designed pixels, which follows the application's font as the
// symbol does.
void fitToSymbol(QLabel *label, int width, int height);
// A new label showing our drawing of the symbol (setDrawnSymbolPixmap), fixed at its room (fitToSymbol).
QLabel *drawnSymbolLabel(const QString &symbol, const QColor &color, int size, QWidget *parent);
// The button's icon size: size × size designed pixels (by default the size the style gives it now), as large again as
// the application's font makes symbols.
void setSymbolIconSize(QAbstractButton *button, int size = 0);
void setDrawnSymbolIcon(QAbstractButton *button, const QString &symbol, const QColor &color, int size);
// The palette's link colour, or its text colour where the theme's link would not keep the least text contrast against
// the window (a theme that leaves Link at Qt's dark blue on a dark ground).
QColor linkColor(const QWidget *widget);
// The button's text in the link colour, kept in step with the palette.
void setLinkInk(QAbstractButton *button);
// The widget's style sheet, made again by sheet after each change of the palette.
void setStyleSheetInks(QWidget *widget, std::function<QString()> sheet);

// Keeps Qt's own placeholder texts legible while it lives: at its start and after each change of the application's
// palette, the placeholder colour is mended where the theme's would not keep the least text contrast (Qt 6.4's KDE
// theme leaves it at its light default, near black on Breeze Dark's fields; one mended in the dark is near white on
// light fields once the desktop turns light again).
class LegiblePlaceholders final : public QObject {
public:
    LegiblePlaceholders();
    ~LegiblePlaceholders() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void mend();
    bool m_mending = false;
};
