/*
 * Draws the microphone and the hand as vector shapes at fixed coordinates, so they stay sharp at
 * any size. Later shapes cover earlier ones, which makes the order of the calls part of the
 * picture. The keys use the anchors of DevicePhotoGeometry, which also place the ring and the
 * hand, so the three line up. Each function restores the painter's state before it returns.
 */
#include "ui/onboarding/pages/DevicePhotoPainter.h"

#include "ui/onboarding/pages/DevicePhotoGeometry.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace DevicePhotoPainter {

void drawDevice(QPainter &painter, const QRectF &target)
{
    painter.save();
    painter.translate(target.topLeft());
    // The axes scale separately, so a target of other proportions stretches the drawing. At 208 ×
    // 306 both factors are about 0.201, and the pens shrink too: the body's 6 wide outline becomes
    // about 1.2.
    painter.scale(target.width() / DevicePhotoGeometry::kPhotoPixels.width(),
                  target.height() / DevicePhotoGeometry::kPhotoPixels.height());
    painter.setRenderHint(QPainter::Antialiasing);

    // Body: a tall rounded slab lit from the upper left.
    const QRectF body(297, 120, 436, 1290);
    QLinearGradient shade(body.topLeft(), body.bottomRight());
    shade.setColorAt(0, QColor(70, 72, 68));
    shade.setColorAt(1, QColor(28, 29, 27));
    painter.setPen(QPen(QColor(18, 18, 17), 6));
    painter.setBrush(shade);
    // A radius of 210 is just under half the body's width (218), so the ends are almost
    // semicircles.
    painter.drawRoundedRect(body, 210, 210);
    // Grille dots above the keys.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(20, 21, 19));
    // Columns run from x = 395 to 635, centred on 515 like the two round keys; rows run from y =
    // 230 to 390.
    for (int row = 0; row < 5; ++row) {
        for (int col = 0; col < 7; ++col)
            painter.drawEllipse(QPointF(395 + col * 40, 230 + row * 40), 9, 9);
    }
    // Status lights.
    painter.setBrush(QColor(255, 255, 255, 60));
    for (int i = 0; i < 3; ++i)
        painter.drawEllipse(QPointF(475 + i * 40, 445), 7, 7);
    // The two round keys and the power key, as raised discs.
    const auto key = [&painter](QPointF centre, qreal radius) {
        // The gradient's centre sits up and to the left of the disc's, matching the body's light.
        // For the voice key it is at (488.6, 515.6).
        QRadialGradient face(centre - QPointF(radius * 0.3, radius * 0.3), radius * 1.4);
        face.setColorAt(0, QColor(96, 98, 93));
        face.setColorAt(1, QColor(52, 53, 50));
        painter.setPen(QPen(QColor(16, 16, 15), 5));
        painter.setBrush(face);
        painter.drawEllipse(centre, radius, radius);
    };
    key(DevicePhotoGeometry::kVoiceAnchor, 88);
    key(DevicePhotoGeometry::kStarAnchor, 88);
    key(DevicePhotoGeometry::kPowerAnchor, 42);
    painter.restore();
}

void drawHand(QPainter &painter)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor skin(236, 196, 164);
    const QColor edge(176, 128, 98);
    painter.setPen(QPen(edge, 1.4));
    painter.setBrush(skin);
    // The palm and the folded fingers, to the lower right of the pointing finger.
    QPainterPath palm;
    palm.moveTo(48, 30);
    palm.cubicTo(90, 22, 150, 30, 188, 54);
    palm.lineTo(188, 120);
    palm.cubicTo(150, 126, 100, 118, 70, 98);
    palm.cubicTo(58, 84, 52, 60, 48, 30);
    palm.closeSubpath();
    painter.drawPath(palm);
    // Each finger lies 16 below the previous one but is 17 high, so they overlap by 1 and leave no
    // gap.
    for (int i = 0; i < 3; ++i)
        painter.drawRoundedRect(QRectF(66 + i * 8, 50 + i * 16, 52, 17), 8, 8);
    // The index finger, its tip at the frame's unit point (0.052, 0.254).
    QPainterPath finger;
    finger.moveTo(9.88, 24.2);
    finger.cubicTo(30, 18, 60, 20, 84, 26);
    finger.lineTo(84, 42);
    finger.cubicTo(60, 46, 30, 44, 9.88, 40.2);
    // From the bottom of the circle (270°) clockwise over its left side to the top, back to the
    // path's start at (9.88, 24.2). The fingertip point is the circle's centre, so the outline
    // reaches 8 further left, to x = 1.88.
    finger.arcTo(QRectF(1.88, 24.2, 16, 16), 270, -180);
    finger.closeSubpath();
    painter.drawPath(finger);
    // The nail.
    painter.setBrush(QColor(246, 222, 204));
    painter.drawRoundedRect(QRectF(12, 26, 14, 9), 4, 4);
    painter.restore();
}

} // namespace DevicePhotoPainter
