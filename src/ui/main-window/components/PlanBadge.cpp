/*
 * Shows a short capitalised text inside an outline. The constructor settles text and font once;
 * sizeHint() measures them and paintEvent() draws them centred, both through font(), so the
 * measured and the drawn text match.
 */
#include "ui/main-window/components/PlanBadge.h"

#include "ui/Palette.h"
#include "ui/TextStyles.h"
#include "ui/main-window/components/RoundedOutline.h"

#include <QPainter>

namespace {

constexpr int kBadgePadX = 7;
constexpr int kBadgePadY = 2;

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
    // The padding counts on both sides: a text 30 wide asks for 30 + 2 × 7 = 44.
    return {metrics.horizontalAdvance(m_text) + 2 * kBadgePadX, metrics.height() + 2 * kBadgePadY};
}

void PlanBadge::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Fill opacity 0 leaves just the outline.
    paintRoundedOutline(painter, this, 6, 0, 0.28);
    painter.setPen(m_emphasized ? primaryColor(this) : secondaryColor(this));
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, m_text);
}

#include "moc_PlanBadge.cpp"
