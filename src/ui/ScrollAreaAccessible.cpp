/*
 * Describes a scroll area to assistive technologies from its widgets as they are at each call.
 * children() is the one source of the list: the count, the index lookup, the child access and the
 * hit test go through it, so they share its order. Nothing is cached, so an index from an earlier
 * call can be out of range or mean another widget by the next.
 */
#include "ui/ScrollAreaAccessible.h"

#include <QAbstractScrollArea>
#include <QScrollBar>

namespace {

// Qt keeps a scroll bar in a container of its own unless the application moved it elsewhere; the container is what
// assistive technologies see.
QWidget *shownBarContainer(const QScrollBar *bar, QLatin1String containerName)
{
    // isVisible() is also false while an ancestor is hidden, so a hidden area lists no bars.
    if (!bar || !bar->isVisible())
        return nullptr;
    QWidget *container = bar->parentWidget();
    return container && container->objectName() == containerName ? container : nullptr;
}

} // namespace

ScrollAreaAccessible::ScrollAreaAccessible(QAbstractScrollArea *area)
    : QAccessibleWidget(area, QAccessible::Client)
{}

QAbstractScrollArea *ScrollAreaAccessible::area() const
{
    return qobject_cast<QAbstractScrollArea *>(object());
}

QWidgetList ScrollAreaAccessible::children() const
{
    QWidgetList found;
    const QAbstractScrollArea *scroll = area();
    if (!scroll)
        return found;
    if (QWidget *viewport = scroll->viewport())
        found.append(viewport);
    // The order sets the indexes: with everything shown the viewport is 0, the horizontal bar 1,
    // the vertical bar 2 and the corner 3. When the horizontal bar hides, the vertical one moves
    // to 1.
    if (QWidget *bars = shownBarContainer(scroll->horizontalScrollBar(), QLatin1String("qt_scrollarea_hcontainer")))
        found.append(bars);
    if (QWidget *bars = shownBarContainer(scroll->verticalScrollBar(), QLatin1String("qt_scrollarea_vcontainer")))
        found.append(bars);
    if (QWidget *corner = scroll->cornerWidget(); corner && corner->isVisible())
        found.append(corner);
    return found;
}

bool ScrollAreaAccessible::isValid() const
{
    return QAccessibleWidget::isValid() && area() && area()->viewport();
}

int ScrollAreaAccessible::childCount() const
{
    return int(children().size());
}

QAccessibleInterface *ScrollAreaAccessible::child(int index) const
{
    const QWidgetList list = children();
    if (index < 0 || index >= list.size())
        return nullptr;
    return QAccessible::queryAccessibleInterface(list.at(index));
}

int ScrollAreaAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    if (!child)
        return -1;
    // An interface whose object is no widget casts to null, which the list never holds, so the
    // answer is -1.
    return int(children().indexOf(qobject_cast<QWidget *>(child->object())));
}

QAccessibleInterface *ScrollAreaAccessible::childAt(int x, int y) const
{
    const QAbstractScrollArea *scroll = area();
    if (!scroll || !scroll->isVisible())
        return nullptr;
    for (QWidget *widget : children()) {
        // x and y are screen coordinates, so each widget's rectangle is moved there before the
        // test.
        if (QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()).contains(x, y))
            return QAccessible::queryAccessibleInterface(widget);
    }
    return nullptr;
}
