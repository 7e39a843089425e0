#include "platform/linux/X11KeySynthesizer.h"

#include "platform/KeyCodeMap.h"
#include "platform/SyntheticKeyLedger.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace {

// Mac virtual key code -> the keysym that key types on a US layout.
constexpr std::pair<quint16, KeySym> kKeysyms[] = {
    {0, XK_a},           {1, XK_s},          {2, XK_d},           {3, XK_f},          {4, XK_h},
    {5, XK_g},           {6, XK_z},          {7, XK_x},           {8, XK_c},          {9, XK_v},
    {11, XK_b},          {12, XK_q},         {13, XK_w},          {14, XK_e},         {15, XK_r},
    {16, XK_y},          {17, XK_t},         {18, XK_1},          {19, XK_2},         {20, XK_3},
    {21, XK_4},          {22, XK_6},         {23, XK_5},          {24, XK_equal},     {25, XK_9},
    {26, XK_7},          {27, XK_minus},     {28, XK_8},          {29, XK_0},         {30, XK_bracketright},
    {31, XK_o},          {32, XK_u},         {33, XK_bracketleft}, {34, XK_i},        {35, XK_p},
    {36, XK_Return},     {37, XK_l},         {38, XK_j},          {39, XK_apostrophe}, {40, XK_k},
    {41, XK_semicolon},  {42, XK_backslash}, {43, XK_comma},      {44, XK_slash},     {45, XK_n},
    {46, XK_m},          {47, XK_period},    {48, XK_Tab},        {49, XK_space},     {50, XK_grave},
    {51, XK_BackSpace},  {53, XK_Escape},    {122, XK_F1},        {120, XK_F2},       {99, XK_F3},
    {118, XK_F4},        {96, XK_F5},        {97, XK_F6},         {98, XK_F7},        {100, XK_F8},
    {101, XK_F9},        {109, XK_F10},      {103, XK_F11},       {111, XK_F12},      {105, XK_F13},
    {107, XK_F14},       {113, XK_F15},      {106, XK_F16},       {64, XK_F17},       {79, XK_F18},
    {80, XK_F19},        {114, XK_Insert},   {115, XK_Home},      {116, XK_Prior},    {117, XK_Delete},
    {119, XK_End},       {121, XK_Next},     {123, XK_Left},      {124, XK_Right},    {125, XK_Down},
    {126, XK_Up},
};

// A modifier key held down on one keyboard device (the user's keyboard, or the XTest device itself).
struct HeldKey {
    std::shared_ptr<XDevice> device;
    int keycode = 0;
};

// The keycodes of the modifier keys that can be let go of and pressed again (lock keys would toggle their lock).
std::set<int> modifierKeycodes(Display *d)
{
    std::set<int> modifiers;
    if (XModifierKeymap *map = XGetModifierMapping(d)) {
        for (int mod = 0; mod < 8; ++mod) {
            if (mod == LockMapIndex)
                continue;
            for (int k = 0; k < map->max_keypermod; ++k) {
                const int keycode = map->modifiermap[mod * map->max_keypermod + k];
                const KeySym sym = keycode ? XkbKeycodeToKeysym(d, KeyCode(keycode), 0, 0) : NoSymbol;
                if (keycode && sym != XK_Num_Lock && sym != XK_Caps_Lock && sym != XK_Shift_Lock &&
                    sym != XK_Scroll_Lock)
                    modifiers.insert(keycode);
            }
        }
        XFreeModifiermap(map);
    }
    return modifiers;
}

