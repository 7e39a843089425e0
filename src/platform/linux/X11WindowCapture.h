#pragma once

#include "platform/WindowCapture.h"

// Reads a window's pixels from the X server through Qt's screen grab. Without a compositing manager the covered parts
// of the window come back as whatever covers them.
class X11WindowCapture final : public WindowCapture {
public:
    QImage grab(quint64 window) override;
};
