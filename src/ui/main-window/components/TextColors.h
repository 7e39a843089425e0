#pragma once

#include <QColor>
#include <QPalette>

// The two text styles of the main window's views, taken from the palette so they follow the desktop theme: primary
// for what the user reads first, secondary for notes, captions and quiet controls.
inline QColor primaryTextColor(const QPalette &palette)
{
    return palette.color(QPalette::WindowText);
}

inline QColor secondaryTextColor(const QPalette &palette)
{
    return palette.color(QPalette::PlaceholderText);
}

// The colour with its alpha replaced by opacity (0…1).
inline QColor withOpacity(QColor color, qreal opacity)
{
    color.setAlphaF(float(opacity));
    return color;
}
