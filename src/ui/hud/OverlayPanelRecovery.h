#pragma once

#include "support/CancelToken.h"

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <functional>

class Clock;
class OverlayEventSource;
class OverlayPanel;
class OverlayWindowSystem;
enum class OverlayNotification;

// Keeps one overlay panel on screen while its owner wants it shown: on every desktop event that can drop it out of
// view, and again about 0.25, 0.8 and 1.8 s later, it re-applies the panel's states, places it, makes it opaque and
// raises it. It never creates, sizes or hides the panel. Main thread.
class OverlayPanelRecovery final : public QObject {
    Q_OBJECT
public:
    OverlayPanelRecovery(int windowLevel, Clock &clock, OverlayWindowSystem &windows, OverlayEventSource &events,
                         QObject *parent = nullptr);
    ~OverlayPanelRecovery() override;

    int windowLevel() const { return m_level; }

    // Takes the panel the owner has just shown and the function that places it. The same live panel shown again
    // only replaces the function.
    void show(OverlayPanel *panel, std::function<void()> reposition);
    // Stops keeping the panel visible; the owner hides it itself.
    void hide();

    // Re-applies everything at once (also what the series and the events do).
    void reassert();

private:
    void onNotification(OverlayNotification notification);
    void scheduleRecovery();
    QCoro::Task<void> runSeries(qint64 revision, CancelToken token);

    Clock &m_clock;
    OverlayWindowSystem &m_windows;
    QPointer<OverlayPanel> m_panel;
    std::function<void()> m_reposition;
    bool m_wantsVisible = false;
    qint64 m_revision = 0;
    CancelToken m_retry;
    int m_level;
};
