#pragma once

#include "platform/ScreenContext.h"

#include <QHash>

// A desktop of screens, a frontmost process, its windows and a pointer, as the test lays them out. Device pixels
// equal device-independent ones.
class FakeScreenContext final : public ScreenContext {
public:
    qint32 ownPid() override { return own; }
    std::optional<qint32> frontmostPid() override { return front; }
    AccessibilityBackend *accessibility() override { return ax; }
    QList<QRectF> windowFrames(qint32 pid) override { return windows.value(pid); }
    QPointF fromDevicePixels(QPointF point) override { return point; }
    QPointF mousePosition() override { return mouse; }
    QList<OverlayScreen> screens() override { return screenList; }

    static OverlayScreen screen(const QString &name, const QRectF &frame, int dock = 0)
    {
        return {name, frame, frame.adjusted(0, 0, 0, -dock)};
    }

    qint32 own = 1;
    std::optional<qint32> front;
    AccessibilityBackend *ax = nullptr;
    QHash<qint32, QList<QRectF>> windows;
    QPointF mouse;
    QList<OverlayScreen> screenList;
};
