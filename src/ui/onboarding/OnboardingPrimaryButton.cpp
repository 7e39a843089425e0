#include "ui/onboarding/OnboardingPrimaryButton.h"

#include "ui/Palette.h"
#include "ui/TextStyles.h"

#include <QPainter>
#include <QPainterPath>

OnboardingPrimaryButton::OnboardingPrimaryButton(const QString &title, QWidget *parent)
    : QPushButton(title, parent)
{
    setFont(textFont(12, QFont::DemiBold));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

qreal OnboardingPrimaryButton::fillOpacity(bool enabled, bool pressed)
{
    if (!enabled)
        return 0.2;
    return pressed ? 0.8 : 1.0;
}

QSize OnboardingPrimaryButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 2 * kHorizontalMargin, metrics.height() + 2 * kVerticalMargin};
}

void OnboardingPrimaryButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(primaryColor(this), fillOpacity(isEnabled(), isDown())));
    painter.drawRoundedRect(QRectF(rect()), kRadius, kRadius);
    painter.setPen(palette().color(QPalette::Window));
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

bool OnboardingPrimaryButton::hitButton(const QPoint &pos) const
{
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    return shape.contains(pos);
}

#include "moc_OnboardingPrimaryButton.cpp"
