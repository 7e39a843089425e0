#pragma once

#include <QFont>

// The named text styles of the views. Sizes are set in pixels so that one point of a layout is one logical pixel
// whatever the screen's DPI (offscreen and a real X server agree). Every view takes its fonts from here.
//
// The sizes follow the desktop's font: the body style is as large as the application's font (the size the user chose
// for the desktop, KDE's general font or a Qt theme's), and every other style keeps its proportion to the body. The
// designed sizes are the smallest: Qt's own default font (9 pt) is smaller than the body's 13 pixels.
enum class TextStyle {
    largeTitle,
    title,
    title2,
    title3,
    headline,
    body,
    callout,
    subheadline,
    footnote,
    caption,
    caption2
};

// The style's designed size in points (= logical pixels), at the designed body size.
int textStyleSize(TextStyle style);
// The designed body size, in logical pixels.
inline constexpr qreal kDesignedBodySize = 13;
// How much larger than designed the application's font makes every text: 1 or more.
qreal textScale();
// The style's font (headline is semibold).
QFont textFont(TextStyle style);
// The system font at size designed points (scaled by textScale()) and the weight given.
QFont textFont(qreal size, QFont::Weight weight = QFont::Normal);
// A fixed-pitch font at size designed points (scaled by textScale()), digits of equal width.
QFont monospacedFont(qreal size, QFont::Weight weight = QFont::Normal);
