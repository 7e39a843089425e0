#pragma once

#include <QObject>

#include <functional>

class DeliveryProgress;
class QWidget;

// Runs a view's refresh when it is asked for and the view can be seen: on a later turn of the event loop while the
// view is on screen (many changes make one refresh, and the code that reported the change never waits for the view),
// else when the view is next shown. While a dictation's text is on its way to its target the refresh waits until it
// has arrived: the target reads the text from this thread, so a refresh in between would keep it waiting. Nothing
// asked for is lost. Owned by the view.
class DeferredRefresh final : public QObject {
    Q_OBJECT
public:
    DeferredRefresh(QWidget *view, const DeliveryProgress &delivery, std::function<void()> refresh);

    void request();
    // A refresh is asked for and has not run yet.
    bool isPending() const { return m_pending; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void queue();
    void runIfPending();

    QWidget *m_view;
    const DeliveryProgress &m_delivery;
    std::function<void()> m_refresh;
    bool m_pending = false;
    bool m_queued = false;
};
