/*
 * A checkable button painted as a sliding switch. The size variant picks the designed
 * measurements, which are scaled in sizeHint(), and paintEvent() derives track, knob and focus
 * ring from that same hint. The checked state decides colour and knob side; a tint, once set,
 * replaces the primary colour.
 */
#include "ui/main-window/components/ToggleSwitch.h"

#include "ui/IconRegistry.h"
#include "ui/Palette.h"

#include <QPainter>

ToggleSwitch::ToggleSwitch(QWidget *parent)
    : ToggleSwitch(Size::regular, parent)
{}

ToggleSwitch::ToggleSwitch(Size size, QWidget *parent)
    : QAbstractButton(parent)
    , m_size(size)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::StrongFocus);
}

QSize ToggleSwitch::sizeHint() const
{
    // A switch stands beside its label and grows with it when the desktop's font is larger (a font change updates
    // the switch's geometry by itself).
    const QSize designed = m_size == Size::large ? QSize(44, 26) : QSize(32, 18);
    return {IconRegistry::scaledSize(designed.width()), IconRegistry::scaledSize(designed.height())};
}

void ToggleSwitch::setTint(const QColor &tint)
{
    m_tint = tint;
    // The tint is also stored in the switch's own palette as Highlight, while painting reads it
    // through tint().
    QPalette own = palette();
    own.setColor(QPalette::Highlight, tint);
    setPalette(own);
    update();
}

QColor ToggleSwitch::tint() const
{
    return m_tint.value_or(primaryColor(this));
}

void ToggleSwitch::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QSizeF track = sizeHint();
    // The track keeps its hinted size and is centred if the widget is larger.
    const QRectF trackRect(QPointF((width() - track.width()) / 2, (height() - track.height()) / 2), track);
    const qreal radius = track.height() / 2;
    QColor fill = isChecked() ? tint() : withOpacity(primaryColor(this), 0.16);
    if (!isEnabled())
        fill = withOpacity(fill, 0.45);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(trackRect, radius, radius);

    // The inset is 2 at the designed height and scales with it: a regular track 18 high has a knob
    // of 14, one 27 high an inset of 3 and a knob of 21.
    const qreal inset = 2 * track.height() / (m_size == Size::large ? 26 : 18);
    const qreal knob = track.height() - 2 * inset;
    // On a track 32 wide starting at 0, the knob of 14 starts at 16 when checked and at 2 when
    // not.
    const qreal x = isChecked() ? trackRect.right() - inset - knob : trackRect.left() + inset;
    // White on a dark track; on a light one (the primary colour of a dark appearance) the window's background.
    const QColor knobColor =
        isChecked() && fill.lightness() > 160 ? palette().color(QPalette::Window) : QColor(Qt::white);
    painter.setBrush(isEnabled() ? knobColor : knobColor.darker(104));
    painter.setPen(QPen(withOpacity(QColor(Qt::black), 0.12), 0.5));
    painter.drawEllipse(QRectF(x, trackRect.top() + inset, knob, knob));

    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(withOpacity(tint(), 0.6), 2));
        // The radius grows with the rectangle, so the ring runs parallel to the track's edge.
        painter.drawRoundedRect(trackRect.adjusted(-1, -1, 1, 1), radius + 1, radius + 1);
    }
}

#include "moc_ToggleSwitch.cpp"
