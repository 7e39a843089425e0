#pragma once

#include <QtGlobal>

class QPainter;
class QWidget;

// The small panels and tags of the main window (banners, key caps, badges): the widget's rectangle with rounded
// corners, filled and outlined (1 point, inside the rectangle) with the text colour at the opacities given; an
// opacity of 0 leaves that layer out.
void paintRoundedOutline(QPainter &painter, const QWidget *widget, qreal radius, qreal fillOpacity,
                         qreal strokeOpacity);
