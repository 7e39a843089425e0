/*
 * Keeps at most one pending timer: launch opens the window, arms the timer or does nothing, and a
 * tray's arrival or the destructor cancels it.
 */
#include "app/TrayFallback.h"

#include "support/Log.h"

#include <stdexcept>

TrayFallback::TrayFallback(Clock &clock, std::function<void()> openWindow)
    : m_clock(clock)
    , m_openWindow(std::move(openWindow))
{
    if (!m_openWindow)
        throw std::invalid_argument("TrayFallback needs the window's opener");
}

TrayFallback::~TrayFallback()
{
    // The timer's callback captures this, so it must not outlive the object.
    m_grace.cancel();
}

void TrayFallback::launch(const LaunchOptions &options, bool trayPresent)
{
    switch (options.launchWindow(trayPresent)) {
    case LaunchWindow::now:
        m_openWindow();
        return;
    case LaunchWindow::withoutTrayAfterGrace:
        m_grace = m_clock.schedule(kLoginGrace, [this] {
            Log::write(QStringLiteral("[App] 登录后仍没有系统托盘, 打开主窗口"));
            m_openWindow();
        });
        return;
    case LaunchWindow::none:
        return;
    }
}

void TrayFallback::trayPresenceChanged(bool present)
{
    // A tray that disappears does not arm the timer again.
    if (present)
        m_grace.cancel();
}
