/*
 * Repeats the same repair pass over a panel for a short while after it is shown and after each
 * notification. scheduleRecovery() raises m_revision and replaces the cancel token, so a series
 * still waiting from before finds itself outdated and ends; hide() outdates it without starting
 * another. The panel is held by a QPointer, so its owner may delete it at any time.
 */
#include "ui/hud/OverlayPanelRecovery.h"

#include "platform/OverlayWindowSystem.h"
#include "support/AppError.h"
#include "support/Clock.h"
#include "support/Log.h"
#include "ui/hud/OverlayPanel.h"

#include <array>
#include <chrono>

namespace {

using namespace std::chrono_literals;
// Waits between passes, not offsets from the start: 250, then 250 + 550 = 800, then 1800 ms.
constexpr std::array<Clock::Duration, 3> kRetryDelays{250ms, 550ms, 1000ms};

} // namespace

OverlayPanelRecovery::OverlayPanelRecovery(int windowLevel, Clock &clock, OverlayWindowSystem &windows,
                                           OverlayEventSource &events, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_windows(windows)
    , m_level(windowLevel)
{
    connect(&events, &OverlayEventSource::notified, this, &OverlayPanelRecovery::onNotification);
}

OverlayPanelRecovery::~OverlayPanelRecovery()
{
    m_retry.cancel();
}

void OverlayPanelRecovery::show(OverlayPanel *panel, std::function<void()> reposition)
{
    // m_panel turns null when its panel is deleted, so a new panel at the same address still
    // starts a series.
    const bool newSeries = !(m_wantsVisible && m_panel && m_panel == panel);
    m_panel = panel;
    m_reposition = std::move(reposition);
    m_wantsVisible = true;
    if (newSeries)
        scheduleRecovery();
}

void OverlayPanelRecovery::hide()
{
    m_wantsVisible = false;
    ++m_revision;
    m_retry.cancel();
}

void OverlayPanelRecovery::onNotification(OverlayNotification)
{
    if (!m_wantsVisible)
        return;
    reassert();
    scheduleRecovery();
}

void OverlayPanelRecovery::scheduleRecovery()
{
    const qint64 revision = ++m_revision;
    m_retry.cancel();
    // The new series needs its own token, since the old one is now cancelled.
    m_retry = CancelToken();
    runSeries(revision, m_retry);
}

QCoro::Task<void> OverlayPanelRecovery::runSeries(qint64 revision, CancelToken token)
{
    // This object may be destroyed during the wait, so self is tested before any member is read.
    QPointer<OverlayPanelRecovery> self(this);
    try {
        for (size_t i = 0; i < kRetryDelays.size(); ++i) {
            co_await m_clock.sleep(kRetryDelays[i], token);
            if (!self || token.isCancelled() || !m_wantsVisible || m_revision != revision)
                co_return;
            reassert();
        }
    } catch (...) {
    }
}

void OverlayPanelRecovery::reassert()
{
    if (!m_wantsVisible || !m_panel)
        return;
    const quint64 window = m_panel->windowID();
    // Health only decides whether to log; the repair below runs either way.
    if (!m_windows.health(window).healthy()) {
        const OverlayWindowHealth health = m_windows.health(window);
        Log::write(QStringLiteral("[OverlayRecovery] win#%1 visible=%2 activeSpace=%3 alpha=%4")
                       .arg(window)
                       .arg(health.visible ? 1 : 0)
                       .arg(health.onActiveDesktop ? 1 : 0)
                       .arg(health.alpha, 0, 'f', 2));
    }
    m_windows.applyOverlayStates(window, m_level);
    if (m_reposition)
        m_reposition();
    // The owner's function has just run and may have deleted the panel.
    if (!m_panel)
        return;
    m_panel->setWindowOpacity(1.0);
    m_windows.raiseWithoutActivating(window);
    m_panel->update();
}

#include "moc_OverlayPanelRecovery.cpp"
