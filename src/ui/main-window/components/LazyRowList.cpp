#include "ui/main-window/components/LazyRowList.h"

#include <QLayout>
#include <QScrollBar>
#include <QShowEvent>

LazyRowList::LazyRowList(RowFactory factory, QWidget *parent)
    : QListWidget(parent)
    , m_factory(std::move(factory))
{
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, &LazyRowList::scheduleFill);
}

QListWidgetItem *LazyRowList::newItem() const
{
    auto *item = new QListWidgetItem;
    item->setSizeHint(QSize(0, m_estimate));
    return item;
}

void LazyRowList::dropRow(QListWidgetItem *item)
{
    if (itemWidget(item))
        removeItemWidget(item);
    scheduleFill();
}

void LazyRowList::dropAllRows()
{
    for (int row = 0; row < count(); ++row)
        if (itemWidget(item(row)))
            removeItemWidget(item(row));
    scheduleFill();
}

int LazyRowList::rowWidgetCount() const
{
    int built = 0;
    for (int row = 0; row < count(); ++row)
        built += itemWidget(item(row)) ? 1 : 0;
    return built;
}

void LazyRowList::showEvent(QShowEvent *event)
{
    QListWidget::showEvent(event);
    // At once: the first frame shows the rows, not empty items.
    fillNow();
}

void LazyRowList::resizeEvent(QResizeEvent *event)
{
    QListWidget::resizeEvent(event);
    scheduleFill();
}

void LazyRowList::scrollContentsBy(int dx, int dy)
{
    QListWidget::scrollContentsBy(dx, dy);
    scheduleFill();
}

void LazyRowList::rowsInserted(const QModelIndex &parent, int start, int end)
{
    QListWidget::rowsInserted(parent, start, end);
    scheduleFill();
}

void LazyRowList::scheduleFill()
{
    if (m_fillQueued || m_filling || !isVisible())
        return;
    m_fillQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_fillQueued = false;
            fillNow();
        },
        Qt::QueuedConnection);
}

void LazyRowList::fillNow()
{
    if (m_filling || !isVisible() || !m_factory)
        return;
    m_filling = true;
    // A row made in reach may be taller or shorter than its estimate, which moves the rows below it: a few rounds
    // settle the rows in reach.
    for (int round = 0; round < 4; ++round) {
        executeDelayedItemsLayout();
        const int reach = qMax(viewport()->height(), 200);
        const QRect area = viewport()->rect().adjusted(0, -reach, 0, reach);
        bool made = false;
        qint64 madeHeights = 0;
        int madeCount = 0;
        for (int row = 0; row < count(); ++row) {
            QListWidgetItem *entry = item(row);
            const QRect rect = visualItemRect(entry);
            const bool inReach = rect.bottom() >= area.top() && rect.top() <= area.bottom();
            QWidget *widget = itemWidget(entry);
            if (inReach && !widget && !entry->isHidden()) {
                widget = m_factory(entry);
                if (!widget)
                    continue;
                const int height = widget->sizeHint().height();
                entry->setSizeHint(QSize(0, height));
                setItemWidget(entry, widget);
                madeHeights += height;
                ++madeCount;
                made = true;
            } else if (!inReach && widget) {
                // Its height stays with the item, so the list keeps its length as it scrolls.
                removeItemWidget(entry);
            }
        }
        if (madeCount > 0)
            m_estimate = int((m_estimate + madeHeights / madeCount) / 2);
        if (!made)
            break;
    }
    m_filling = false;
}

#include "moc_LazyRowList.cpp"
