#pragma once

#include <QFont>

// The interface is Chinese: Noto Sans CJK SC comes first where it is installed, so Chinese text never falls back to
// whatever font fontconfig happens to pick for the Latin default.
inline QFont withCjkFamily(QFont font)
{
    const QString family = font.family();
    font.setFamilies({QStringLiteral("Noto Sans CJK SC"), family});
    return font;
}
