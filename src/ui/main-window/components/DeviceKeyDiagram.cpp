/*
 * Paints the device's outline, its keys and an optional highlight as one vector drawing. All
 * positions are in fixed diagram units; paintEvent scales the painter once, and symbols and key
 * marks are rendered as images at the matching pixel density, so they suit any scale. The order of
 * painting is the stacking order: texture, outline, keys, then ring and pointer. A new highlight
 * only repaints, while a new scale also changes the size hint.
 */
#include "ui/main-window/components/DeviceKeyDiagram.h"

#include "ui/IconRegistry.h"
#include "ui/Palette.h"
#include "ui/TextStyles.h"
#include "ui/main-window/components/DeviceKeyMark.h"

#include <QPainter>
#include <QPainterPath>

#include <utility>

#include <cmath>

namespace {

// Spans x 26 to 94 and y 10 to 232, so its middle is x 60, the column on which the three keys, the
// brand text and the bottom slot are centred. Moving the body means moving them too.
constexpr QRectF kBody(26, 10, 68, 222);
constexpr qreal kBodyRadius = 22;
constexpr qreal kKeyDiameter = 34;
constexpr qreal kDiagramMarkSize = 23;
constexpr QPointF kVoiceKey(60, 90);
constexpr QPointF kCommandKey(60, 138);
constexpr QPointF kPowerKey(60, 184);
constexpr QSizeF kPowerSize(24, 15);

QRectF centred(QPointF centre, QSizeF size)
{
    return QRectF(centre.x() - size.width() / 2, centre.y() - size.height() / 2, size.width(), size.height());
}

// The dotted stroke of the outline and the power key, made once. Dash lengths count in pen widths: 0.5 on and 5 off
// at width 2; the round caps turn each dash into a dot.
const QPen &dottedPen()
{
    // The black is only a placeholder: paintEvent copies the pen and sets the palette's colour on
    // the copy, since the shared one is const.
    static const QPen pen = [] {
        QPen p(Qt::black, 2, Qt::CustomDashLine, Qt::RoundCap, Qt::MiterJoin);
        p.setMiterLimit(10);
        p.setDashPattern({0.25, 2.5});
        p.setDashOffset(0);
        return p;
    }();
    return pen;
}

QPen ringPen(const QColor &color)
{
    QPen pen(color, 2, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    return pen;
}

void drawSymbol(QPainter &painter, const QString &symbol, QPointF centre, qreal size, const QColor &color, qreal ratio)
{
    // Rendered in device pixels, then drawn into a square in diagram units. Size 13 at a ratio of
    // 1.5 gives 19.5, rounded up to a 20-pixel image, so it is scaled down slightly, not up.
    const QPixmap pixmap = IconRegistry::drawSymbol(symbol, color, int(std::ceil(size * ratio)));
    painter.drawPixmap(centred(centre, QSizeF(size, size)), pixmap, QRectF(pixmap.rect()));
}

} // namespace

qreal DeviceKeyDiagram::keyCentreY(Highlight highlight)
{
    switch (highlight) {
    case Highlight::voice:
        return kVoiceKey.y();
    case Highlight::command:
        return kCommandKey.y();
    case Highlight::power:
        return kPowerKey.y();
    }
    // Only for a value outside the enumerators; the voice key's height serves as the fallback.
    return kVoiceKey.y();
}

DeviceKeyDiagram::DeviceKeyDiagram(std::optional<Highlight> highlight, QWidget *parent)
    : QWidget(parent)
    , m_highlight(highlight)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
}

void DeviceKeyDiagram::setHighlight(std::optional<Highlight> highlight)
{
    if (m_highlight == highlight)
        return;
    m_highlight = highlight;
    update();
}

void DeviceKeyDiagram::setScale(qreal scale)
{
    // A zero or negative scale is ignored and the last valid one stays, so the painter never gets
    // a degenerate transform from here.
    if (scale <= 0 || qFuzzyCompare(scale, m_scale))
        return;
    m_scale = scale;
    // The size policy is fixed, so the layout has to read sizeHint again for the widget to grow or
    // shrink with the drawing.
    updateGeometry();
    update();
}

QSize DeviceKeyDiagram::sizeHint() const
{
    return QSize(qRound(kSize.width() * m_scale), qRound(kSize.height() * m_scale));
}