// Those of the keys that are held down, each with the keyboard device that holds it.
QList<HeldKey> heldKeys(Display *d, const std::set<int> &keycodes)
{
    QList<HeldKey> held;
    if (keycodes.empty())
        return held;

    // Each keyboard of the session keeps its own keys: a key is released and pressed again on the keyboard that
    // holds it. The XTest device drops a release of a key that only another keyboard holds, and a key it presses
    // stays down on it after the user lets go of the physical one.
    int count = 0;
    XIDeviceInfo *devices = XIQueryDevice(d, XIAllDevices, &count);
    for (int i = 0; i < count; ++i) {
        if (devices[i].use != XISlaveKeyboard || !devices[i].enabled)
            continue;
        XDevice *device = XOpenDevice(d, XID(devices[i].deviceid));
        if (!device)
            continue;
        std::vector<int> down;
        if (XDeviceState *state = XQueryDeviceState(d, device)) {
            auto *cls = state->data;
            for (int c = 0; c < state->num_classes; ++c) {
                if (cls->c_class == KeyClass) {
                    const auto *keys = reinterpret_cast<const XKeyState *>(cls);
                    for (int keycode : keycodes)
                        if (keycode / 8 < 32 && (keys->keys[keycode / 8] & (1 << (keycode % 8))))
                            down.push_back(keycode);
                }
                cls = reinterpret_cast<XInputClass *>(reinterpret_cast<char *>(cls) + cls->length);
            }
            XFreeDeviceState(state);
        }
        if (down.empty()) {
            XCloseDevice(d, device);
            continue;
        }
        auto shared = std::shared_ptr<XDevice>(device, [d](XDevice *dev) { XCloseDevice(d, dev); });
        for (int keycode : down)
            held.append({shared, keycode});
    }
    if (devices)
        XIFreeDeviceInfo(devices);
    return held;
}

} // namespace

X11KeySynthesizer::X11KeySynthesizer(SyntheticKeyLedger &ledger)
    : m_ledger(ledger)
{
}

void X11KeySynthesizer::probe() const
{
    // The server is asked at the first stroke, not at the start: the keys are built long before they type.
    std::call_once(m_probed, [this] {
        Display *d = m_x.display();
        if (!d)
            return;
        int eventBase = 0, errorBase = 0, major = 0, minor = 0;
        m_hasXTest = XTestQueryExtension(d, &eventBase, &errorBase, &major, &minor);
        int opcode = 0;
        int xiMajor = 2, xiMinor = 0;
        m_hasXInput = XQueryExtension(d, "XInputExtension", &opcode, &eventBase, &errorBase) &&
                      XIQueryVersion(d, &xiMajor, &xiMinor) == Success;
    });
}

bool X11KeySynthesizer::isAvailable() const
{
    probe();
    return m_hasXTest;
}

X11KeySynthesizer::~X11KeySynthesizer()
{
    restoreSpareKey();
}

void X11KeySynthesizer::restoreSpareKey()
{
    if (!m_spareKeycode || !m_x.display())
        return;
    KeySym none[2] = {NoSymbol, NoSymbol};
    XChangeKeyboardMapping(m_x.display(), m_spareKeycode, 2, none, 1);
    XSync(m_x.display(), False);
    m_spareKeycode = 0;
    m_spareKeysym = 0;
}

int X11KeySynthesizer::keycodeForCharacter(const QString &character, bool *shifted)
{
    *shifted = false;
    const QList<uint> ucs = character.toUcs4();
    if (ucs.size() != 1)
        return 0;
    // Latin-1 keysyms are the code points themselves; every other character has its Unicode keysym.
    const KeySym keysym = ucs[0] < 0x100 ? KeySym(ucs[0]) : KeySym(0x01000000 | ucs[0]);
    Display *d = m_x.display();
    if (keysym != m_spareKeysym) {
        if (const int keycode = keycodeForKeysym(keysym)) {
            *shifted = XkbKeycodeToKeysym(d, KeyCode(keycode), 0, 0) != keysym &&
                       XkbKeycodeToKeysym(d, KeyCode(keycode), 0, 1) == keysym;
            return keycode;
        }
    }
    if (!m_spareKeycode) {
        int minKeycode = 0, maxKeycode = 0;
        XDisplayKeycodes(d, &minKeycode, &maxKeycode);
        int perKeycode = 0;
        KeySym *map = XGetKeyboardMapping(d, KeyCode(minKeycode), maxKeycode - minKeycode + 1, &perKeycode);
        if (!map)
            return 0;
        // From the top: the high keycodes are the ones no physical key of a usual keyboard sends.
        for (int keycode = maxKeycode; keycode >= minKeycode && !m_spareKeycode; --keycode) {
            const KeySym *syms = map + (keycode - minKeycode) * perKeycode;
            bool empty = true;
            for (int i = 0; i < perKeycode && empty; ++i)
                empty = syms[i] == NoSymbol;
            if (empty)
                m_spareKeycode = keycode;
        }
        XFree(map);
        if (!m_spareKeycode)
            return 0;
    }
    if (m_spareKeysym != keysym) {
        KeySym syms[2] = {keysym, keysym};
        XChangeKeyboardMapping(d, m_spareKeycode, 2, syms, 1);
        XSync(d, False);
        m_spareKeysym = keysym;
    }
    return m_spareKeycode;
}

