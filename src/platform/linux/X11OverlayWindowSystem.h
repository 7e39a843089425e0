#pragma once

#include "platform/OverlayWindowSystem.h"
#include "platform/linux/X11Connection.h"

// Overlay states through EWMH on our own connection. While no window manager manages the window (no WM_STATE: before
// its first map, or with no window manager at all) the states are written as properties, which a window manager reads
// when it takes the window on; once managed, mapped or not, they are asked of the window manager with client
// messages, as EWMH requires.
class X11OverlayWindowSystem final : public OverlayWindowSystem {
public:
    void applyOverlayStates(quint64 window, int level) override;
    void raiseWithoutActivating(quint64 window) override;
    void activate(quint64 window) override;
    OverlayWindowHealth health(quint64 window) override;
    bool hasCompositor() override;

private:
    bool managed(quint64 window) const;

    X11Connection m_x;
};
