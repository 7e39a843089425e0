#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <optional>

class AccessibilityBackend;

// One attached screen, in the desktop's device-independent coordinates (origin at the top left, y down).
struct OverlayScreen {
    QString name;        // the platform's name of the output; empty when it has none
    QRectF frame;        // the whole screen
    QRectF visibleFrame; // without panels and docks

    bool operator==(const OverlayScreen &) const = default;
};

// What the overlay screen picker reads of the desktop. Main thread.
class ScreenContext {
public:
    virtual ~ScreenContext() = default;

    virtual qint32 ownPid() = 0;
    // The process of the active window; none when no window is active or it names no process.
    virtual std::optional<qint32> frontmostPid() = 0;
    // Where the caret is read; null when no accessibility service is at hand.
    virtual AccessibilityBackend *accessibility() = 0;
    // Frames of the application's windows to try, best first (its active window, then its first client window), in
    // the desktop's device pixels.
    virtual QList<QRectF> windowFrames(qint32 pid) = 0;
    // A point in device pixels (accessibility and window frames) in device-independent coordinates.
    virtual QPointF fromDevicePixels(QPointF point) = 0;
    virtual QPointF mousePosition() = 0;
    // The primary screen first.
    virtual QList<OverlayScreen> screens() = 0;
};
