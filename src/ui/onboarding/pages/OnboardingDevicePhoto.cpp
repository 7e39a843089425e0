/*
 * Paints the device picture of the voice demo from a single input value. setInput() stores the
 * value and asks for a repaint, and paintEvent() turns it into positions, opacities and transforms
 * through geometry(). No animation state is kept here, so the same input gives the same layout.
 */
#include "ui/onboarding/pages/OnboardingDevicePhoto.h"

#include "ui/IconRegistry.h"
#include "ui/Palette.h"
#include "ui/TextStyles.h"
#include "ui/main-window/components/DeviceKeyMark.h"
#include "ui/onboarding/OnboardingAccent.h"
#include "ui/onboarding/pages/DevicePhotoPainter.h"
#include "ui/onboarding/pages/OnboardingPageRules.h"

#include <QPainter>

namespace {

const QColor kMarkGrey = QColor::fromRgbF(0.14f, 0.14f, 0.14f);

// Draws a key symbol centred on a point. With centre (100, 100) and size 20 the frame runs from 90
// to 110 both ways; the pixel ratio is passed on so the image suits the screen's density.
void drawMark(QPainter &painter, DeviceKey key, QPointF centre, qreal size, qreal dpr)
{
    const QRectF frame(centre - QPointF(size / 2, size / 2), QSizeF(size, size));
    painter.drawImage(frame, DeviceKeyMark::render(key, QSize(int(size), int(size)), kMarkGrey, dpr));
}

} // namespace

OnboardingDevicePhoto::OnboardingDevicePhoto(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("onboarding.device.photo"));
    setFixedSize(DevicePhotoGeometry::kViewSize.toSize());
    // Clicks pass through the picture to whatever lies beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(QStringLiteral("Quillon 实物示意，上方圆键是语音键，下方圆键是星芒键"));
    // Goes through the setter so that the accessible description is set before the first real
    // input arrives.
    setInput({});
}

void OnboardingDevicePhoto::setInput(const DevicePhotoGeometry::Input &input)
{
    m_input = input;
    setAccessibleDescription(input.key == DeviceKey::key2 ? QStringLiteral("当前听写映射为星芒键")
                                                          : QStringLiteral("使用语音键听写"));
    update();
}

void OnboardingDevicePhoto::paintEvent(QPaintEvent *)
{
    // Computed once per paint, so all parts belong to the same frame. They are painted back to
    // front: device, symbols, ring, hand, label.
    const DevicePhotoGeometry g = geometry();
    QPainter painter(this);
    painter.setClipRect(rect());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    DevicePhotoPainter::drawDevice(painter, g.photoRect);
    drawMark(painter, DeviceKey::key1, g.voiceCentre, 20, devicePixelRatioF());
    drawMark(painter, DeviceKey::key2, g.starCentre, 21, devicePixelRatioF());
    const QPixmap power = IconRegistry::drawSymbol(QStringLiteral("power"), kMarkGrey, 8);
    // Half of the symbol's size of 8, which centres it on the key.
    painter.drawPixmap(g.powerCentre - QPointF(4, 4), power);

    if (g.ringOpacity > 0) {
        painter.save();
        painter.setOpacity(g.ringOpacity);
        painter.setPen(QPen(onboardingAccent(), 2));
        painter.setBrush(Qt::NoBrush);
        // With a diameter of 42 and scale 1 the radius is 21 and the ellipse is drawn at 20; the
        // pen of width 2 then covers 19 to 21.
        const qreal radius = DevicePhotoGeometry::kRingDiameter / 2 * g.ringScale;
        // The stroke sits inside the 42-point frame.
        painter.drawEllipse(g.keyCentre, radius - 1 * g.ringScale, radius - 1 * g.ringScale);
        painter.restore();
    }

    if (g.handShown && g.handOpacity > 0) {
        painter.save();
        painter.setOpacity(g.handOpacity);
        // Combined with the painter's current transform instead of replacing it. The restore()
        // below removes it along with the opacity, so the label is drawn unmoved and opaque.
        painter.setTransform(g.handTransform, true);
        DevicePhotoPainter::drawHand(painter);
        painter.restore();
    }

    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(primaryColor(this), 0.25));
    const QFont font = textFont(11, QFont::Medium);
    const QFontMetricsF metrics(font);
    // The short line is set at half the text height, level with the middle of the key's name.
    const qreal lineY = g.labelTopLeft.y() + metrics.height() / 2;
    painter.drawRect(QRectF(g.labelTopLeft.x(), lineY, 17, 1));
    painter.setFont(font);
    painter.setPen(primaryColor(this));
    // drawText() takes the baseline, hence the ascent. The text starts 23 to the right of the
    // label's corner: 17 for the line and 6 for the gap.
    painter.drawText(QPointF(g.labelTopLeft.x() + 17 + 6, g.labelTopLeft.y() + metrics.ascent()),
                     OnboardingPageRules::deviceKeyName(m_input.key));
}

#include "moc_OnboardingDevicePhoto.cpp"
