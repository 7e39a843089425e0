#pragma once

#include "platform/OverlayWindowSystem.h"
#include "platform/linux/X11Connection.h"

// Overlay states through EWMH on our own connection. Before the window is first mapped the states are written as
// properties (the window manager reads them when it maps the window); afterwards they are asked of the window
// manager with client messages, as EWMH requires.
class X11OverlayWindowSystem final : public OverlayWindowSystem {
public:
    void applyOverlayStates(quint64 window, int level) override;
    void raiseWithoutActivating(quint64 window) override;
    void activate(quint64 window) override;
    OverlayWindowHealth health(quint64 window) override;
    bool hasCompositor() override;

private:
    X11Connection m_x;
};
