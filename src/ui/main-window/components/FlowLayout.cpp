/*
 * Arranges items in wrapping rows. One routine, flow, walks the items both to measure and to place
 * them, so the height reported for a width matches the rows later laid out at it. The size queries
 * call it without bounds; setGeometry passes the content rectangle, and only then do items move.
 */
#include "ui/main-window/components/FlowLayout.h"

#include <QStyle>
#include <QWidget>

FlowLayout::FlowLayout(int spacing, QWidget *parent)
    : QLayout(parent)
{
    setSpacing(spacing);
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    qDeleteAll(m_items);
}

void FlowLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
    invalidate();
}

QLayoutItem *FlowLayout::itemAt(int index) const
{
    return m_items.value(index);
}

QLayoutItem *FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    // Ownership passes to the caller; the destructor no longer deletes this item.
    QLayoutItem *item = m_items.takeAt(index);
    invalidate();
    return item;
}

QSize FlowLayout::flow(std::optional<int> width, const QRect *bounds) const
{
    const int s = qMax(spacing(), 0);
    int x = 0; // width used in the current row, with one trailing gap
    int y = 0; // height of the finished rows, each with its gap
    int rowHeight = 0;
    for (QLayoutItem *item : m_items) {
        if (item->isEmpty())
            continue;
        const QSize size = item->sizeHint();
        // Testing x > 0 keeps an overwide first item from leaving an empty row above it. With
        // width 100 and spacing 8, items of 40 and 50 end at 98; a third of 30 would start at 106,
        // so it wraps.
        if (x > 0 && width && x + size.width() > *width) {
            y += rowHeight + s;
            rowHeight = 0;
            x = 0;
        }
        if (bounds) {
            const QRect placed(bounds->topLeft() + QPoint(x, y), size);
            item->setGeometry(QStyle::visualRect(parentWidget() ? parentWidget()->layoutDirection() : Qt::LeftToRight,
                                                 *bounds, placed));
        }
        x += size.width() + s;
        rowHeight = qMax(rowHeight, size.height());
    }
    // Without a width, the last item's trailing gap is taken off; with no items x is 0, and qMax
    // keeps the result from going negative.
    return {width ? *width : qMax(x - s, 0), y + rowHeight};
}

int FlowLayout::heightForWidth(int width) const
{
    const QMargins m = contentsMargins();
    return flow(width - m.left() - m.right(), nullptr).height() + m.top() + m.bottom();
}

QSize FlowLayout::sizeHint() const
{
    const QMargins m = contentsMargins();
    return flow(std::nullopt, nullptr).grownBy(m);
}

QSize FlowLayout::minimumSize() const
{
    QSize widest(0, 0);
    for (QLayoutItem *item : m_items) {
        if (!item->isEmpty())
            widest = widest.expandedTo(item->sizeHint());
    }
    return widest.grownBy(contentsMargins());
}

void FlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    const QRect bounds = contentsRect();
    flow(bounds.width(), &bounds);
}

#include "moc_FlowLayout.cpp"
