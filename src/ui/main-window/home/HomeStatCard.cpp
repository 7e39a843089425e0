/*
 * Draws one statistics card: a symbol with its label, a large value and an optional unit.
 * HomeStatCard lays these out once, and setValue() later hands new text to its FittingValueLabel.
 * That label works out the font size at each paint from its current width, so a resize needs no
 * further step. Both widgets ignore their horizontal size hint: the row decides the widths, and a
 * long value shrinks instead of pushing its neighbours.
 */
#include "ui/main-window/home/HomeStatCard.h"

#include "ui/Palette.h"
#include "ui/TextStyles.h"
#include "ui/main-window/components/StyledLabel.h"

#include <QBoxLayout>
#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>

namespace {

QFont valueFont(int pixelSize)
{
    // Fixed-pitch digits, so that figures of equal length line up from card to card.
    return monospacedFont(pixelSize, QFont::Medium);
}

} // namespace

FittingValueLabel::FittingValueLabel(QWidget *parent)
    : QWidget(parent)
{
    setFixedHeight(kHeight);
    // The column decides the width; the text adapts to it.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void FittingValueLabel::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    setAccessibleName(text);
    // The size hint depends on the text, so the layout has to ask for it again.
    updateGeometry();
    update();
}

int FittingValueLabel::fittedPixelSize() const
{
    const qreal available = width();
    // Tries 30 px down to 19 and takes the first size that fits; 18 is returned unmeasured. Text
    // width grows roughly with the font size, so a text 150 px wide at size 30 comes out near size
    // 20 in a width of 100.
    for (int size = kPixelSize; size > kMinimumPixelSize; --size) {
        if (QFontMetricsF(valueFont(size)).horizontalAdvance(m_text) <= available)
            return size;
    }
    return kMinimumPixelSize;
}

QSize FittingValueLabel::sizeHint() const
{
    // Measured at the full size, not the fitted one, so the hint does not depend on the current
    // width. Rounded up, so that the text fits at full size when the hint is granted.
    return {qCeil(QFontMetricsF(valueFont(kPixelSize)).horizontalAdvance(m_text)), kHeight};
}

QSize FittingValueLabel::minimumSizeHint() const
{
    // A zero minimum width lets the layout squeeze the value; fittedPixelSize() then deals with
    // the lack of room.
    return {0, kHeight};
}

void FittingValueLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setClipRect(rect());
    painter.setFont(valueFont(fittedPixelSize()));
    painter.setPen(primaryColor(this));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_text);
}

HomeStatCard::HomeStatCard(const QString &name, const QString &icon, const QString &label, const QString &unit,
                           const QString &help, QWidget *parent)
    : LumoCard(14, parent)
{
    setObjectName(name);
    setToolTip(help);
    // Five cards share a row in equal columns whatever their texts.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // An explicit minimum takes the place of the one the labels would ask for, so a long label
    // cannot widen its column.
    setMinimumWidth(10);

    const QColor secondary = secondaryColor(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);

    auto *labelRow = new QHBoxLayout;
    labelRow->setSpacing(6);
    labelRow->addWidget(symbolLabel(icon, secondary, 12, this));
    QLabel *labelText = styledLabel(label, textFont(12, QFont::Medium), secondary, this);
    labelText->setObjectName(name + QStringLiteral(".label"));
    labelRow->addWidget(labelText);
    labelRow->addStretch();
    column->addLayout(labelRow);

    m_value = new FittingValueLabel(this);
    m_value->setObjectName(name + QStringLiteral(".value"));
    column->addWidget(m_value);

    // Without a unit no label is made, as an empty one would still take a line and its spacing.
    if (!unit.isEmpty()) {
        QLabel *unitText = styledLabel(unit, textFont(11), secondary, this);
        unitText->setObjectName(name + QStringLiteral(".unit"));
        column->addWidget(unitText);
    }
}

void HomeStatCard::setValue(const QString &value)
{
    m_value->setText(value);
}

QString HomeStatCard::value() const
{
    return m_value->text();
}

#include "moc_HomeStatCard.cpp"