void DeviceKeyDiagram::paintEvent(QPaintEvent *)
{
    // Asked at the first paint, which loads the key marks' image plugin anyway.
    if (!std::exchange(m_painted, true)) {
        if (const auto missing = DeviceKeyMark::missingLibrary())
            setToolTip(QStringLiteral("按键图标无法显示：") + *missing);
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(m_scale, m_scale);
    // Device pixels per diagram unit: a screen ratio of 2 at scale 1.5 gives 3. Images made
    // outside the painter need it, as the painter's scale does not reach them.
    const qreal ratio = devicePixelRatioF() * m_scale;
    const QColor primary = primaryColor(this);

    QPainterPath body;
    body.addRoundedRect(kBody, kBodyRadius, kBodyRadius);

    // 1. Texture: a grid of tiny dots, clipped to the body.
    painter.save();
    // The clip is undone by the restore below; left in place, it would cut off the outer half of
    // the outline and the pointer beside the body.
    painter.setClipPath(body);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(primary, 0.14));
    // From x 26 in steps of 7 the last column is at 89, and from y 10 the last row is at 227: 10
    // columns by 32 rows, with the rounded corners clipped away.
    for (qreal y = kBody.top(); y <= kBody.bottom(); y += 7) {
        for (qreal x = kBody.left(); x <= kBody.right(); x += 7)
            painter.drawEllipse(QRectF(x, y, 1.5, 1.5));
    }
    painter.restore();

    // 2. Dotted outline.
    QPen dotted = dottedPen();
    dotted.setColor(withOpacity(primary, 0.42));
    painter.setPen(dotted);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(body);

    // 3. Status dots.
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 4; ++i) {
        painter.setBrush(withOpacity(primary, i == 0 ? 0.45 : 0.22));
        // Centres at x 45, 55, 65 and 75, symmetric about the body's middle; the first dot is the
        // stronger one.
        painter.drawEllipse(centred(QPointF(45 + 10 * i, 50), QSizeF(4, 4)));
    }

    // 4, 5. The two programmable keys: lime faces with dark glyphs.
    for (const auto &[centre, key] : {std::pair{kVoiceKey, DeviceKey::key1}, std::pair{kCommandKey, DeviceKey::key2}}) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(keyFaceColor());
        painter.drawEllipse(centred(centre, QSizeF(kKeyDiameter, kKeyDiameter)));
        const QRectF markFrame = centred(centre, QSizeF(kDiagramMarkSize, kDiagramMarkSize));
        // The ratio passed is kept at 1 or more, so a diagram shrunk below its natural size still
        // starts from a full-size mark.
        const QImage mark = DeviceKeyMark::render(key, QSize(int(kDiagramMarkSize), int(kDiagramMarkSize)),
                                                  keyIconColor(), std::max(1.0, ratio));
        painter.drawImage(markFrame, mark);
    }

    // 6. Power key.
    const QRectF power = centred(kPowerKey, kPowerSize);
    painter.setBrush(controlBackground(this));
    painter.setPen(dotted);
    painter.drawRoundedRect(power, 5, 5);
    drawSymbol(painter, QStringLiteral("power"), kPowerKey, 9, primary, ratio);

    // Rings: only the highlighted key's is drawn; the others would be zero-width, which a pen cannot express (width 0
    // is a one-pixel cosmetic pen), so they are left out and the layout stays put either way.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(ringPen(primary));
    if (m_highlight == Highlight::voice || m_highlight == Highlight::command) {
        const QPointF centre = m_highlight == Highlight::voice ? kVoiceKey : kCommandKey;
        // A diameter of 34 + 8 = 42 with a pen 2 wide covers radii 20 to 22, which leaves a gap of
        // 3 around the key's face of radius 17.
        painter.drawEllipse(centred(centre, QSizeF(kKeyDiameter + 8, kKeyDiameter + 8)));
    } else if (m_highlight == Highlight::power) {
        // Grows the 24 by 15 key by 5 on each side, to a ring of 34 by 25 with a larger corner
        // radius.
        painter.drawRoundedRect(power.adjusted(-5, -5, 5, 5), 8, 8);
    }

    // 7. Pointer.
    if (m_highlight)
        drawSymbol(painter, QStringLiteral("arrow.left"), QPointF(107, keyCentreY(*m_highlight)), 13, primary, ratio);

    // 8. Brand text.
    painter.setPen(secondaryColor(this));
    painter.setFont(monospacedFont(8, QFont::Medium));
    painter.drawText(centred(QPointF(60, 208), QSizeF(68, 12)), Qt::AlignCenter, QStringLiteral("Quillon"));

    // 9. Bottom slot.
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(primary, 0.25));
    painter.drawRoundedRect(centred(QPointF(60, 226), QSizeF(20, 4)), 2, 2);
}

#include "moc_DeviceKeyDiagram.cpp"
