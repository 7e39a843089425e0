#include "ui/main-window/components/BrandMark.h"

#include <QPainter>

#include <cmath>

QColor limeAccent()
{
    return QColor(196, 247, 31);
}

namespace {

QList<QPoint> buildCells()
{
    QList<QPoint> cells;
    for (int c = 1; c <= 12; ++c)
        cells.append({c, 0});
    cells.append({13, 1});
    for (int r = 2; r <= 13; ++r)
        cells.append({14, r});
    for (int c = 1; c <= 13; ++c)
        cells.append({c, 14});
    for (int r = 1; r <= 13; ++r)
        cells.append({0, r});
    cells.append({2, 2});
    cells.append({4, 2});
    cells.append({6, 2});
    // The monogram Q in the square of columns 4 to 10, rows 5 to 11: a ring with a tail to the lower right.
    static const char *const monogram[] = {
        "0111110", //
        "1000001", //
        "1000001", //
        "1000001", //
        "1000101", //
        "1000010", //
        "0111101", //
    };
    for (int r = 0; r < 7; ++r) {
        for (int c = 0; c < 7; ++c) {
            if (monogram[r][c] == '1')
                cells.append({4 + c, 5 + r});
        }
    }
    return cells;
}

} // namespace

BrandMark::BrandMark(qreal size, QColor tint, QColor accent, QWidget *parent)
    : QWidget(parent)
    , m_size(size)
    , m_tint(PaletteInk::of(tint, parent ? parent : this))
    , m_accent(accent)
{
    setFixedSize(int(std::ceil(size)), int(std::ceil(size)));
    setAttribute(Qt::WA_TranslucentBackground);
}

const QList<QPoint> &BrandMark::cells()
{
    static const QList<QPoint> cells = buildCells();
    return cells;
}

QRectF BrandMark::dotRect(qreal size, QPoint cell)
{
    const qreal unit = size / 15.0;
    const qreal inset = 0.05 * unit;
    const qreal side = unit - 2 * inset;
    return QRectF(inset + unit * cell.x(), inset + unit * cell.y(), side, side);
}

bool BrandMark::drawPixels(QPainter &painter, qreal size)
{
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    for (const QPoint &cell : cells())
        painter.drawRect(dotRect(size, cell));
    painter.drawRect(dotRect(size, accentCell()));
    painter.restore();
    return true;
}

QSize BrandMark::sizeHint() const
{
    return size();
}

void BrandMark::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_tint.on(this, false));
    for (const QPoint &cell : cells())
        painter.drawRect(dotRect(m_size, cell));
    painter.setBrush(m_accent);
    painter.drawRect(dotRect(m_size, accentCell()));
}

#include "moc_BrandMark.cpp"
