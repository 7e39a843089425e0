/*
 * Draws a fixed word as rows of square dots. A shared table of strings marks the dots of each
 * letter; the constructor uses it through width() to fix the widget's size, and paintEvent() walks
 * it again to paint. The spacing rules appear in both walks and have to agree.
 */
#include "ui/main-window/components/PixelWordmark.h"

#include <QPainter>

#include <cmath>

PixelWordmark::PixelWordmark(qreal pixel, QColor color, qreal intra, QWidget *parent)
    : QWidget(parent)
    , m_pixel(pixel)
    , m_color(PaletteInk::of(color, parent ? parent : this))
    , m_intra(intra)
{
    setAttribute(Qt::WA_TranslucentBackground);
    // Rounded up so that a fractional size is not cut. With pixel 2 and intra 0, the 26 columns
    // give 52 and the six letter gaps 26.4, so 78.4 becomes 79 wide.
    setFixedSize(int(std::ceil(width(pixel, intra))), int(std::ceil(5 * pixel + 4 * intra)));
    setAccessibleName(QStringLiteral("Quillon"));
}

const QList<QStringList> &PixelWordmark::glyphs()
{
    static const QList<QStringList> letters{
        {"01110", "10001", "10001", "10010", "01101"}, // Q
        {"1001", "1001", "1001", "1001", "0110"},      // U
        {"111", "010", "010", "010", "111"},           // I
        {"100", "100", "100", "100", "111"},           // L
        {"100", "100", "100", "100", "111"},           // L
        {"0110", "1001", "1001", "1001", "0110"},      // O
        {"1001", "1101", "1011", "1001", "1001"},      // N
    };
    return letters;
}

qreal PixelWordmark::width(qreal pixel, qreal intra)
{
    qreal total = 0;
    for (const QStringList &glyph : glyphs()) {
        // The first row stands for the whole letter, so its rows must be equally long;
        // paintEvent() indexes each row up to this length.
        const qsizetype w = glyph.first().size();
        total += w * pixel + (w - 1) * intra;
    }
    return total + (glyphs().size() - 1) * 2.2 * pixel;
}

void PixelWordmark::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_color.on(this, false));
    const qreal pitch = m_pixel + m_intra;
    qreal x = 0;
    for (const QStringList &glyph : glyphs()) {
        const qsizetype w = glyph.first().size();
        for (int r = 0; r < 5; ++r) {
            for (qsizetype c = 0; c < w; ++c) {
                if (glyph[r][c] == QLatin1Char('1'))
                    painter.drawRect(QRectF(x + c * pitch, r * pitch, m_pixel, m_pixel));
            }
        }
        // Same advance as in width().
        x += w * m_pixel + (w - 1) * m_intra + 2.2 * m_pixel;
    }
}

#include "moc_PixelWordmark.cpp"
