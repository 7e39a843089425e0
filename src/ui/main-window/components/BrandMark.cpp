#include "ui/main-window/components/BrandMark.h"

#include <QFile>
#include <QIcon>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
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

// The edges of the mark's 15 cells in whole pixels for a square of side pixels, so that no dot is ever split across
// pixels and the mark stays sharp at every size the tray asks for. Every cell is u or u + 1 pixels wide, mirrored
// about the middle cell, in one of a few regular patterns: all u; the frame, the dots and the monogram's sides (the
// even cells) one wider; the gaps between them (the odd cells) one wider; all but the middle one wider. The largest
// pattern that fits is centred; what is left is margin.
QList<int> cellEdges(int side)
{
    QList<int> edges;
    const int unit = side / 15;
    if (unit < 1) {
        for (int c = 0; c <= 15; ++c)
            edges.append(int(std::lround(c * side / 15.0)));
        return edges;
    }
    const int spare = side - 15 * unit;
    const int extra = spare >= 14 ? 14 : spare >= 8 ? 8 : spare >= 7 ? 7 : 0;
    const auto wider = [extra](int c) {
        switch (extra) {
        case 14:
            return c != 7;
        case 8:
            return c % 2 == 0;
        case 7:
            return c % 2 == 1;
        default:
            return false;
        }
    };
    int edge = (spare - extra) / 2;
    edges.append(edge);
    for (int c = 0; c < 15; ++c) {
        edge += unit + (wider(c) ? 1 : 0);
        edges.append(edge);
    }
    return edges;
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

void BrandMark::paintCrisp(QPainter &painter, int side, const QColor &tint, const QColor &accent)
{
    const QList<int> edges = cellEdges(side);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    const auto fill = [&](QPoint cell, const QColor &color) {
        painter.fillRect(
            QRect(QPoint(edges[cell.x()], edges[cell.y()]), QPoint(edges[cell.x() + 1] - 1, edges[cell.y() + 1] - 1)),
            color);
    };
    for (const QPoint &cell : cells())
        fill(cell, tint);
    fill(accentCell(), accent);
    painter.restore();
}

QIcon BrandMark::applicationIcon()
{
    // A tile of its own under the mark: the task bar or switcher behind a window's icon may be light or dark.
    QIcon icon;
    for (const int side : {16, 24, 32, 48, 64, 128}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(30, 30, 32));
        painter.drawRoundedRect(QRectF(0, 0, side, side), side * 0.18, side * 0.18);
        // As much inset as the size leaves while every cell keeps at least a whole pixel.
        const int inset = std::max(0, std::min(side / 16, (side - 15) / 2));
        painter.translate(inset, inset);
        paintCrisp(painter, side - 2 * inset, QColor(245, 245, 245), limeAccent());
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QByteArray BrandMark::applicationIconPng()
{
    // Kept as a file, not encoded at each start: Qt's PNG writer asks every image plugin first, and loads Qt Svg.
    QFile file(QStringLiteral(":/assets/quillon-icon.png"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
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
