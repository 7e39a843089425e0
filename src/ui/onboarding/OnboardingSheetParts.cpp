/*
 * Paints two small indicators, the connection mark and the stage row, directly with QPainter
 * instead of child widgets. The setters store the state and request a repaint; the paint handlers
 * then take shape and colour from the same const helpers that callers can query, so what is drawn
 * and what is reported agree. Palette colours are looked up while painting, not cached.
 */
#include "ui/onboarding/OnboardingSheetParts.h"

#include "ui/IconRegistry.h"
#include "ui/Palette.h"
#include "ui/TextStyles.h"
#include "ui/onboarding/OnboardingAccent.h"

#include <QPainter>

OnboardingConnectionMark::OnboardingConnectionMark(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("onboarding.connection.mark"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void OnboardingConnectionMark::setState(bool computer, bool ready)
{
    // An unchanged state schedules no repaint, so callers may pass the current state as often as
    // they like.
    if (computer == m_computer && ready == m_ready)
        return;
    m_computer = computer;
    m_ready = ready;
    update();
}

QColor OnboardingConnectionMark::dotColor() const
{
    return m_ready ? onboardingAccent() : withOpacity(secondaryColor(this), 0.4);
}

QRectF OnboardingConnectionMark::dotRect() const
{
    // Centres the dot vertically. Dividing by 2.0 keeps the half pixel: a height of 14 gives a top
    // of 4.5, where integer division would give 4.
    return {0, (height() - 5) / 2.0, 5, 5};
}

void OnboardingConnectionMark::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(dotColor());
    painter.drawEllipse(dotRect());
    const QString symbol =
        m_computer ? QStringLiteral("keyboard") : QStringLiteral("antenna.radiowaves.left.and.right");
    const int size = 12;
    painter.drawPixmap(QPointF(11, (height() - size) / 2.0),
                       IconRegistry::icon(symbol, secondaryColor(this)).pixmap(size, size));
}

OnboardingStageIndicator::OnboardingStageIndicator(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("onboarding.stage"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFont(monospacedFont(11));
    setStage(1);
}

void OnboardingStageIndicator::setStage(int stage)
{
    // Out-of-range stages are pulled in, 0 to 1 and 9 to 8, so there is one wide capsule for any
    // stage, as capsulesWidth() assumes.
    m_stage = std::clamp(stage, 1, kStages);
    setAccessibleName(QStringLiteral("第 %1 阶段，共八个阶段").arg(m_stage));
    updateGeometry();
    update();
}

QString OnboardingStageIndicator::stageText() const
{
    return QStringLiteral("%1 / 8").arg(m_stage);
}

qreal OnboardingStageIndicator::capsulesWidth() const
{
    // 20 + 7 × 6 + 7 × 7 = 111 at every stage, so the text after the capsules stays in place.
    return kWide + (kStages - 1) * kNarrow + (kStages - 1) * kGap;
}

QSize OnboardingStageIndicator::sizeHint() const
{
    const QFontMetrics metrics(font());
    // The text's room is the widest text, so the bar does not jump between "1 / 8" and "8 / 8".
    const int text = metrics.horizontalAdvance(QStringLiteral("8 / 8"));
    return {int(std::ceil(capsulesWidth() + kGap + 5 + text)), std::max(metrics.height(), int(kHeight))};
}

QRectF OnboardingStageIndicator::capsuleRect(int index) const
{
    const int current = m_stage - 1;
    qreal x = 0;
    // Sums the widths and gaps before index. At stage 3 the fourth capsule (index 3) starts at 13
    // + 13 + 27 = 53.
    for (int i = 0; i < index; ++i)
        x += (i == current ? kWide : kNarrow) + kGap;
    return {x, (height() - kHeight) / 2, index == current ? kWide : kNarrow, kHeight};
}

QColor OnboardingStageIndicator::capsuleColor(int index) const
{
    const int current = m_stage - 1;
    if (index == current)
        return onboardingAccent();
    return withOpacity(primaryColor(this), index < current ? 0.35 : 0.12);
}

void OnboardingStageIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < kStages; ++i) {
        painter.setBrush(capsuleColor(i));
        painter.drawRoundedRect(capsuleRect(i), kHeight / 2, kHeight / 2);
    }
    painter.setPen(secondaryColor(this));
    painter.setFont(font());
    // Starts at 111 + 7 + 5 = 123, the offset sizeHint() reserves; change both together or the
    // text gets cut off.
    const QRectF text(capsulesWidth() + kGap + 5, 0, width() - capsulesWidth() - kGap - 5, height());
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, stageText());
}

#include "moc_OnboardingSheetParts.cpp"
