#pragma once

#include "platform/KeySynthesizer.h"
#include "platform/linux/X11Connection.h"

#include <mutex>

class SyntheticKeyLedger;

// Keystrokes through the XTest extension. Keys are found by keysym in the current layout (Ctrl+V means the key that
// types v), by physical position where the layout has no such keysym. Every event is noted in the ledger first.
// Modifiers the user holds are released on the keyboard device that holds them and pressed again there afterwards,
// so the XTest device never keeps a key down that the user has let go of. A key of the strokes that the user holds
// (the chord's own key) is let go of on its keyboard first and stays up: a key already down cannot go down again.
class X11KeySynthesizer final : public KeySynthesizer {
public:
    explicit X11KeySynthesizer(SyntheticKeyLedger &ledger);
    ~X11KeySynthesizer() override;
    X11KeySynthesizer(const X11KeySynthesizer &) = delete;
    X11KeySynthesizer &operator=(const X11KeySynthesizer &) = delete;

    bool isAvailable() const override;
    bool send(const QList<KeyStroke> &strokes) override;

private:
    int keycodeFor(quint16 macKeyCode) const;
    int keycodeForKeysym(unsigned long keysym) const;
    // The key that types the character, and whether Shift is part of it; a spare key is lent the character when the
    // layout has none. 0 when no key can type it.
    int keycodeForCharacter(const QString &character, bool *shifted);
    void restoreSpareKey();
    void fake(int keycode, bool pressed);
    // Asks the server for its extensions, once.
    void probe() const;

    X11Connection m_x;
    SyntheticKeyLedger &m_ledger;
    mutable std::once_flag m_probed;
    mutable bool m_hasXTest = false;
    mutable bool m_hasXInput = false;
    // A key without symbols in the layout, lent to characters the layout lacks. It keeps the last character until
    // another needs it (clients read the mapping when the key event arrives, so it is not taken back right after
    // the stroke) and gets its empty mapping back when this object goes.
    int m_spareKeycode = 0;
    unsigned long m_spareKeysym = 0;
};
