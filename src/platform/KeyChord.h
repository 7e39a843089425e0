#pragma once

#include "platform/Hotkey.h"

#include <QStringList>

#include <optional>

class KeyboardMapping;

// A stored shortcut: modifiers and an optional key (a Mac virtual key code). Without a key it is modifier-only; a
// valid chord has at least one modifier. Stored as text such as "leftControl+leftOption+key49".
struct KeyChord {
    HotkeySet mods;
    std::optional<quint16> key;

    bool operator==(const KeyChord &) const = default;

    // None for text that is empty, has a part that is neither a modifier nor "key" + 0...65535, or has no modifier.
    static std::optional<KeyChord> parse(const QString &text);
    // The modifiers by rank, then "key" + the code.
    static QString storageString(const KeyChord &chord);
    // One label per modifier by rank, then the key's label.
    static QStringList displayParts(const KeyChord &chord, const KeyboardMapping &keys);
    // The label of a key code: the named keys by their PC names, else the character the key types in the current
    // layout (a letter in upper case, as key caps print it), else "键码 " + the code.
    static QString keyName(quint16 code, const KeyboardMapping &keys);
};
