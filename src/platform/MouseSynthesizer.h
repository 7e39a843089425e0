#pragma once

#include <QPoint>

// Synthesised pointer events at points of the global screen space (the pixels of window geometry and of
// accessibility frames). Each call is one event; the caller spaces them. Main thread only.
class MouseSynthesizer {
public:
    // Wheel buttons scroll one line per press.
    enum class Button { left, wheelUp, wheelDown, wheelLeft, wheelRight };

    virtual ~MouseSynthesizer() = default;

    // Whether pointer events can be synthesised at all (on Linux: an X session with XTest).
    virtual bool isAvailable() const = 0;
    virtual bool moveTo(QPoint point) = 0;
    virtual bool button(Button button, bool down) = 0;
};
