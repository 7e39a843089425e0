#include "ui/hud/SwitchRingHUDController.h"

#include "ui/hud/OverlayPanel.h"
#include "ui/hud/OverlayScreenPicker.h"
#include "ui/hud/SwitchRingView.h"

#include <cmath>

namespace {

constexpr int kLevel = 25;

} // namespace

SwitchRingHUDController::SwitchRingHUDController(Clock &clock, OverlayWindowSystem &windows, OverlayEventSource &events,
                                                 ScreenContext &screens, QObject *parent)
    : QObject(parent)
    , m_windows(windows)
    , m_screens(screens)
    , m_recovery(kLevel, clock, windows, events)
{}

SwitchRingHUDController::~SwitchRingHUDController()
{
    delete m_panel;
}

void SwitchRingHUDController::attach(SwitchRing &ring)
{
    disconnect(m_subscription);
    m_ring = &ring;
    m_last.reset();
    m_subscription = connect(&ring, &SwitchRing::displayChanged, this, [this] {
        if (m_ring)
            apply(m_ring->display());
    });
    apply(ring.display());
}

void SwitchRingHUDController::apply(const std::optional<SwitchRing::Display> &display)
{
    if (m_last && *m_last == display)
        return;
    m_last = display;
    if (display) {
        show();
        return;
    }
    m_recovery.hide();
    ++m_placementRevision;
    if (m_panel) {
        m_panel->setWindowOpacity(0);
        m_panel->hide();
    }
}

void SwitchRingHUDController::show()
{
    if (!m_ring)
        return;
    if (!m_panel) {
        m_panel = new OverlayPanel(m_windows, kLevel, OverlayPanel::Stacking::overFullScreen);
        m_panel->resize(panelWidth, panelHeight);
        m_panel->setClickThrough(true);
        m_panel->setAcceptsFocus(false);
        m_view = new SwitchRingView(m_panel);
        m_view->setGeometry(0, 0, panelWidth, panelHeight);
    }
    m_view->resize(m_panel->size());
    m_view->setDisplay(m_ring->display());
    // Without a compositor the translucent parts would draw black: the window is cut to the card.
    m_panel->setContentRect(m_view->cardRect());
    position();
    m_panel->setWindowOpacity(1.0);
    m_panel->show();
    m_panel->raise();
    QPointer<SwitchRingHUDController> self(this);
    m_recovery.show(m_panel, [self] {
        if (self)
            self->position();
    });
}

void SwitchRingHUDController::position()
{
    if (!m_panel)
        return;
    const qint64 revision = ++m_placementRevision;
    QCoro::Task<void> placing = placeAfterPick(revision);
    // Until the caret has been read a panel coming into view stands where the frontmost window or the pointer is; a
    // shown one stays where it is.
    if (m_placedRevision != revision && !m_panel->isVisible())
        placeOn(pickOverlayScreen(m_screens, std::nullopt));
}

QCoro::Task<void> SwitchRingHUDController::placeAfterPick(qint64 revision)
{
    QPointer<SwitchRingHUDController> self(this);
    const std::optional<QRectF> caret = co_await readFrontCaretOffThread(m_screens);
    // A later placement or a hide makes this one stale.
    if (!self || revision != m_placementRevision || !m_panel)
        co_return;
    const OverlayScreenPick pick = pickOverlayScreen(m_screens, caret);
    m_placedRevision = revision;
    placeOn(pick);
}

void SwitchRingHUDController::placeOn(const OverlayScreenPick &pick)
{
    if (!pick.screen)
        return;
    const QRectF visible = pick.screen->visibleFrame;
    const QSize size = m_panel->size();
    // Screen y grows downwards here: the panel's centre sits 8 % of the visible height above the middle.
    const double x = visible.center().x() - size.width() / 2.0;
    const double y = visible.center().y() - size.height() / 2.0 - 0.08 * visible.height();
    m_panel->move(int(std::lround(x)), int(std::lround(y)));
}

#include "moc_SwitchRingHUDController.cpp"
