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

QColor OnboardingPrimaryButton::disabledInk(const QWidget *button, const QColor &fill)
{
    // The window colour on the faint fill would all but vanish (white on light grey): the title takes the primary
    // ink, dimmed as far as it stays legible on the fill, so that the button reads as disabled and still says what
    // it would do.
    const QColor ground = compositeOver(button->palette().color(QPalette::Active, QPalette::Window), fill);
    const QColor primary = button->palette().color(QPalette::Active, QPalette::WindowText);
    qreal opacity = 0.55;
    while (opacity < 1 &&
           contrastRatio(compositeOver(ground, withOpacity(primary, opacity)), ground) < kMinimumTextContrast + 0.2)
        opacity = std::min<qreal>(1, opacity + 0.05);
    return withOpacity(primary, opacity);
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
    // The active group's inks whether or not the button is enabled: a desktop's disabled group has a light grey ink,
    // and both the faint fill and the title made from it would all but vanish on the window.
    const QColor fill =
        withOpacity(palette().color(QPalette::Active, QPalette::WindowText), fillOpacity(isEnabled(), isDown()));
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), kRadius, kRadius);
    painter.setPen(isEnabled() ? palette().color(QPalette::Active, QPalette::Window) : disabledInk(this, fill));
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
