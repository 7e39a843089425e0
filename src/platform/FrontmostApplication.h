#pragma once

#include <QString>

#include <optional>

// The application that owns the active window.
struct FrontApplication {
    qint32 pid = 0; // 0 when the window names no process
    // The identifier the product's application tables use (through the alias table), else the platform's own id.
    QString bundleID;
    QString name;
    // The platform identity: WM_CLASS instance and class, and the desktop-file id when the window names one.
    QString wmInstance;
    QString wmClass;
    std::optional<QString> desktopFileID;

    bool operator==(const FrontApplication &) const = default;
};

class FrontmostApplication {
public:
    virtual ~FrontmostApplication() = default;
    // None when no window is active. Main thread.
    virtual std::optional<FrontApplication> frontmost() = 0;
    // The active window, to give the focus back to it later. None when no window is active.
    virtual std::optional<quint64> activeWindow() = 0;
    // Asks the window manager to activate the window (EWMH _NET_ACTIVE_WINDOW, as a pager asks, which focus-stealing
    // prevention obeys). False when the request could not be sent.
    virtual bool activateWindow(quint64 window) = 0;
};