int X11KeySynthesizer::keycodeForKeysym(unsigned long keysym) const
{
    return XKeysymToKeycode(m_x.display(), keysym);
}

int X11KeySynthesizer::keycodeFor(quint16 macKeyCode) const
{
    for (const auto &[mac, keysym] : kKeysyms)
        if (mac == macKeyCode)
            if (const int keycode = keycodeForKeysym(keysym))
                return keycode;
    const auto evdev = KeyCodeMap::evdevFromMac(macKeyCode);
    return evdev ? KeyCodeMap::x11KeycodeFromEvdev(*evdev) : 0;
}

void X11KeySynthesizer::fake(int keycode, bool pressed)
{
    m_ledger.note(KeyCodeMap::evdevFromX11Keycode(keycode), pressed);
    XTestFakeKeyEvent(m_x.display(), keycode, pressed ? True : False, CurrentTime);
}

bool X11KeySynthesizer::send(const QList<KeyStroke> &strokes)
{
    probe();
    if (!m_hasXTest)
        return false;
    Display *d = m_x.display();
    // Keep the keysym lookup current after a layout change.
    while (XPending(d)) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type == MappingNotify)
            XRefreshKeyboardMapping(&event.xmapping);
    }

    // Every key and its modifiers first: a character may need the spare key's mapping changed.
    struct Resolved {
        int key = 0;
        QList<int> modifiers;
    };
    QList<Resolved> resolved;
    for (const KeyStroke &stroke : strokes) {
        bool shifted = false;
        const int key = stroke.character.isEmpty() ? keycodeFor(stroke.macKeyCode)
                                                   : keycodeForCharacter(stroke.character, &shifted);
        if (!key)
            continue;
        QList<int> modifiers;
        const auto addModifier = [&](KeySym sym) {
            const int keycode = keycodeForKeysym(sym);
            if (keycode && !modifiers.contains(keycode))
                modifiers.append(keycode);
        };
        if (stroke.modifiers & (Modifier::command | Modifier::control))
            addModifier(XK_Control_L);
        if (stroke.modifiers & Modifier::option)
            addModifier(XK_Alt_L);
        if ((stroke.modifiers & Modifier::shift) || shifted)
            addModifier(XK_Shift_L);
        resolved.append({key, modifiers});
    }

    const std::set<int> modifierKeys = m_hasXInput ? modifierKeycodes(d) : std::set<int>{};
    const QList<HeldKey> held = m_hasXInput ? heldKeys(d, modifierKeys) : QList<HeldKey>{};
    const auto fakeOnDevice = [&](const HeldKey &key, bool pressed) {
        m_ledger.note(KeyCodeMap::evdevFromX11Keycode(key.keycode), pressed);
        XTestFakeDeviceKeyEvent(d, key.device.get(), unsigned(key.keycode), pressed ? True : False, nullptr, 0,
                                CurrentTime);
    };
    for (const HeldKey &key : held)
        fakeOnDevice(key, false);

    // A key the user holds (the key of the chord that asked for these keys) cannot go down again: the server drops
    // a press of a key that is already down, and our stroke would lose its key (an undo's Ctrl+Z while the chord's
    // Z is held). It is let go of on the keyboard that holds it and stays up: pressing it again would fire the chord
    // again, and the user's own release of it is then dropped by the server. Not noted in the ledger: the key is up
    // for everyone from here on.
    std::set<int> strokeKeys;
    for (const Resolved &stroke : std::as_const(resolved))
        if (!modifierKeys.count(stroke.key))
            strokeKeys.insert(stroke.key);
    for (const HeldKey &key : m_hasXInput ? heldKeys(d, strokeKeys) : QList<HeldKey>{})
        XTestFakeDeviceKeyEvent(d, key.device.get(), unsigned(key.keycode), False, nullptr, 0, CurrentTime);

    for (const Resolved &stroke : std::as_const(resolved)) {
        for (int keycode : stroke.modifiers)
            fake(keycode, true);
        fake(stroke.key, true);
        fake(stroke.key, false);
        for (auto it = stroke.modifiers.rbegin(); it != stroke.modifiers.rend(); ++it)
            fake(*it, false);
    }

    for (const HeldKey &key : held)
        fakeOnDevice(key, true);
    XSync(d, False);
    return !resolved.isEmpty();
}
