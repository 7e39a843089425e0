/*
 * Paints a rounded panel, reading its colours at each paint, so there are no stored colours to
 * refresh when the palette changes.
 */
#include "ui/main-window/components/LumoCard.h"

#include "ui/Palette.h"

#include <QPainter>
#include <QPainterPath>

LumoCard::LumoCard(qreal radius, QWidget *parent)
    : QWidget(parent)
    , m_radius(radius)
{}

void LumoCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), m_radius, m_radius);
    painter.fillPath(shape, palette().color(QPalette::Base));
    // Stroked after the fill, so the translucent line blends with the panel colour beneath it.
    QPen pen(withAlpha(primaryColor(this), kHairlineOpacity), 1.0, Qt::SolidLine, Qt::FlatCap,
             Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
}

#include "moc_LumoCard.cpp"
