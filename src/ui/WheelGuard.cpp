#include "ui/WheelGuard.h"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QScrollBar>
#include <QWheelEvent>

namespace {

bool isValueControl(const QWidget *widget)
{
    if (qobject_cast<const QComboBox *>(widget) || qobject_cast<const QAbstractSpinBox *>(widget))
        return true;
    // A scroll bar is a slider that exists to take the wheel.
    return qobject_cast<const QAbstractSlider *>(widget) && !qobject_cast<const QScrollBar *>(widget);
}

// The value control that receiver is or belongs to (a spin box's text field), within its window.
QWidget *valueControlOf(QWidget *receiver)
{
    for (QWidget *w = receiver; w; w = w->parentWidget()) {
        if (isValueControl(w))
            return w;
        if (w->isWindow() || qobject_cast<QAbstractScrollArea *>(w))
            return nullptr;
    }
    return nullptr;
}

QAbstractScrollArea *scrollingAncestor(QWidget *control)
{
    // Up to the window, the window included (a settings tab shown on its own is one).
    for (QWidget *w = control->parentWidget(); w; w = w->parentWidget()) {
        if (auto *area = qobject_cast<QAbstractScrollArea *>(w))
            return area;
        if (w->isWindow())
            break;
    }
    return nullptr;
}

} // namespace

bool WheelGuard::eventFilter(QObject *watched, QEvent *event)
{
    if (!watched->isWidgetType())
        return false;
    auto *widget = static_cast<QWidget *>(watched);
    if (event->type() == QEvent::Polish) {
        // Qt gives focus to a wheel-focus control before any filter sees the wheel; then it would keep the wheel.
        if (isValueControl(widget) && widget->focusPolicy() == Qt::WheelFocus)
            widget->setFocusPolicy(Qt::StrongFocus);
        return false;
    }
    if (event->type() != QEvent::Wheel)
        return false;
    QWidget *control = valueControlOf(widget);
    if (!control || control->hasFocus())
        return false;
    QAbstractScrollArea *area = scrollingAncestor(control);
    if (!area)
        return false;
    const auto *wheel = static_cast<QWheelEvent *>(event);
    QWidget *viewport = area->viewport();
    QWheelEvent forwarded(viewport->mapFromGlobal(wheel->globalPosition()), wheel->globalPosition(),
                          wheel->pixelDelta(), wheel->angleDelta(), wheel->buttons(), wheel->modifiers(), wheel->phase(),
                          wheel->inverted(), wheel->source(), wheel->pointingDevice());
    QCoreApplication::sendEvent(viewport, &forwarded);
    return true;
}

#include "moc_WheelGuard.cpp"
