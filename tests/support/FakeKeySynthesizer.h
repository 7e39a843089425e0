#pragma once

#include "platform/KeySynthesizer.h"

#include <functional>

// Records the keystrokes asked for; onSend runs at the moment of sending (to look at the clipboard then).
class FakeKeySynthesizer final : public KeySynthesizer {
public:
    bool isAvailable() const override { return available; }
    bool send(const QList<KeyStroke> &strokes) override
    {
        sent.append(strokes);
        if (onSend)
            onSend();
        return available && delivers;
    }

    bool available = true;
    // False: the keys are asked for but none can be sent (no key types them).
    bool delivers = true;
    QList<KeyStroke> sent;
    std::function<void()> onSend;
};
