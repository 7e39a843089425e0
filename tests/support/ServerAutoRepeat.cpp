/*
 * Saves the X server's global auto-repeat mode and rates, imposes fixed ones, and puts the saved
 * ones back on destruction, so the display must stay open until then.
 */
#include "ServerAutoRepeat.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

ServerAutoRepeat::ServerAutoRepeat(Display *display)
    : m_display(display)
{
    XKeyboardState state{};
    XGetKeyboardControl(m_display, &state);
    m_wasOn = state.global_auto_repeat == AutoRepeatModeOn;
    XkbGetAutoRepeatRate(m_display, XkbUseCoreKbd, &m_delay, &m_interval);
    set(true, 200, 30);
}

ServerAutoRepeat::~ServerAutoRepeat()
{
    set(m_wasOn, m_delay, m_interval);
}

void ServerAutoRepeat::set(bool on, unsigned delay, unsigned interval)
{
    XKeyboardControl control{};
    control.auto_repeat_mode = on ? AutoRepeatModeOn : AutoRepeatModeOff;
    XChangeKeyboardControl(m_display, KBAutoRepeatMode, &control);
    XkbSetAutoRepeatRate(m_display, XkbUseCoreKbd, delay, interval);
    // Waits until the server has processed the requests, so the setting holds once the constructor
    // returns.
    XSync(m_display, False);
}
