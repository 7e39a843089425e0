#pragma once

#include <QColor>
#include <QPalette>
#include <QWidget>

// The three adaptive colours the views draw with, read from the widget's palette so that light and dark follow the
// desktop: the primary ink, the secondary (dimmed) ink and the control background.
inline QColor primaryColor(const QWidget *w)
{
    return w->palette().color(QPalette::WindowText);
}
inline QColor secondaryColor(const QWidget *w)
{
    return w->palette().color(QPalette::PlaceholderText);
}
inline QColor controlBackground(const QWidget *w)
{
    return w->palette().color(QPalette::Base);
}

// The colour at the opacity (0–1) given.
inline QColor withOpacity(QColor color, qreal opacity)
{
    color.setAlphaF(color.alphaF() * opacity);
    return color;
}

// The colour with its alpha set to the opacity (0–1), whatever alpha it had.
inline QColor withAlpha(QColor color, qreal opacity)
{
    color.setAlphaF(float(opacity));
    return color;
}

// The red of error texts and failure marks, the same in light and dark.
inline QColor errorColor()
{
    return QColor(255, 59, 48);
}

// The orange of warnings (an interrupted recording, gaps in it), the same in light and dark.
inline QColor warningColor()
{
    return QColor(230, 126, 34);
}
