/*
 * Injects pointer motion and button events into the X server through XTest. Both moveTo and button
 * first ask hasXTest, whose answer is found once and kept, and return false without it.
 */
#include "platform/linux/X11MouseSynthesizer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

X11MouseSynthesizer::X11MouseSynthesizer() = default;

bool X11MouseSynthesizer::hasXTest() const
{
    // A missing display is kept as an answer too: m_hasXTest stays false and the connection is not
    // asked again.
    std::call_once(m_asked, [this] {
        int event = 0, error = 0, major = 0, minor = 0;
        m_hasXTest = m_x.display() && XTestQueryExtension(m_x.display(), &event, &error, &major, &minor);
    });
    return m_hasXTest;
}

bool X11MouseSynthesizer::moveTo(QPoint point)
{
    if (!hasXTest())
        return false;
    // Screen -1: the screen the pointer is on, whose root spans every monitor.
    XTestFakeMotionEvent(m_x.display(), -1, point.x(), point.y(), CurrentTime);
    XFlush(m_x.display());
    return true;
}

bool X11MouseSynthesizer::button(Button button, bool down)
{
    if (!hasXTest())
        return false;
    unsigned int number = 1;
    switch (button) {
    case Button::left:
        number = 1;
        break;
    // Core X events have no wheel: a notch is a press and release of buttons 4 to 7, so it takes
    // two calls, down true, then false.
    case Button::wheelUp:
        number = 4;
        break;
    case Button::wheelDown:
        number = 5;
        break;
    case Button::wheelLeft:
        number = 6;
        break;
    case Button::wheelRight:
        number = 7;
        break;
    }
    XTestFakeButtonEvent(m_x.display(), number, down ? True : False, CurrentTime);
    XFlush(m_x.display());
    return true;
}
