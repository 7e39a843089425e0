#include "platform/linux/X11KeyboardMapping.h"

#include "platform/KeyCodeMap.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <memory>

namespace {

struct KeyboardDeleter {
    void operator()(XkbDescPtr xkb) const { XkbFreeKeyboard(xkb, 0, True); }
};

// The keysym at the key's first level in the group, wrapped into the key's own groups as the server does.
KeySym firstLevelKeysym(XkbDescPtr xkb, int keycode, int group)
{
    if (keycode < xkb->min_key_code || keycode > xkb->max_key_code)
        return NoSymbol;
    const int groups = XkbKeyNumGroups(xkb, keycode);
    if (groups <= 0)
        return NoSymbol;
    return XkbKeySymEntry(xkb, keycode, 0, group % groups);
}

} // namespace

std::optional<QString> X11KeyboardMapping::keysymText(unsigned long keysym)
{
    char32_t code = 0;
    if ((keysym >= 0x20 && keysym <= 0x7e) || (keysym >= 0xa0 && keysym <= 0xff))
        code = char32_t(keysym);
    else if ((keysym & 0xff000000UL) == 0x01000000UL)
        code = char32_t(keysym & 0x00ffffffUL);
    else if (keysym >= XK_KP_0 && keysym <= XK_KP_9)
        code = char32_t(U'0' + (keysym - XK_KP_0));
    else if (keysym >= XK_KP_Multiply && keysym <= XK_KP_Divide)
        code = char32_t(keysym - XK_KP_Multiply + U'*');
    else if (keysym == XK_KP_Equal)
        code = U'=';
    // Control characters, surrogates and spaces name no key cap.
    if (code <= 0x20 || code == 0x7f || code == 0xa0 || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff)
        return std::nullopt;
    return QString::fromUcs4(&code, 1);
}

std::optional<QString> X11KeyboardMapping::typedText(quint16 macKeyCode) const
{
    Display *display = m_x.display();
    const std::optional<int> evdev = KeyCodeMap::evdevFromMac(macKeyCode);
    if (!display || !evdev)
        return std::nullopt;
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) != Success)
        return std::nullopt;
    const std::unique_ptr<XkbDescRec, KeyboardDeleter> xkb(
        XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd));
    if (!xkb)
        return std::nullopt;
    const int keycode = KeyCodeMap::x11KeycodeFromEvdev(*evdev);
    // A layout whose letters have no character form here (a legacy non-Latin keysym) still has its Latin group.
    if (std::optional<QString> text = keysymText(firstLevelKeysym(xkb.get(), keycode, state.group)))
        return text;
    return state.group == 0 ? std::nullopt : keysymText(firstLevelKeysym(xkb.get(), keycode, 0));
}
