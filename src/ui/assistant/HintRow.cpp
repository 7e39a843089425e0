/*
 * Lays out and paints a row of key caps, words and separators. placement() is the one source of
 * geometry: heightForWidth() takes its lowest edge and paintEvent() draws into the same
 * rectangles, so the reserved height matches what is drawn. It puts the whole row on one line if
 * that fits, and otherwise stacks the groups that lines() returns. Placements are computed on each
 * call, not cached, so new segments need just a geometry update and a repaint.
 */
#include "ui/assistant/HintRow.h"

#include "ui/TextStyles.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

const QString kSeparatorText = QStringLiteral("·");
constexpr double kKeyPaddingX = 5;
constexpr double kKeyPaddingY = 1;
constexpr double kKeyCorner = 4;

// A size in points at a fractional value: point sizes convert through the widget's logical DPI, so one point of the
// layout stays one logical pixel.
QFont fractionalFont(QFont font, double size, int logicalDpi)
{
    // At 96 DPI a size of 9.5 becomes 7.125 points, which is 9.5 pixels again. Pixel sizes in
    // QFont are whole numbers, hence the detour through points.
    font.setPointSizeF(size * 72.0 / double(logicalDpi > 0 ? logicalDpi : 96));
    return font;
}

QColor hintWhite(double opacity)
{
    return QColor(255, 255, 255, int(std::lround(opacity * 255)));
}

} // namespace

QList<QList<HintRow::Segment>> HintRow::lines(const QList<Segment> &segments)
{
    QList<QList<Segment>> out;
    QList<Segment> current;
    for (const Segment &segment : segments) {
        // Leading, trailing and doubled separators add no line: sep, key, sep, sep, word gives one
        // line with the key and one with the word.
        if (segment.kind == Segment::Kind::sep) {
            if (!current.isEmpty())
                out.append(current);
            current.clear();
        } else {
            current.append(segment);
        }
    }
    if (!current.isEmpty())
        out.append(current);
    return out;
}

HintRow::HintRow(QWidget *parent)
    : QWidget(parent)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void HintRow::setSegments(const QList<Segment> &segments)
{
    if (m_segments == segments)
        return;
    m_segments = segments;
    updateGeometry();
    update();
}

QFont HintRow::keyFont() const
{
    // Gesture labels are Chinese: the fixed-pitch family first, the CJK family for what it lacks.
    QFont font = monospacedFont(kKeyFontSize, QFont::DemiBold);
    font.setFamilies({font.family(), QStringLiteral("Noto Sans CJK SC")});
    return fractionalFont(font, kKeyFontSize, logicalDpiY());
}

QFont HintRow::textFont() const
{
    // The leading colons reach the free function, which this member of the same name hides.
    return fractionalFont(::textFont(kTextFontSize), kTextFontSize, logicalDpiY());
}

QSizeF HintRow::idealSize(const Segment &segment) const
{
    switch (segment.kind) {
    case Segment::Kind::key: {
        const QFontMetricsF metrics(keyFont());
        // The padding counts on both sides, so a label 20 wide gets a cap 30 wide.
        return {metrics.horizontalAdvance(segment.text) + 2 * kKeyPaddingX, metrics.height() + 2 * kKeyPaddingY};
    }
    case Segment::Kind::text: {
        const QFontMetricsF metrics(textFont());
        return {metrics.horizontalAdvance(segment.text), metrics.height()};
    }
    case Segment::Kind::sep: {
        const QFontMetricsF metrics(textFont());
        // A separator's own text is empty, so the drawn dot is measured instead.
        return {metrics.horizontalAdvance(kSeparatorText), metrics.height()};
    }
    }
    return {};
}

double HintRow::oneLineWidth() const
{
    double width = 0;
    for (const Segment &segment : m_segments)
        width += idealSize(segment).width();
    // There is one gap fewer than segments: widths 30, 8 and 40 give 78 + 10 = 88. The guard keeps
    // an empty row at 0 instead of -5.
    if (m_segments.size() > 1)
        width += kSpacing * double(m_segments.size() - 1);
    return width;
}

