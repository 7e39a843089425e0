#include "ui/ScrollAreaAccessible.h"

#include <QAbstractScrollArea>
#include <QScrollBar>

namespace {

// Called for each class of an object from the most derived up: a scroll area that Qt knows better (a text editor, an
// item view) has had its own interface by the time the walk reaches these two names. The cast reads the object's
// class as it is now, so a scroll area being destroyed (already a plain QWidget) gets none.
QAccessibleInterface *scrollAreaFactory(const QString &className, QObject *object)
{
    if (className != QLatin1String("QScrollArea") && className != QLatin1String("QAbstractScrollArea"))
        return nullptr;
    if (auto *area = qobject_cast<QAbstractScrollArea *>(object))
        return new ScrollAreaAccessible(area);
    return nullptr;
}

// Qt keeps a scroll bar in a container of its own unless the application moved it elsewhere; the container is what
// assistive technologies see.
QWidget *shownBarContainer(const QScrollBar *bar, QLatin1String containerName)
{
    if (!bar || !bar->isVisible())
        return nullptr;
    QWidget *container = bar->parentWidget();
    return container && container->objectName() == containerName ? container : nullptr;
}

} // namespace

ScrollAreaAccessible::ScrollAreaAccessible(QAbstractScrollArea *area)
    : QAccessibleWidget(area, QAccessible::Client)
{}

void ScrollAreaAccessible::install()
{
    static const bool installed = [] {
        QAccessible::installFactory(&scrollAreaFactory);
        return true;
    }();
    Q_UNUSED(installed)
}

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
    return int(children().indexOf(qobject_cast<QWidget *>(child->object())));
}

QAccessibleInterface *ScrollAreaAccessible::childAt(int x, int y) const
{
    const QAbstractScrollArea *scroll = area();
    if (!scroll || !scroll->isVisible())
        return nullptr;
    for (QWidget *widget : children()) {
        if (QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()).contains(x, y))
            return QAccessible::queryAccessibleInterface(widget);
    }
    return nullptr;
}
