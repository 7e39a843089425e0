#include "ui/main-window/components/PlanBadge.h"

#include "ui/Palette.h"
#include "ui/TextStyles.h"

#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int kPadX = 7;
constexpr int kPadY = 2;

} // namespace

PlanBadge::PlanBadge(const QString &planName, bool emphasized, QWidget *parent)
    : QWidget(parent)
    , m_text(badgeText(planName))
    , m_emphasized(emphasized)
{
    QFont font = monospacedFont(10, emphasized ? QFont::Bold : QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    setFont(font);
    setAccessibleName(m_text);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QString PlanBadge::badgeText(const QString &planName)
{
    return (planName.isEmpty() ? QStringLiteral("FREE") : planName).toUpper();
}

QSize PlanBadge::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(m_text) + 2 * kPadX, metrics.height() + 2 * kPadY};
}

void PlanBadge::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(frame, 6, 6);
    painter.setPen(QPen(withAlpha(primaryColor(this), 0.28), 1));
    painter.drawPath(shape);
    painter.setPen(m_emphasized ? primaryColor(this) : secondaryColor(this));
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, m_text);
}
