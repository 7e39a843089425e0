/*
 * Traces the bubble's outline clockwise from the top-left corner, with the tail between the right
 * and bottom edges.
 */
#include "ui/assistant/AssistantSpeechBubble.h"

QPainterPath AssistantSpeechBubble::path(const QRectF &rect)
{
    const double minX = rect.left();
    const double maxX = rect.right();
    const double minY = rect.top();
    const double maxY = rect.bottom();
    // In a rectangle from 0 to 100 the body ends at 88 and the tail's tip touches 100.
    const double bodyBottom = maxY - kTailHeight;
    QPainterPath path;
    path.moveTo(minX + kCorner, minY);
    path.lineTo(maxX - kCorner, minY);
    path.quadTo(maxX, minY, maxX, minY + kCorner);
    path.lineTo(maxX, bodyBottom - kCorner);
    // The bottom-right corner gives way to the tail after 16 points.
    path.quadTo(maxX, bodyBottom, maxX - 16, bodyBottom);
    path.cubicTo(maxX - 16, bodyBottom + 5, maxX - 11, maxY - 1, maxX - 6, maxY);
    // The tail rejoins the body 35 from the right; with the 18 corner, the bottom edge needs a
    // width of at least 53 to run leftwards.
    path.quadTo(maxX - 24, maxY + 1, maxX - 35, bodyBottom);
    path.lineTo(minX + kCorner, bodyBottom);
    path.quadTo(minX, bodyBottom, minX, bodyBottom - kCorner);
    path.lineTo(minX, minY + kCorner);
    path.quadTo(minX, minY, minX + kCorner, minY);
    path.closeSubpath();
    return path;
}
