/*
 * Draws a label centred on a rounded cap. The size hint is measured with the same font and label
 * that painting uses, and the fixed size policy makes layouts keep to it, so the text fits with
 * its padding.
 */
#include "ui/main-window/components/KeyCap.h"

#include "ui/Palette.h"
#include "ui/TextStyles.h"
#include "ui/main-window/components/RoundedOutline.h"

#include <QPainter>

namespace {

constexpr int kPadX = 7;
constexpr int kPadY = 2;

} // namespace

KeyCap::KeyCap(const QString &label, QWidget *parent)
    : QWidget(parent)
    , m_label(label)
{
    // Labels mix Latin key names with Chinese ones ("空格"); the fixed-pitch family falls back per glyph.
    setFont(monospacedFont(11, QFont::DemiBold));
    setAccessibleName(label);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize KeyCap::sizeHint() const
{
    const QFontMetrics metrics(font());
    // Padding counts on both sides: text 20 wide and 14 high gives 34 by 18.
    return {metrics.horizontalAdvance(m_label) + 2 * kPadX, metrics.height() + 2 * kPadY};
}

void KeyCap::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintRoundedOutline(painter, this, 6, 0.06, 0.18);
    painter.setPen(primaryColor(this));
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, m_label);
}

#include "moc_KeyCap.cpp"
