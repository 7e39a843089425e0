/*
 * Sends fake key events and keyboard grabs to the X server over one Xlib connection. Each request
 * is followed by XSync, so the server has handled it before the call returns. Pressed keys are
 * remembered in a set until released, which lets the destructor lift them while the connection is
 * still open.
 */
#include "XTestKeyboard.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <utility>

XTestKeyboard::XTestKeyboard()
    : m_display(XOpenDisplay(nullptr))
{}

XTestKeyboard::~XTestKeyboard()
{
    if (!m_display)
        return;
    releaseAll();
    XCloseDisplay(m_display);
}

void XTestKeyboard::key(int evdev, bool pressed)
{
    XTestFakeKeyEvent(m_display, unsigned(evdev + 8), pressed ? True : False, 0);
    XSync(m_display, False);
    if (pressed)
        m_held.insert(evdev);
    else
        m_held.erase(evdev);
}

void XTestKeyboard::releaseAll()
{
    // key() erases the code it releases, so the set shrinks each round and begin() must be fetched
    // anew.
    while (!m_held.empty())
        key(*m_held.begin(), false);
}

bool XTestKeyboard::keyboardGrabbedElsewhere()
{
    const int status =
        XGrabKeyboard(m_display, DefaultRootWindow(m_display), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    // A successful probe is undone at once. It would also end a hold this connection took with
    // grabKeyboard().
    if (status == GrabSuccess)
        XUngrabKeyboard(m_display, CurrentTime);
    XSync(m_display, False);
    return status == AlreadyGrabbed;
}

bool XTestKeyboard::grabKeyboard()
{
    const int status =
        XGrabKeyboard(m_display, DefaultRootWindow(m_display), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    XSync(m_display, False);
    return status == GrabSuccess;
}

void XTestKeyboard::ungrabKeyboard()
{
    XUngrabKeyboard(m_display, CurrentTime);
    XSync(m_display, False);
}

void XTestKeyboard::grabKey(int evdev, unsigned modifiers)
{
    XGrabKey(m_display, evdev + 8, modifiers, DefaultRootWindow(m_display), False, GrabModeAsync, GrabModeAsync);
    XSync(m_display, False);
}

bool XTestKeyboard::swapModifierRows(int a, int b)
{
    XModifierKeymap *map = XGetModifierMapping(m_display);
    if (!map)
        return false;
    // The map is flat, n keycodes per row: with n = 4, row 6 starts at index 24.
    const int n = map->max_keypermod;
    for (int i = 0; i < n; ++i)
        std::swap(map->modifiermap[a * n + i], map->modifiermap[b * n + i]);
    const int status = XSetModifierMapping(m_display, map);
    XFreeModifiermap(map);
    XSync(m_display, False);
    return status == MappingSuccess;
}
