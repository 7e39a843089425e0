#pragma once

#include "platform/ScreenContext.h"
#include "platform/linux/X11Connection.h"

class FrontmostApplication;

// The screen picker's view of an X11 desktop: the frontmost application's pid, the caret through the accessibility
// service, the application's active window and then its first client window (EWMH), the pointer and Qt's screens (the
// primary first). Window and caret positions are device pixels, converted by the pixel ratio of the screen they fall
// on.
class LinuxScreenContext final : public ScreenContext {
public:
    LinuxScreenContext(FrontmostApplication &frontmost, AccessibilityBackend &accessibility);

    qint32 ownPid() override;
    std::optional<qint32> frontmostPid() override;
    AccessibilityBackend *accessibility() override { return &m_accessibility; }
    QList<QRectF> windowFrames(qint32 pid) override;
    QPointF fromDevicePixels(QPointF point) override;
    QPointF mousePosition() override;
    QList<OverlayScreen> screens() override;

private:
    std::optional<QRectF> frameOf(quint64 window);

    FrontmostApplication &m_frontmost;
    AccessibilityBackend &m_accessibility;
    X11Connection m_x;
};
