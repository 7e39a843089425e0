#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

// A key combination written as key names joined by "+" ("cmd+shift+t"), in the product's Mac key model: modifier
// names as the user wrote them, and a key that is either one typed character or a named key's Mac key code.
struct KeyCombo {
    enum class Modifier { command, shift, option, control };

    // In the order written, repeats kept; names that are no modifier are left out.
    QList<Modifier> modifiers;
    // The key as one user-perceived character (lower-cased); empty when the key is a named key.
    QString character;
    // The Mac key code of a named key ("return", "f5").
    std::optional<quint16> keyCode;

    bool operator==(const KeyCombo &) const = default;
};

// None when the text names no key: empty, ending in "+ " or naming a key that is neither one character nor a known
// key name.
std::optional<KeyCombo> parseCombo(const QString &combo);
