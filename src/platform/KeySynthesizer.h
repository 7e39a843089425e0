#pragma once

#include <QFlags>
#include <QList>
#include <QString>
#include <QtGlobal>

// Synthesised keystrokes into whatever application has the keyboard focus. Keys are Mac virtual key codes (the
// product's key model); the implementation translates them to the platform's keys. Main thread only.
class KeySynthesizer {
public:
    // command is the application-shortcut modifier: Command+V is sent as Ctrl+V on Linux.
    enum class Modifier { command = 0x1, shift = 0x2, option = 0x4, control = 0x8 };
    Q_DECLARE_FLAGS(Modifiers, Modifier)

    struct KeyStroke {
        quint16 macKeyCode = 0;
        Modifiers modifiers;
        // When set, the key is the one that types this character (one user-perceived character) in the current
        // layout, or a spare key lent that character for the stroke when the layout has none; macKeyCode is unused.
        QString character;

        bool operator==(const KeyStroke &) const = default;
    };

    virtual ~KeySynthesizer() = default;

    // Whether keys can be synthesised into other applications at all (on Linux: an X session with XTest).
    virtual bool isAvailable() const = 0;

    // Presses and releases each key in order, each with exactly its modifiers held: modifiers the user is holding are
    // released for the sequence and held again after it, still the user's to let go. These keys never count as the
    // user's typing. False when nothing could be sent.
    virtual bool send(const QList<KeyStroke> &strokes) = 0;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(KeySynthesizer::Modifiers)
