/*
 * Draws text as dots looked up in a fixed glyph table. The constructor and setText both go through
 * updateSize, which fixes the widget's size; paintEvent then places the dots with the same
 * spacing. Both split the text into graphemes, so the size and the drawing count the same
 * characters.
 */
#include "ui/main-window/components/PixelText.h"

#include "support/Text.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

PixelText::PixelText(QString text, qreal pixel, QColor color, qreal gap, QWidget *parent)
    : QWidget(parent)
    , m_text(std::move(text))
    , m_pixel(pixel)
    , m_color(PaletteInk::of(color, parent ? parent : this))
    , m_gap(gap)
{
    setAttribute(Qt::WA_TranslucentBackground);
    updateSize();
}

const QHash<QString, QStringList> &PixelText::glyphs()
{
    // Each entry must have 7 rows of 5 characters, as paintEvent indexes them without checking.
    // The table is built on first use and shared by all instances.
    static const QHash<QString, QStringList> table{
        {QStringLiteral("0"), {"01110", "10001", "10011", "10101", "11001", "10001", "01110"}},
        {QStringLiteral("1"), {"00100", "01100", "00100", "00100", "00100", "00100", "01110"}},
        {QStringLiteral("2"), {"01110", "10001", "00001", "00010", "00100", "01000", "11111"}},
        {QStringLiteral("3"), {"11111", "00010", "00100", "00010", "00001", "10001", "01110"}},
        {QStringLiteral("4"), {"00010", "00110", "01010", "10010", "11111", "00010", "00010"}},
        {QStringLiteral("5"), {"11111", "10000", "11110", "00001", "00001", "10001", "01110"}},
        {QStringLiteral("6"), {"00110", "01000", "10000", "11110", "10001", "10001", "01110"}},
        {QStringLiteral("7"), {"11111", "00001", "00010", "00100", "01000", "01000", "01000"}},
        {QStringLiteral("8"), {"01110", "10001", "10001", "01110", "10001", "10001", "01110"}},
        {QStringLiteral("9"), {"01110", "10001", "10001", "01111", "00001", "00010", "01100"}},
        {QStringLiteral(","), {"00000", "00000", "00000", "00000", "00110", "00100", "01000"}},
        {QStringLiteral(":"), {"00000", "00110", "00110", "00000", "00110", "00110", "00000"}},
        {QStringLiteral("h"), {"10000", "10000", "10000", "11110", "10001", "10001", "10001"}},
        {QStringLiteral("m"), {"00000", "00000", "11010", "10101", "10101", "10101", "10101"}},
        {QStringLiteral("k"), {"10000", "10000", "10010", "10100", "11000", "10100", "10010"}},
        {QStringLiteral(" "), {"00000", "00000", "00000", "00000", "00000", "00000", "00000"}},
    };
    return table;
}

qreal PixelText::width(const QString &text, qreal pixel, qreal gap)
{
    const qsizetype n = Text::graphemes(text).size();
    if (n == 0)
        return 0;
    // With pixel 2 and gap 1, a character is 14 wide, so three take 14 × 3 + 2 × 2 = 46.
    return (5 * pixel + 4 * gap) * n + pixel * (n - 1);
}

void PixelText::setText(const QString &text)
{
    m_text = text;
    updateSize();
    // Text of the same length leaves the size unchanged, so no resize would bring a repaint.
    update();
}

void PixelText::updateSize()
{
    // Rounded up so that fractional dot sizes do not cut off the last column or row.
    setFixedSize(int(std::ceil(width(m_text, m_pixel, m_gap))), int(std::ceil(height(m_pixel, m_gap))));
    setAccessibleName(m_text);
}

void PixelText::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_color.on(this, false));
    const qreal pitch = m_pixel + m_gap;
    // From one character's left edge to the next, including a space one dot wide. With pixel 2 and
    // gap 1 this is 16, so the third character spans 32 to 46, where width() ends.
    const qreal advance = 6 * m_pixel + 4 * m_gap;
    const qreal radius = 0.16 * m_pixel;
    const QStringList characters = Text::graphemes(m_text);
    for (qsizetype i = 0; i < characters.size(); ++i) {
        const auto glyph = glyphs().constFind(characters[i]);
        // A character without a glyph draws nothing but keeps its place, since width() counted it
        // too.
        if (glyph == glyphs().constEnd())
            continue;
        for (int r = 0; r < 7; ++r) {
            for (int c = 0; c < 5; ++c) {
                if (glyph->at(r).at(c) == QLatin1Char('1'))
                    painter.drawRoundedRect(QRectF(i * advance + c * pitch, r * pitch, m_pixel, m_pixel), radius,
                                            radius);
            }
        }
    }
}

#include "moc_PixelText.cpp"
