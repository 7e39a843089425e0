#pragma once

#include <QString>

#include <optional>

// What the keys type in the desktop's current keyboard layout, so that a chord's key is named by the character
// printed on the user's own key cap. Keys are Mac virtual key codes by physical position (KeyCodeMap).
class KeyboardMapping {
public:
    virtual ~KeyboardMapping() = default;

    // The character the key types without modifiers in the layout in use now; none for a key that types no
    // visible character or that this keyboard does not have. Main thread.
    virtual std::optional<QString> typedText(quint16 macKeyCode) const = 0;
};
