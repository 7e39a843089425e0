#include "ui/main-window/components/DeferredRefresh.h"

#include <QEvent>
#include <QWidget>

DeferredRefresh::DeferredRefresh(QWidget *view, std::function<void()> refresh)
    : QObject(view)
    , m_view(view)
    , m_refresh(std::move(refresh))
{
    view->installEventFilter(this);
}

void DeferredRefresh::request()
{
    m_pending = true;
    if (!m_view->isVisible() || m_queued)
        return;
    m_queued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_queued = false;
            if (m_view->isVisible())
                runIfPending();
        },
        Qt::QueuedConnection);
}

void DeferredRefresh::runIfPending()
{
    if (!m_pending)
        return;
    m_pending = false;
    m_refresh();
}

bool DeferredRefresh::eventFilter(QObject *watched, QEvent *event)
{
    // Before the first frame: the view is shown as it is now, not as it was when it was hidden.
    if (watched == m_view && event->type() == QEvent::Show)
        runIfPending();
    return QObject::eventFilter(watched, event);
}

#include "moc_DeferredRefresh.cpp"
