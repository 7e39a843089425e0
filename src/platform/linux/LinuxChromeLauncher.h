#pragma once

#include "platform/ChromeLauncher.h"

#include <optional>

class DesktopServices;

// The first of "google-chrome", "google-chrome-stable" and "chromium" on the search path, started directly (no
// shell) with the address as its only argument; the default handler is the desktop's.
class LinuxChromeLauncher final : public ChromeLauncher {
public:
    explicit LinuxChromeLauncher(DesktopServices &desktop);

    // The browser executable found now; none when none is installed.
    static std::optional<QString> chromeExecutable();

    bool isChromeInstalled() override;
    bool openInChrome(const QUrl &url) override;
    bool openWithDefault(const QUrl &url) override;

private:
    DesktopServices &m_desktop;
};
