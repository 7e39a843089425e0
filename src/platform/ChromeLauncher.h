#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// Opening addresses in Google Chrome (or Chromium) when one is installed, else with the desktop's default handler.
class ChromeLauncher {
public:
    virtual ~ChromeLauncher() = default;

    // Whether a Chrome-like browser can be started.
    virtual bool isChromeInstalled() = 0;
    // Opens the address in that browser without waiting for it; false when it could not be started.
    virtual bool openInChrome(const QUrl &url) = 0;
    // Opens the address with the desktop's default handler for its scheme.
    virtual bool openWithDefault(const QUrl &url) = 0;
};
