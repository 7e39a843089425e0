#pragma once

#include "ui/Inks.h"

#include <QColor>
#include <QIcon>
#include <QList>
#include <QPoint>
#include <QWidget>

class QPainter;

// The brand's lime accent (sRGB 196, 247, 31).
QColor limeAccent();

// The square logo: a 15 × 15 lattice of square dots in the tint with one accent dot. Decorative.
class BrandMark final : public QWidget {
    Q_OBJECT
public:
    BrandMark(qreal size, QColor tint, QColor accent, QWidget *parent = nullptr);

    // The tint dots (column, row) in drawing order: the frame with cut corners, the row of three, the monogram.
    static const QList<QPoint> &cells();
    static QPoint accentCell() { return {8, 2}; }
    // The square of one dot for a mark of this size: cell = size / 15, inset 5 % of a cell on each side.
    static QRectF dotRect(qreal size, QPoint cell);
    // Fills every dot, the accent one included, in black with the painter's composition mode. Returns true.
    static bool drawPixels(QPainter &painter, qreal size);
    // Fills every dot on whole pixels in a square of side pixels at the painter's origin, so that the mark stays sharp
    // at every size: the tint dots in the tint, the accent dot in the accent.
    static void paintCrisp(QPainter &painter, int side, const QColor &tint, const QColor &accent);
    // The application's icon, for its windows: the mark, white with its accent, on a dark rounded tile, drawn for
    // each usual icon size at its own size.
    static QIcon applicationIcon();
    // The icon's largest image (128 pixels) as PNG bytes: the file the application's desktop entry names, for task bars
    // and menus.
    static QByteArray applicationIconPng();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal m_size;
    // The palette's text colour, drawn as the palette is now; or a tint of its own.
    PaletteInk m_tint;
    QColor m_accent;
};
