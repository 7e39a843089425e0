#pragma once

#include "app/LaunchOptions.h"
#include "support/Clock.h"

#include <chrono>
#include <functional>

// Opens the main window where a start has no tray for its icon, the window being the only way in then: a start the
// user made at once, a login start after a grace period, since the panel starts alongside it at login. A tray that
// comes within the grace takes the icon, and the window stays closed.
class TrayFallback final {
public:
    static constexpr std::chrono::seconds kLoginGrace{5};

    TrayFallback(Clock &clock, std::function<void()> openWindow);
    ~TrayFallback();
    TrayFallback(const TrayFallback &) = delete;
    TrayFallback &operator=(const TrayFallback &) = delete;

    // The start's decision, by how the program was started and whether a tray took the icon.
    void launch(const LaunchOptions &options, bool trayPresent);
    void trayPresenceChanged(bool present);

private:
    Clock &m_clock;
    std::function<void()> m_openWindow;
    TimerHandle m_grace;
};
