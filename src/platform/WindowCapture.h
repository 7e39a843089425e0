#pragma once

#include <QImage>
#include <QtGlobal>

// The pixels of one top-level window, as the window system holds them (no frame, no shadow). Main thread.
class WindowCapture {
public:
    virtual ~WindowCapture() = default;
    // A null image when the window cannot be read (gone, unmapped).
    virtual QImage grab(quint64 window) = 0;
};
