#include "ui/main-window/components/LazyRowList.h"

#include "ui/TextStyles.h"

#include <QApplication>
#include <QLayout>
#include <QPainter>
#include <QScrollBar>
#include <QShowEvent>
#include <QStyledItemDelegate>

#include <cmath>

namespace {

// Where a row's widget puts its first text.
constexpr QMargins kRowTextMargins{8, 3, 8, 3};

// Paints an item's panel (selection, hover, focus) under its row's widget, which draws the row; where the widget is
// not made yet, the item's display text in the widget's place.
class RowDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem panel = option;
        initStyleOption(&panel, index);
        const QString text = panel.text;
        panel.text.clear();
        QStyle *style = option.widget ? option.widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &panel, painter, option.widget);
        const auto *view = qobject_cast<const QAbstractItemView *>(option.widget);
        if (text.isEmpty() || !view || view->indexWidget(index))
            return;
        const bool selected = option.state & QStyle::State_Selected;
        painter->save();
        painter->setFont(panel.font);
        painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
        painter->drawText(option.rect - kRowTextMargins, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
        painter->restore();
    }
};

} // namespace

LazyRowList::LazyRowList(RowFactory factory, QWidget *parent)
    : QListWidget(parent)
    , m_factory(std::move(factory))
    , m_scale(textScale())
{
    setItemDelegate(new RowDelegate(this));
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, &LazyRowList::scheduleFill);
}

QListWidgetItem *LazyRowList::withEstimate(QListWidgetItem *item) const
{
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

bool LazyRowList::eventFilter(QObject *watched, QEvent *event)
{
    // A row's content changed its size (a text, a font): its item takes the new height on the next turn.
    if (event->type() == QEvent::LayoutRequest && watched->isWidgetType() &&
        static_cast<QWidget *>(watched)->parentWidget() == viewport())
        scheduleFill();
    return QListWidget::eventFilter(watched, event);
}

void LazyRowList::changeEvent(QEvent *event)
{
    QListWidget::changeEvent(event);
    const QEvent::Type type = event->type();
    if (type != QEvent::FontChange && type != QEvent::ApplicationFontChange)
        return;
    // The desktop's font changed: the rows not made grow or shrink with the texts, as their widgets will.
    const qreal scale = textScale();
    if (qFuzzyCompare(scale, m_scale))
        return;
    const qreal ratio = scale / m_scale;
    m_scale = scale;
    m_estimate = std::max(1, int(std::lround(m_estimate * ratio)));
    for (int row = 0; row < count(); ++row) {
        QListWidgetItem *entry = item(row);
        if (!itemWidget(entry))
            entry->setSizeHint(QSize(0, std::max(1, int(std::lround(entry->sizeHint().height() * ratio)))));
    }
    scheduleFill();
}

int LazyRowList::neededHeight(const QWidget *widget) const
{
    // Not its size hint: a wrapping label's hint is a guess at a narrower width, a line or two taller than the row.
    const int width = widget->width() > 0 && widget->isVisible() ? widget->width() : viewport()->width();
    if (widget->hasHeightForWidth() && width > 0)
        return widget->heightForWidth(width);
    return widget->sizeHint().height();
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
                const int height = neededHeight(widget);
                entry->setSizeHint(QSize(0, height));
                setItemWidget(entry, widget);
                widget->installEventFilter(this);
                madeHeights += height;
                ++madeCount;
                made = true;
            } else if (inReach && widget) {
                // A made row whose content or width changed since.
                if (const int height = neededHeight(widget); height != entry->sizeHint().height()) {
                    entry->setSizeHint(QSize(0, height));
                    made = true;
                }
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
