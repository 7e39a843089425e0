#include "ui/main-window/components/DeferredRefresh.h"

#include "dictation/DeliveryProgress.h"

#include <QEvent>
#include <QWidget>

DeferredRefresh::DeferredRefresh(QWidget *view, const DeliveryProgress &delivery, std::function<void()> refresh)
    : QObject(view)
    , m_view(view)
    , m_delivery(delivery)
    , m_refresh(std::move(refresh))
{
    view->installEventFilter(this);
    // Not from inside the coordinator's step that ended the delivery: on the next turn, as any other request.
    connect(&delivery, &DeliveryProgress::deliveringChanged, this, [this](bool delivering) {
        if (!delivering && m_pending)
            queue();
    });
}

void DeferredRefresh::request()
{
    m_pending = true;
    queue();
}

void DeferredRefresh::queue()
{
    if (!m_view->isVisible() || m_delivery.isDelivering() || m_queued)
        return;
    m_queued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_queued = false;
            // The delivery may have begun since: then its end brings the refresh.
            if (m_view->isVisible() && !m_delivery.isDelivering())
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
    // Before the first frame: the view is shown as it is now, not as it was when it was hidden (during a delivery,
    // right after it).
    if (watched == m_view && event->type() == QEvent::Show && !m_delivery.isDelivering())
        runIfPending();
    return QObject::eventFilter(watched, event);
}

#include "moc_DeferredRefresh.cpp"
