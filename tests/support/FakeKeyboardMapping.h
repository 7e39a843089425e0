#pragma once

#include "platform/KeyboardMapping.h"

#include <QHash>

// A keyboard layout as the test sets it: the keys it lists type their text, every other key types nothing.
class FakeKeyboardMapping final : public KeyboardMapping {
public:
    std::optional<QString> typedText(quint16 macKeyCode) const override
    {
        const auto it = typed.constFind(macKeyCode);
        return it == typed.constEnd() ? std::nullopt : std::optional<QString>(*it);
    }

    // A few keys of a US layout: A, D, Z, K, 1, 2, comma and the key left of 1.
    static QHash<quint16, QString> usKeys()
    {
        return {{0, QStringLiteral("a")},  {2, QStringLiteral("d")},  {6, QStringLiteral("z")},
                {40, QStringLiteral("k")}, {18, QStringLiteral("1")}, {19, QStringLiteral("2")},
                {43, QStringLiteral(",")}, {50, QStringLiteral("`")}};
    }

    QHash<quint16, QString> typed = usKeys();
};
