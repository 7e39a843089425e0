/*
 * Opens its own connection to the X server and plays two parts on it: a physical keyboard, by
 * sending events through a named input device, and another client, by taking and probing grabs.
 * Pressed keys are recorded in m_held so that they can be released at the end. Key and grab
 * requests are followed by XSync, so the server has handled them before the test acts on another
 * connection. isOpen() must hold before keys are typed.
 */
#include "UserKeyboard.h"

#include "platform/linux/X11ErrorTrap.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <cstring>
#include <utility>

UserKeyboard::UserKeyboard()
    : m_display(XOpenDisplay(nullptr))
{
    if (!m_display)
        return;
    int opcode = 0, event = 0, error = 0, major = 2, minor = 0;
    // The version must be agreed on before other XInput 2 requests, such as the device query in
    // openDevice().
    if (!XQueryExtension(m_display, "XInputExtension", &opcode, &event, &error) ||
        XIQueryVersion(m_display, &major, &minor) != Success)
        return;
    m_device = openDevice("Xvfb keyboard");
    m_xtestDevice = openDevice("Virtual core XTEST keyboard");
}

UserKeyboard::~UserKeyboard()
{
    if (!m_display)
        return;
    // Releasing needs both the device and the connection, so it comes before either is closed.
    if (m_device)
        releaseAll();
    for (void *device : {m_device, m_xtestDevice})
        if (device)
            XCloseDevice(m_display, static_cast<XDevice *>(device));
    X11ErrorTrap::unwatch(m_display);
    XCloseDisplay(m_display);
}

void *UserKeyboard::openDevice(const char *name)
{
    int count = 0;
    XIDeviceInfo *devices = XIQueryDevice(m_display, XIAllDevices, &count);
    XDevice *found = nullptr;
    // A master keyboard merges several devices, so only slaves are compared. Without a match the
    // result is null.
    for (int i = 0; i < count && !found; ++i)
        if (devices[i].use == XISlaveKeyboard && std::strcmp(devices[i].name, name) == 0)
            found = XOpenDevice(m_display, XID(devices[i].deviceid));
    if (devices)
        XIFreeDeviceInfo(devices);
    return found;
}

void UserKeyboard::key(int evdev, bool pressed)
{
    // An evdev code of 30 goes out as keycode 38.
    XTestFakeDeviceKeyEvent(m_display, static_cast<XDevice *>(m_device), unsigned(evdev + 8), pressed ? True : False,
                            nullptr, 0, 0);
    XSync(m_display, False);
    if (pressed)
        m_held.insert(evdev);
    else
        m_held.erase(evdev);
}

void UserKeyboard::releaseAll()
{
    // key() erases the code it releases, so the first element is fetched anew on each pass and the
    // loop ends with the set empty.
    while (!m_held.empty())
        key(*m_held.begin(), false);
}

std::set<int> UserKeyboard::keysHeldByXTestDevice()
{
    std::set<int> held;
    if (!m_xtestDevice)
        return held;
    XDeviceState *state = XQueryDeviceState(m_display, static_cast<XDevice *>(m_xtestDevice));
    if (!state)
        return held;
    XInputClass *cls = state->data;
    for (int c = 0; c < state->num_classes; ++c) {
        if (cls->c_class == KeyClass) {
            const auto *keys = reinterpret_cast<const XKeyState *>(cls);
            // One bit for each keycode, which start at 8 in X: keycode 38 is bit 6 of byte 4.
            for (int keycode = 8; keycode < 256; ++keycode)
                if (keys->keys[keycode / 8] & (1 << (keycode % 8)))
                    held.insert(keycode);
        }
        // The records differ in size and lie one after another, so each one's length leads to the
        // next.
        cls = reinterpret_cast<XInputClass *>(reinterpret_cast<char *>(cls) + cls->length);
    }
    XFreeDeviceState(state);
    return held;
}

bool UserKeyboard::keyboardGrabbedElsewhere()
{
    const int status =
        XGrabKeyboard(m_display, DefaultRootWindow(m_display), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    // The server also grants this to a connection that already holds the keyboard, so a grab from
    // grabKeyboard() ends here too.
    if (status == GrabSuccess)
        XUngrabKeyboard(m_display, CurrentTime);
    XSync(m_display, False);
    return status == AlreadyGrabbed;
}

bool UserKeyboard::grabKeyboard()
{
    const int status =
        XGrabKeyboard(m_display, DefaultRootWindow(m_display), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    XSync(m_display, False);
    return status == GrabSuccess;
}

void UserKeyboard::ungrabKeyboard()
{
    XUngrabKeyboard(m_display, CurrentTime);
    XSync(m_display, False);
}

void UserKeyboard::grabKey(int evdev, unsigned modifiers)
{
    XGrabKey(m_display, evdev + 8, modifiers, DefaultRootWindow(m_display), False, GrabModeAsync, GrabModeAsync);
    XSync(m_display, False);
}

void UserKeyboard::ungrabKey(int evdev, unsigned modifiers)
{
    XUngrabKey(m_display, evdev + 8, modifiers, DefaultRootWindow(m_display));
    XSync(m_display, False);
}

bool UserKeyboard::keyGrabbedElsewhere(int evdev, unsigned modifiers, unsigned long window)
{
    if (!window)
        window = DefaultRootWindow(m_display);
    // A passive grab another client holds answers BadAccess, which the trap counts instead of ending the process.
    X11ErrorTrap::watch(m_display);
    // Compared as a difference, as the display may have earlier errors counted. The XSync after
    // the request brings any error in before the second reading.
    const unsigned long before = X11ErrorTrap::errorCount(m_display);
    XGrabKey(m_display, evdev + 8, modifiers, window, False, GrabModeAsync, GrabModeAsync);
    XSync(m_display, False);
    const bool refused = X11ErrorTrap::errorCount(m_display) != before;
    if (!refused) {
        XUngrabKey(m_display, evdev + 8, modifiers, window);
        XSync(m_display, False);
    }
    return refused;
}

bool UserKeyboard::swapModifierRows(int a, int b)
{
    XModifierKeymap *map = XGetModifierMapping(m_display);
    if (!map)
        return false;
    // The map is one flat array of rows: with 4 keycodes to a row, row 6 is entries 24 to 27.
    const int n = map->max_keypermod;
    for (int i = 0; i < n; ++i)
        std::swap(map->modifiermap[a * n + i], map->modifiermap[b * n + i]);
    const int status = XSetModifierMapping(m_display, map);
    XFreeModifiermap(map);
    XSync(m_display, False);
    return status == MappingSuccess;
}
