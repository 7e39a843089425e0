#pragma once

#include "platform/KeySynthesizer.h"
#include "platform/linux/X11Connection.h"

class SyntheticKeyLedger;

// Keystrokes through the XTest extension. Keys are found by keysym in the current layout (Ctrl+V means the key that
// types v), by physical position where the layout has no such keysym. Every event is noted in the ledger first.
// Modifiers the user holds are released on the keyboard device that holds them and pressed again there afterwards,
// so the XTest device never keeps a key down that the user has let go of.
class X11KeySynthesizer final : public KeySynthesizer {
public:
    explicit X11KeySynthesizer(SyntheticKeyLedger &ledger);

    bool isAvailable() const override { return m_hasXTest; }
    bool send(const QList<KeyStroke> &strokes) override;

private:
    int keycodeFor(quint16 macKeyCode) const;
    int keycodeForKeysym(unsigned long keysym) const;
    void fake(int keycode, bool pressed);

    X11Connection m_x;
    SyntheticKeyLedger &m_ledger;
    bool m_hasXTest = false;
    bool m_hasXInput = false;
};
