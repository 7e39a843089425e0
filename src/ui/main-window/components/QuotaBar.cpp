/*
 * Paints a rounded track and, over it, a fill whose width is the used share of a limit. Both take
 * the same ink at different opacities.
 */
#include "ui/main-window/components/QuotaBar.h"

#include "ui/Palette.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

QuotaBar::QuotaBar(qint64 used, qint64 limit, QWidget *parent)
    : QWidget(parent)
    , m_used(used)
    , m_limit(limit)
{
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

qreal QuotaBar::fraction(qint64 used, qint64 limit)
{
    // Raising the limit to at least 1 avoids dividing by zero; 30 of 120 gives 0.25.
    const double share = double(used) / double(std::max<qint64>(limit, 1));
    return std::clamp(share, 0.0, 1.0);
}

void QuotaBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QColor ink = primaryColor(this);
    const qreal radius = height() / 2.0;
    painter.setBrush(withAlpha(ink, 0.08));
    painter.drawRoundedRect(QRectF(rect()), radius, radius);
    const qreal fill = width() * fraction();
    if (fill <= 0)
        return;
    painter.setBrush(withAlpha(ink, 0.85));
    // A fill 2 wide gets a horizontal radius of 1, so its two ends don't overlap.
    painter.drawRoundedRect(QRectF(0, 0, fill, height()), std::min(radius, fill / 2), radius);
}

#include "moc_QuotaBar.cpp"