bool HintRow::fitsOnOneLine(double width) const
{
    // Rounded up as in sizeHint(), so a row given its preferred width stays on one line. An ideal
    // width of 87.2 fits in 88 but not in 87.
    return std::ceil(oneLineWidth()) <= width;
}

QList<HintRow::Placed> HintRow::placement(double width) const
{
    QList<Placed> placed;
    // Works in two passes, because a segment can be centred vertically only once the tallest one
    // of its line is known. Returns that line's height.
    const auto placeLine = [&](const QList<Segment> &line, double top, double available) {
        QList<QSizeF> sizes;
        double lineHeight = 0;
        double x = 0;
        for (const Segment &segment : line) {
            QSizeF size = idealSize(segment);
            // A long sentence on its own wrapped line wraps itself rather than running out of the row.
            if (segment.kind == Segment::Kind::text && x + size.width() > available && available - x > 0) {
                // Measures the text in the width left on the line, with a height large enough not
                // to limit it. With 100 available and 35 used, a text 90 wide wraps within 65.
                // When no width is left, the segment keeps its ideal size.
                const QRectF bounds =
                    QFontMetricsF(textFont())
                        .boundingRect(QRectF(0, 0, available - x, 1e6), Qt::TextWordWrap, segment.text);
                size = QSizeF(available - x, bounds.height());
            }
            sizes.append(size);
            lineHeight = std::max(lineHeight, size.height());
            x += size.width() + kSpacing;
        }
        x = 0;
        for (qsizetype i = 0; i < line.size(); ++i) {
            const QSizeF &size = sizes.at(i);
            placed.append({line.at(i), QRectF(QPointF(x, top + (lineHeight - size.height()) / 2), size)});
            x += size.width() + kSpacing;
        }
        return lineHeight;
    };
    if (fitsOnOneLine(width)) {
        placeLine(m_segments, 0, width);
        return placed;
    }
    // After the loop this lies one line gap below the last line; heightForWidth() reads the
    // rectangles instead, so that gap is not counted.
    double top = 0;
    for (const QList<Segment> &line : lines(m_segments))
        top += placeLine(line, top, width) + kLineSpacing;
    return placed;
}

QSize HintRow::sizeHint() const
{
    const double width = oneLineWidth();
    return QSize(int(std::ceil(width)), heightForWidth(int(std::ceil(width))));
}

QSize HintRow::minimumSizeHint() const
{
    // Key caps cannot wrap but words can, so the widest cap sets the minimum width. The height
    // returned with it is that of the row wrapped at this narrow width.
    double width = 0;
    for (const Segment &segment : m_segments) {
        if (segment.kind == Segment::Kind::key)
            width = std::max(width, idealSize(segment).width());
    }
    return QSize(int(std::ceil(width)), heightForWidth(int(std::ceil(width))));
}

int HintRow::heightForWidth(int width) const
{
    // An empty row has no rectangles and so gets height 0.
    double bottom = 0;
    for (const Placed &p : placement(width))
        bottom = std::max(bottom, p.rect.bottom());
    return int(std::ceil(bottom));
}

void HintRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    for (const Placed &p : placement(width())) {
        switch (p.segment.kind) {
        case Segment::Kind::key: {
            QPainterPath cap;
            cap.addRoundedRect(p.rect, kKeyCorner, kKeyCorner);
            painter.fillPath(cap, hintWhite(0.12));
            painter.setFont(keyFont());
            painter.setPen(hintWhite(0.85));
            painter.drawText(p.rect, Qt::AlignCenter, p.segment.text);
            break;
        }
        case Segment::Kind::text:
            painter.setFont(textFont());
            painter.setPen(hintWhite(0.5));
            // The word-wrap flag must match the one placement() measured with, or a wrapped
            // sentence would not fit its rectangle.
            painter.drawText(p.rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, p.segment.text);
            break;
        case Segment::Kind::sep:
            painter.setFont(textFont());
            painter.setPen(hintWhite(0.25));
            painter.drawText(p.rect, Qt::AlignCenter, kSeparatorText);
            break;
        }
    }
}

#include "moc_HintRow.cpp"
