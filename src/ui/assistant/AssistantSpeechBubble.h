#pragma once

#include <QPainterPath>
#include <QRectF>

// The outline of the assistant's speech bubble: a rounded body with a tail at its bottom right pointing down at the
// face. The body leaves the rectangle's bottom 12 points to the tail, so content keeps 12 points of extra padding
// at its bottom.
struct AssistantSpeechBubble {
    static constexpr double kTailHeight = 12;
    static constexpr double kCorner = 18;

    static QPainterPath path(const QRectF &rect);
};
