#pragma once

#include <QRectF>

class QPainter;

// The onboarding's drawings of the microphone and of the tapping hand, made by the product itself.
namespace DevicePhotoPainter {

// The microphone seen from the front, drawn into target as if target were the photo's 1034 × 1521 pixels: a dark
// rounded body with its two round keys at (515, 542) and (515, 772.5) and the power key at (516, 1033).
void drawDevice(QPainter &painter, const QRectF &target);

// A pointing hand in its 190 × 126.667 frame with the index fingertip at (9.88, 32.17): the caller's transform
// places the frame.
void drawHand(QPainter &painter);

} // namespace DevicePhotoPainter
