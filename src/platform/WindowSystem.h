#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>

#include <optional>

// One top-level window of the desktop, as the window manager lists it.
struct DesktopWindow {
    // A window on every desktop at once (sticky).
    static constexpr quint32 allDesktops = 0xFFFFFFFF;

    quint64 id = 0;
    qint32 pid = 0; // 0 when the window names no process
    QString wmInstance;
    QString wmClass;
    std::optional<QString> desktopFileID; // what the window names itself (GTK or KDE property)
    QString title;                        // empty for an untitled window
    QRect geometry;                       // in root-window pixels, the same pixels as the screens
    bool normal = true;                   // an ordinary application window, not a dock, panel or dialog layer
    bool onScreen = false;                // viewable and on the current desktop
    std::optional<quint32> desktop;       // none without a window manager that says
    bool hidden = false;                  // minimised (_NET_WM_STATE_HIDDEN)

    bool operator==(const DesktopWindow &) const = default;
};

// The windows and desktops of the session (EWMH). The one window list of the product. Main thread.
class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    // Every managed window on every desktop, front to back.
    virtual QList<DesktopWindow> windows() = 0;
    // The managed windows in the order they were mapped (oldest first).
    virtual QList<quint64> clientOrder() = 0;
    // The process of the active window; none when no window is active or it names no process.
    virtual std::optional<qint32> frontmostPid() = 0;
    // Brings the window forward (switching to its desktop first when needed); false when the request was not sent.
    virtual bool activate(quint64 window) = 0;
    // The process whose window a click at the point (root-window pixels) lands on: the window on top there as the
    // X server stacks windows and shapes their input, decorations counting as their window's; none over the bare
    // desktop or a window that names no process.
    virtual std::optional<qint32> pidAt(QPoint point) = 0;
    // The screen rectangles, in the pixels of window geometry.
    virtual QList<QRect> screens() = 0;
    // None without a window manager that keeps desktops.
    virtual std::optional<quint32> currentDesktop() = 0;
    virtual bool switchToDesktop(quint32 desktop) = 0;

    // The window tool's requests; each false when it was not sent.
    virtual bool minimize(quint64) { return false; }
    virtual bool close(quint64) { return false; }
    virtual bool setFullScreen(quint64) { return false; }
    // Moves and sizes the window so that its frame, decorations included, covers the rectangle.
    virtual bool setFrameGeometry(quint64, const QRect &) { return false; }
    // The window's frame rectangle, decorations included; none when the window is gone.
    virtual std::optional<QRect> frameGeometry(quint64) { return std::nullopt; }
    // The current desktop's area less panels and docks; none when the window manager names none.
    virtual std::optional<QRect> workArea() { return std::nullopt; }
};
