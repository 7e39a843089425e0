#pragma once

#include <QObject>

#include <functional>

class QWidget;

// Runs a view's refresh when it is asked for and the view can be seen: on the next turn of the event loop while the
// view is on screen (many changes make one refresh, and the code that reported the change, a dictation's delivery
// say, never waits for the view), else when the view is next shown. Owned by the view.
class DeferredRefresh final : public QObject {
    Q_OBJECT
public:
    DeferredRefresh(QWidget *view, std::function<void()> refresh);

    void request();
    // A refresh is asked for and has not run yet.
    bool isPending() const { return m_pending; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void runIfPending();

    QWidget *m_view;
    std::function<void()> m_refresh;
    bool m_pending = false;
    bool m_queued = false;
};
