/*
 * Builds a row of checkable buttons of which one at a time can be chosen. addSegment() creates,
 * styles and registers each button; the control itself paints just the track behind them. The
 * buttons' colours are written into style sheets as fixed values, so changeEvent() has to rebuild
 * them when the palette changes.
 */
#include "ui/main-window/components/SegmentedControl.h"

#include "ui/Palette.h"
#include "ui/TextStyles.h"

#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace {

constexpr qreal kTrackRadius = 7;
constexpr int kInset = 2;

// The segments' colours from the control's palette: a segment's own palette holds the colour its style sheet gave it.
QString segmentSheet(const QWidget *control)
{
    const QColor chosen = control->palette().color(QPalette::Base);
    // %1 is the secondary ink, %2 the primary, %3 the chosen tile and %4 its border. HexArgb keeps
    // the alpha, without which the border's 0.12 would turn opaque.
    return QStringLiteral("QToolButton { border: none; border-radius: 5px; padding: 3px 14px; background: transparent;"
                          " color: %1; }"
                          "QToolButton:hover:!checked { color: %2; }"
                          "QToolButton:checked { background: %3; color: %2; border: 1px solid %4; }")
        .arg(secondaryColor(control).name(QColor::HexArgb), primaryColor(control).name(QColor::HexArgb),
             chosen.name(QColor::HexArgb), withAlpha(primaryColor(control), 0.12).name(QColor::HexArgb));
}

} // namespace

SegmentedControl::SegmentedControl(QWidget *parent)
    : QWidget(parent)
    , m_row(new QHBoxLayout(this))
    , m_group(new QButtonGroup(this))
{
    m_row->setContentsMargins(kInset, kInset, kInset, kInset);
    m_row->setSpacing(2);
    m_group->setExclusive(true);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QToolButton *SegmentedControl::addSegment(const QString &objectName, const QString &title)
{
    auto *segment = new QToolButton(this);
    segment->setObjectName(objectName);
    segment->setText(title);
    segment->setCheckable(true);
    styleSegment(segment);
    m_row->addWidget(segment);
    // The size is read before the button joins the group, so the first segment gets id 0 and the
    // next 1.
    m_group->addButton(segment, int(m_group->buttons().size()));
    return segment;
}

void SegmentedControl::styleSegment(QToolButton *segment)
{
    segment->setAutoRaise(true);
    segment->setFont(textFont(TextStyle::body));
    segment->setCursor(Qt::PointingHandCursor);
    // Colours come from the parent, or from the segment itself when it has none. A segment outside
    // m_group is not restyled by changeEvent(), so its owner has to call this again after a
    // palette change.
    segment->setStyleSheet(segmentSheet(segment->parentWidget() ? segment->parentWidget() : segment));
}

void SegmentedControl::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath track;
    track.addRoundedRect(QRectF(rect()), kTrackRadius, kTrackRadius);
    painter.fillPath(track, withAlpha(primaryColor(this), 0.07));
}

void SegmentedControl::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Light and dark follow the desktop: the segments' colours are redrawn from the new palette.
    if (event->type() == QEvent::PaletteChange) {
        for (QAbstractButton *button : m_group->buttons())
            button->setStyleSheet(segmentSheet(this));
    }
}

#include "moc_SegmentedControl.cpp"
