#pragma once

#include "platform/linux/X11Connection.h"

#include <QImage>
#include <QRect>

#include <optional>

// Sees a docked icon's first painted pixels: the screen where the icon's window sits, read from the X server,
// against the same place of the tray as it stood empty before the program started. Read only between the dock and
// the paint, where the program under measure waits for its first paint anyway.
class TrayPixels {
public:
    // Keeps the tray host's windows as they look now, with no icon in them.
    bool keepEmpty(const X11Connection &x, qint32 trayPid);
    const QImage &emptyLook() const { return m_empty; }
    // The tray looks as it did when kept: the last icon has left it.
    bool empty(const X11Connection &x) const;
    // How many pixels of the window, where it shows on screen, differ from the empty tray at that place; none while
    // the window is not on screen.
    std::optional<int> changed(const X11Connection &x, XID window) const;

private:
    QRect m_area;
    QImage m_empty;
};

// Pixels of the icon's place that must differ from the empty tray for the icon to count as painted: a few, so that a
// stray pixel of the tray's own drawing is not taken for it.
constexpr int kPaintedPixels = 4;
