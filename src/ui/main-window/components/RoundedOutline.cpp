/*
 * Paints an optional fill and an optional outline along one rounded path, leaving the caller's
 * painter state as it was.
 */
#include "ui/main-window/components/RoundedOutline.h"

#include "ui/Palette.h"

#include <QPainter>
#include <QPainterPath>

void paintRoundedOutline(QPainter &painter, const QWidget *widget, qreal radius, qreal fillOpacity, qreal strokeOpacity)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The pen is centred on the path, so half a unit inwards keeps its full width inside the
    // widget.
    shape.addRoundedRect(QRectF(widget->rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    const QColor ink = primaryColor(widget);
    if (fillOpacity > 0)
        painter.fillPath(shape, withAlpha(ink, fillOpacity));
    if (strokeOpacity > 0) {
        painter.setPen(QPen(withAlpha(ink, strokeOpacity), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(shape);
    }
    painter.restore();
}
