#pragma once

#include <QFont>

// The named text styles of the views. Sizes are set in pixels so that one point of a layout is one logical pixel
// whatever the screen's DPI (offscreen and a real X server agree). Every view takes its fonts from here.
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

// The style's size in points (= logical pixels).
int textStyleSize(TextStyle style);
// The style's font (headline is semibold).
QFont textFont(TextStyle style);
// The system font at size points and the weight given.
QFont textFont(qreal size, QFont::Weight weight = QFont::Normal);
// A fixed-pitch font at size points (digits of equal width).
QFont monospacedFont(qreal size, QFont::Weight weight = QFont::Normal);
