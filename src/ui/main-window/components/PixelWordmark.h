#pragma once

#include "ui/Inks.h"

#include <QColor>
#include <QList>
#include <QStringList>
#include <QWidget>

// The product name QUILLON in a 5-row pixel alphabet with square dots.
class PixelWordmark final : public QWidget {
    Q_OBJECT
public:
    PixelWordmark(qreal pixel, QColor color, qreal intra, QWidget *parent = nullptr);

    // One glyph per letter, 5 rows each, 3 to 5 columns wide.
    static const QList<QStringList> &glyphs();
    // Σ (w·p + (w − 1)·intra) + (glyphs − 1) × 2.2p.
    static qreal width(qreal pixel, qreal intra);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal m_pixel;
    // The palette's text colour, drawn as the palette is now; or a colour of its own.
    PaletteInk m_color;
    qreal m_intra;
};
