#pragma once

#include "input/SwitchRing.h"
#include "ui/hud/OverlayPanel.h"
#include "ui/hud/OverlayPanelRecovery.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include <optional>

class ScreenContext;
class SwitchRingView;
struct OverlayScreenPick;

// Shows the coding switch ring while it is open: a click-through panel in the middle of the screen the user works on,
// following every change of the ring's display and hidden when the ring closes. Main thread.
class SwitchRingHUDController final : public QObject {
    Q_OBJECT
public:
    static constexpr int panelWidth = 380;
    static constexpr int panelHeight = 320;

    SwitchRingHUDController(Clock &clock, OverlayWindowSystem &windows, OverlayEventSource &events,
                            ScreenContext &screens, QObject *parent = nullptr);
    ~SwitchRingHUDController() override;

    // Follows the ring from now on, applying its current display at once.
    void attach(SwitchRing &ring);

    OverlayPanel *panel() const { return m_panel; }
    SwitchRingView *view() const { return m_view; }

private:
    void apply(const std::optional<SwitchRing::Display> &display);
    void show();
    // Places the panel on the screen the user works on. The caret is read off the main thread: a panel coming into
    // view is placed at once where the frontmost window or the pointer is, and moves once the caret is known.
    void position();
    QCoro::Task<void> placeAfterPick(qint64 revision);
    void placeOn(const OverlayScreenPick &pick);

    OverlayWindowSystem &m_windows;
    ScreenContext &m_screens;
    OverlayPanelRecovery m_recovery;
    QPointer<SwitchRing> m_ring;
    QMetaObject::Connection m_subscription;
    // The last display applied; none before the first. Consecutive duplicates are dropped.
    std::optional<std::optional<SwitchRing::Display>> m_last;
    QPointer<OverlayPanel> m_panel;
    SwitchRingView *m_view = nullptr;
    // The last placement asked for, and the last one made; a hide makes every placement under way stale.
    qint64 m_placementRevision = 0;
    qint64 m_placedRevision = 0;
};
