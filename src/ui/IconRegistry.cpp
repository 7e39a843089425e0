/*
 * Paints the application's symbols from code instead of picture files. drawSymbol prepares a
 * transparent square and a round pen, finds the function for a name through paintFor, and lets it
 * draw in fractions of the side s, so one drawing serves many sizes. pixmap keeps finished
 * drawings by symbol, colour and size, and icon gathers several sizes into one QIcon and keeps
 * that as well. Both caches are function statics that only grow and have no lock, so calls belong
 * on the GUI thread. A new symbol needs a Paint function and a row in kDrawings.
 */
#include "ui/IconRegistry.h"

#include "ui/TextStyles.h"

#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace IconRegistry {

namespace {

// Each symbol is one function below that paints it in an s × s square, found by name in the table at the end.
// drawSymbol hands every one a painter with a round pen of the colour and no brush; a drawing that changes either
// changes it for itself only.
using Paint = void (*)(QPainter &p, const QColor &color, qreal s);

// The outline of lines drawn with a round pen of the symbol's weight, to cut out of a filled shape.
QPainterPath cutStroke(const QPainterPath &lines, qreal s)
{
    // A ninth of the side but at least one pixel: 2 at s = 18, and 1 at s = 6. The result is an
    // outline with an area, which QPainterPath::subtracted needs; a bare line has none to take
    // away.
    QPainterPathStroker stroker;
    stroker.setWidth(qMax<qreal>(1.0, s / 9.0));
    stroker.setCapStyle(Qt::RoundCap);
    return stroker.createStroke(lines);
}

// An x from (inset, inset) to the opposite corner of the s × s square, and back across.
QPainterPath crossLines(qreal s, qreal inset)
{
    QPainterPath lines;
    lines.moveTo(s * inset, s * inset);
    lines.lineTo(s * (1 - inset), s * (1 - inset));
    lines.moveTo(s * (1 - inset), s * inset);
    lines.lineTo(s * inset, s * (1 - inset));
    return lines;
}

// The account's figure, a head over shoulders, scaled by k about the centre of the s × s square.
QPainterPath personFigure(qreal s, qreal k)
{
    const QPointF c(s / 2, s / 2);
    // Maps a point of the full square to its place after scaling about the centre. At s = 100 and
    // k = 0.62 the head's centre (0.5, 0.3) lands on (50, 37.6) and its radius goes from 20 to
    // 12.4.
    auto at = [&](qreal x, qreal y) { return c + QPointF((x - 0.5) * s * k, (y - 0.5) * s * k); };
    QPainterPath figure;
    figure.addEllipse(at(0.5, 0.3), s * 0.2 * k, s * 0.2 * k);
    // The curve's top is at 0.65, a quarter of 0.95 plus three quarters of 0.55, and the head ends
    // at 0.5. The parts do not overlap, so the path's default odd-even fill leaves no hole.
    QPainterPath shoulders;
    shoulders.moveTo(at(0.12, 0.95));
    shoulders.cubicTo(at(0.12, 0.55), at(0.88, 0.55), at(0.88, 0.95));
    shoulders.closeSubpath();
    figure.addPath(shoulders);
    return figure;
}

// A four-pointed star of radius r round c, its sides curving in to the centre.
QPainterPath fourPointedStar(QPointF c, qreal r)
{
    // Each side bends inwards because c is its control point. Its middle lies a quarter of r from
    // c along both axes: with r = 40, at (10, -10) between the top and right points.
    QPainterPath star;
    star.moveTo(c.x(), c.y() - r);
    star.quadTo(c, QPointF(c.x() + r, c.y()));
    star.quadTo(c, QPointF(c.x(), c.y() + r));
    star.quadTo(c, QPointF(c.x() - r, c.y()));
    star.quadTo(c, QPointF(c.x(), c.y() - r));
    return star;
}

// --- Warnings and marks ---

void exclamationmarkTriangle(QPainter &p, const QColor &, qreal s)
{
    // With no brush set the triangle stays hollow. The point below the stroke shows as a round dot
    // of the pen's width because drawSymbol's pen has round caps.
    QPainterPath triangle;
    triangle.moveTo(s / 2, s * 0.1);
    triangle.lineTo(s * 0.92, s * 0.88);
    triangle.lineTo(s * 0.08, s * 0.88);
    triangle.closeSubpath();
    p.drawPath(triangle);
    p.drawLine(QPointF(s / 2, s * 0.38), QPointF(s / 2, s * 0.62));
    p.drawPoint(QPointF(s / 2, s * 0.76));
}

void exclamationmarkTriangleFill(QPainter &p, const QColor &color, qreal s)
{
    QPainterPath triangle;
    triangle.moveTo(s / 2, s * 0.08);
    triangle.lineTo(s * 0.94, s * 0.9);
    triangle.lineTo(s * 0.06, s * 0.9);
    triangle.closeSubpath();
    p.fillPath(triangle, color);
    // drawSymbol's pen has the triangle's own colour and would not show on it. This one is black
    // and a little heavier, s / 10 against s / 12.
    p.setPen(QPen(Qt::black, qMax<qreal>(1.0, s / 10.0), Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(s / 2, s * 0.38), QPointF(s / 2, s * 0.6));
    p.drawPoint(QPointF(s / 2, s * 0.76));
}

// The assistant panel's error mark, bare or in a ring.
void exclamationmarkIn(QPainter &p, const QColor &color, qreal s, bool ring)
{
    // The ring comes before setBrush; filled, it would hide the mark, which has the same colour.
    if (ring)
        p.drawEllipse(QRectF(s * 0.08, s * 0.08, s * 0.84, s * 0.84));
    p.setBrush(color);
    p.drawLine(QPointF(s / 2, s * (ring ? 0.28 : 0.12)), QPointF(s / 2, s * (ring ? 0.56 : 0.66)));
    // Without a pen the dot keeps its radius of 0.07 s; the pen would add half its width, about
    // 0.04 s.
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(s / 2, s * (ring ? 0.71 : 0.85)), s * 0.07, s * 0.07);
}

void exclamationmark(QPainter &p, const QColor &color, qreal s)
{
    exclamationmarkIn(p, color, s, false);
}

void exclamationmarkCircle(QPainter &p, const QColor &color, qreal s)
{
    exclamationmarkIn(p, color, s, true);
}

void xmark(QPainter &p, const QColor &, qreal s)
{
    p.drawLine(QPointF(s * 0.22, s * 0.22), QPointF(s * 0.78, s * 0.78));
    p.drawLine(QPointF(s * 0.78, s * 0.22), QPointF(s * 0.22, s * 0.78));
}

// A filled disc with the cross cut out of it.
void xmarkCircleFill(QPainter &p, const QColor &color, qreal s)
{
    QPainterPath disc;
    disc.addEllipse(QRectF(s * 0.04, s * 0.04, s * 0.92, s * 0.92));
    // The cross is taken out of the path before filling, so those pixels stay transparent and the
    // background shows through, whatever its colour.
    p.fillPath(disc.subtracted(cutStroke(crossLines(s, 0.33), s)), color);
}

void xmarkOctagonFill(QPainter &p, const QColor &color, qreal s)
{
    QPolygonF octagon;
    for (int i = 0; i < 8; ++i) {
        // Starting at 22.5 degrees puts flat sides at the top, bottom, left and right. At s = 100
        // the first corner is (92.5, 67.6) and the next (67.6, 92.5).
        const qreal angle = M_PI / 8 + i * M_PI / 4;
        octagon << QPointF(s / 2 + std::cos(angle) * s * 0.46, s / 2 + std::sin(angle) * s * 0.46);
    }
    QPainterPath shape;
    shape.addPolygon(octagon);
    shape.closeSubpath();
    p.fillPath(shape.subtracted(cutStroke(crossLines(s, 0.34), s)), color);
}

// The tick of checkmark, in the mark's colour.
void tick(QPainter &p, const QColor &mark, qreal s)
{
    // Sets pen and brush itself, so it draws the same whatever the caller left in the painter;
    // checkmarkCircleFill comes here with a brush set and another colour for the mark. The stroke
    // is heavier than drawSymbol's: 4 against 3 at s = 36.
    p.setPen(QPen(mark, qMax<qreal>(1.0, s / 9.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF({QPointF(s * 0.26, s * 0.52), QPointF(s * 0.43, s * 0.69), QPointF(s * 0.74, s * 0.33)}));
}

void checkmark(QPainter &p, const QColor &color, qreal s)
{
    tick(p, color, s);
}

// A filled disc with a dark tick on it.
void checkmarkCircleFill(QPainter &p, const QColor &color, qreal s)
{
    // The disc is stroked as well as filled, so half the pen's width is added all round and the
    // margin of 0.06 s shrinks to about 0.02 s.
    p.setBrush(color);
    p.drawEllipse(QRectF(s * 0.06, s * 0.06, s * 0.88, s * 0.88));
    QColor mark = Qt::black;
    mark.setAlphaF(0.8);
    tick(p, mark, s);
}

void checkmarkCircle(QPainter &p, const QColor &, qreal s)
{
    p.drawEllipse(QRectF(s * 0.08, s * 0.08, s * 0.84, s * 0.84));
    p.drawPolyline(QPolygonF({QPointF(s * 0.3, s * 0.52), QPointF(s * 0.44, s * 0.66), QPointF(s * 0.7, s * 0.36)}));
}

// The signed-in note of the advanced and about tabs: a toothed seal with the tick cut out.
void checkmarkSealFill(QPainter &p, const QColor &color, qreal s)
{
    QPolygonF seal;
    for (int i = 0; i < 24; ++i) {
        const qreal angle = M_PI * 2 * i / 24;
        // Even points lie at 0.46 s and odd ones at 0.4 s, so 24 points 15 degrees apart make
        // twelve teeth. At s = 100 the first is (96, 50) and the second (88.6, 60.4).
        const qreal r = (i % 2 ? 0.4 : 0.46) * s;
        seal << QPointF(s / 2 + std::cos(angle) * r, s / 2 + std::sin(angle) * r);
    }
    QPainterPath shape;
    shape.addPolygon(seal);
    shape.closeSubpath();
    QPainterPath tick;
    tick.moveTo(s * 0.32, s * 0.52);
    tick.lineTo(s * 0.45, s * 0.65);
    tick.lineTo(s * 0.7, s * 0.37);
    p.fillPath(shape.subtracted(cutStroke(tick, s)), color);
}

// The onboarding's connection mark.
void checkmarkShield(QPainter &p, const QColor &, qreal s)
{
    // The left side is the right one mirrored about x = 0.5 in reverse order, 0.86 becoming 0.14
    // and 0.72 becoming 0.28; change both together.
    QPainterPath shield;
    shield.moveTo(s * 0.5, s * 0.08);
    shield.lineTo(s * 0.86, s * 0.22);
    shield.cubicTo(s * 0.86, s * 0.6, s * 0.72, s * 0.8, s * 0.5, s * 0.94);
    shield.cubicTo(s * 0.28, s * 0.8, s * 0.14, s * 0.6, s * 0.14, s * 0.22);
    shield.closeSubpath();
    p.drawPath(shield);
    p.drawPolyline(QPolygonF{QPointF(s * 0.34, s * 0.5), QPointF(s * 0.46, s * 0.62), QPointF(s * 0.67, s * 0.38)});
}

void infoCircle(QPainter &p, const QColor &, qreal s)
{
    p.drawEllipse(QRectF(s * 0.08, s * 0.08, s * 0.84, s * 0.84));
    p.drawLine(QPointF(s / 2, s * 0.44), QPointF(s / 2, s * 0.72));
    p.drawPoint(QPointF(s / 2, s * 0.3));
}

void questionmarkCircle(QPainter &p, const QColor &, qreal s)
{
    p.drawEllipse(QRectF(s * 0.08, s * 0.08, s * 0.84, s * 0.84));
    QPainterPath hook;
    hook.moveTo(s * 0.37, s * 0.4);
    hook.cubicTo(QPointF(s * 0.37, s * 0.22), QPointF(s * 0.63, s * 0.22), QPointF(s * 0.63, s * 0.38));
    hook.cubicTo(QPointF(s * 0.63, s * 0.5), QPointF(s / 2, s * 0.5), QPointF(s / 2, s * 0.6));
    p.drawPath(hook);
    p.drawPoint(QPointF(s / 2, s * 0.73));
}

// --- Dictation and recordings ---

void hourglass(QPainter &p, const QColor &, qreal s)
{
    // The corners are taken crosswise, top left, top right, bottom left, bottom right, and closed.
    // The slanted sides thus cross at the centre and form the neck.
    QPainterPath glass;
    glass.moveTo(s * 0.25, s * 0.1);
    glass.lineTo(s * 0.75, s * 0.1);
    glass.lineTo(s * 0.25, s * 0.9);
    glass.lineTo(s * 0.75, s * 0.9);
    glass.closeSubpath();
    p.drawPath(glass);
}

void waveform(QPainter &p, const QColor &, qreal s)
{
    // Fractions of s, centred on the middle line: the third bar, 0.8 high, runs from 0.1 to 0.9.
    // The loop's count has to match the number of heights.
    const qreal heights[] = {0.3, 0.6, 0.8, 0.5, 0.25};
    for (int i = 0; i < 5; ++i) {
        const qreal x = s * (0.2 + 0.15 * i);
        p.drawLine(QPointF(x, s * (0.5 - heights[i] / 2)), QPointF(x, s * (0.5 + heights[i] / 2)));
    }
}

void waveformCircle(QPainter &p, const QColor &color, qreal s)
{
    waveform(p, color, s);
    p.drawEllipse(QRectF(s * 0.04, s * 0.04, s * 0.92, s * 0.92));
}

void mic(QPainter &p, const QColor &, qreal s)
{
    p.drawRoundedRect(QRectF(s * 0.35, s * 0.08, s * 0.3, s * 0.5), s * 0.15, s * 0.15);
    // drawArc counts in sixteenths of a degree, anticlockwise from three o'clock. From 180,
    // another 180 draws the lower half of the box, through the bottom at 0.75 s, where the stand
    // begins.
    p.drawArc(QRectF(s * 0.22, s * 0.3, s * 0.56, s * 0.45), 180 * 16, 180 * 16);
    p.drawLine(QPointF(s / 2, s * 0.75), QPointF(s / 2, s * 0.92));
}

void micFill(QPainter &p, const QColor &color, qreal s)
{
    p.setBrush(color);
    p.drawRoundedRect(QRectF(s * 0.35, s * 0.08, s * 0.3, s * 0.5), s * 0.15, s * 0.15);
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(s * 0.22, s * 0.3, s * 0.56, s * 0.45), 180 * 16, 180 * 16);
    p.drawLine(QPointF(s / 2, s * 0.75), QPointF(s / 2, s * 0.92));
}

// The play triangle inside the ring of play.circle.
QPainterPath playTriangle(qreal s)
{
    QPainterPath triangle;
    // The box lies right of the middle, 0.4 to 0.72, but the centre of gravity is at (0.4 + 0.72 +
    // 0.4) / 3, about 0.507, so the triangle looks centred in the ring.
    triangle.moveTo(s * 0.4, s * 0.3);
    triangle.lineTo(s * 0.72, s / 2);
    triangle.lineTo(s * 0.4, s * 0.7);
    triangle.closeSubpath();
    return triangle;
}

// The ring of the play, record and stop symbols.
QRectF wideRing(qreal s)
{
    // The margin of 0.06 s takes in the half pen, about 0.04 s, that a stroked ring adds outside
    // this box. Discs filled from it have no pen and come out smaller: at s = 24, 21.12 across
    // against 23.12.
    return QRectF(s * 0.06, s * 0.06, s * 0.88, s * 0.88);
}

void playCircle(QPainter &p, const QColor &color, qreal s)
{
    p.drawEllipse(wideRing(s));
    p.fillPath(playTriangle(s), color);
}

// The triangle cut out of a disc.
void playCircleFill(QPainter &p, const QColor &color, qreal s)
{
    QPainterPath disc;
    disc.addEllipse(wideRing(s));
    p.fillPath(disc.subtracted(playTriangle(s)), color);
}

void stopCircle(QPainter &p, const QColor &color, qreal s)
{
    p.drawEllipse(wideRing(s));
    QPainterPath square;
    square.addRect(QRectF(s * 0.36, s * 0.36, s * 0.28, s * 0.28));
    p.fillPath(square, color);
}

void stopCircleFill(QPainter &p, const QColor &color, qreal s)
{
    QPainterPath disc;
    disc.addEllipse(wideRing(s));
    QPainterPath square;
    square.addRect(QRectF(s * 0.34, s * 0.34, s * 0.32, s * 0.32));
    p.fillPath(disc.subtracted(square), color);
}

// The speaker-mode phases.
void recordCircle(QPainter &p, const QColor &color, qreal s)
{
    p.drawEllipse(wideRing(s));
    QPainterPath dot;
    dot.addEllipse(QPointF(s / 2, s / 2), s * 0.2, s * 0.2);
    p.fillPath(dot, color);
}

void recordCircleFill(QPainter &p, const QColor &color, qreal s)
{
    QPainterPath disc;
    disc.addEllipse(wideRing(s));
    QPainterPath dot;
    dot.addEllipse(QPointF(s / 2, s / 2), s * 0.2, s * 0.2);
    QPainterPath gap;
    gap.addEllipse(QPointF(s / 2, s / 2), s * 0.29, s * 0.29);
    // The gap is taken out first and the dot put in afterwards; united first, the dot would vanish
    // with the gap. At s = 100 this leaves a dot of radius 20, a clear band of 9 and an outer band
    // of 15.
    p.fillPath(disc.subtracted(gap).united(dot), color);
}

// The reveal button of a recording.
void folder(QPainter &p, const QColor &, qreal s)
{
    QPainterPath folder;
    folder.moveTo(s * 0.08, s * 0.24);
    folder.lineTo(s * 0.38, s * 0.24);
    folder.lineTo(s * 0.46, s * 0.34);
    folder.lineTo(s * 0.92, s * 0.34);
    folder.lineTo(s * 0.92, s * 0.8);
    folder.lineTo(s * 0.08, s * 0.8);
    folder.closeSubpath();
    p.drawPath(folder);
}

void arrowDownCircle(QPainter &p, const QColor &, qreal s)
{
    p.drawEllipse(QRectF(s * 0.08, s * 0.08, s * 0.84, s * 0.84));
    p.drawLine(QPointF(s / 2, s * 0.28), QPointF(s / 2, s * 0.7));
    p.drawLine(QPointF(s * 0.32, s * 0.52), QPointF(s / 2, s * 0.7));
    p.drawLine(QPointF(s * 0.68, s * 0.52), QPointF(s / 2, s * 0.7));
}

void globe(QPainter &p, const QColor &, qreal s)
{
    const QRectF ball(s * 0.1, s * 0.1, s * 0.8, s * 0.8);
    p.drawEllipse(ball);
    p.drawEllipse(QRectF(s * 0.32, s * 0.1, s * 0.36, s * 0.8));
    p.drawLine(QPointF(s * 0.1, s / 2), QPointF(s * 0.9, s / 2));
}

void wandAndStars(QPainter &p, const QColor &color, qreal s)
{
    p.drawLine(QPointF(s * 0.12, s * 0.88), QPointF(s * 0.62, s * 0.38));
    p.setBrush(color);
    for (QPointF star : {QPointF(s * 0.75, s * 0.2), QPointF(s * 0.85, s * 0.55), QPointF(s * 0.4, s * 0.15)})
        p.drawEllipse(star, s * 0.06, s * 0.06);
}

// A large four-pointed star with a small one above it, filled.
void sparkles(QPainter &p, const QColor &color, qreal s)
{
    // Filled without a pen, so the points can go right to the edges: the large star spans 0 to
    // 0.84 across and 0.16 to 1 down.
    p.fillPath(fourPointedStar(QPointF(s * 0.42, s * 0.58), s * 0.42), color);
    p.fillPath(fourPointedStar(QPointF(s * 0.8, s * 0.2), s * 0.2), color);
}

// The unsaved-draft mark: a slanted pencil with its tip at the lower left.
void pencil(QPainter &p, const QColor &, qreal s)
{
    p.drawLine(QPointF(s * 0.26, s * 0.74), QPointF(s * 0.74, s * 0.26));
    p.drawLine(QPointF(s * 0.62, s * 0.18), QPointF(s * 0.82, s * 0.38));
    p.drawPolyline(QPolygonF({QPointF(s * 0.18, s * 0.66), QPointF(s * 0.14, s * 0.86), QPointF(s * 0.34, s * 0.82)}));
}

void pencilCircle(QPainter &p, const QColor &, qreal s)
{
    p.drawEllipse(QRectF(s * 0.08, s * 0.08, s * 0.84, s * 0.84));
    p.drawLine(QPointF(s * 0.34, s * 0.66), QPointF(s * 0.66, s * 0.34));
    p.drawLine(QPointF(s * 0.3, s * 0.7), QPointF(s * 0.36, s * 0.7));
}

// The standby mark: an open ring with a stroke through its gap.
void power(QPainter &p, const QColor &, qreal s)
{
    // From 120 degrees the arc turns 300 anticlockwise and ends at 60, so its gap is centred on
    // the top, where the stroke comes down.
    p.drawArc(QRectF(s * 0.16, s * 0.2, s * 0.68, s * 0.68), 120 * 16, 300 * 16);
    p.drawLine(QPointF(s / 2, s * 0.1), QPointF(s / 2, s * 0.5));
}

// --- Keys ---

// A key lying down: the bow on the left, the shaft with two bits to the right.
void keyShape(QPainter &p, const QColor &color, qreal s, bool filledBow)
{
    // The bow's right edge, 0.08 + 0.4 = 0.48, is where the shaft starts; moving or resizing the
    // bow means moving that point too.
    const QRectF bow(s * 0.08, s * 0.3, s * 0.4, s * 0.4);
    if (filledBow) {
        p.setBrush(color);
        p.drawEllipse(bow);
        p.setBrush(Qt::NoBrush);
    } else {
        p.drawEllipse(bow);
    }
    p.drawLine(QPointF(s * 0.48, s / 2), QPointF(s * 0.92, s / 2));
    p.drawLine(QPointF(s * 0.78, s / 2), QPointF(s * 0.78, s * 0.68));
    p.drawLine(QPointF(s * 0.9, s / 2), QPointF(s * 0.9, s * 0.64));
}

void key(QPainter &p, const QColor &color, qreal s)
{
    keyShape(p, color, s, false);
}

void keyFill(QPainter &p, const QColor &color, qreal s)
{
    keyShape(p, color, s, true);
}

void keySlash(QPainter &p, const QColor &color, qreal s)
{
    keyShape(p, color, s, false);
    p.drawLine(QPointF(s * 0.12, s * 0.12), QPointF(s * 0.88, s * 0.88));
}

// --- Arrows, chevrons and the shortcuts tab's keys ---

void chevronDown(QPainter &p, const QColor &, qreal s)
{
    p.drawPolyline(QPolygonF({QPointF(s * 0.2, s * 0.36), QPointF(s / 2, s * 0.66), QPointF(s * 0.8, s * 0.36)}));
}

void chevronRight(QPainter &p, const QColor &, qreal s)
{
    p.drawPolyline(QPolygonF({QPointF(s * 0.36, s * 0.2), QPointF(s * 0.66, s / 2), QPointF(s * 0.36, s * 0.8)}));
}

// One of the double chevrons' two, its back at x.
void narrowChevron(QPainter &p, qreal s, qreal x, bool right)
{
    // The tip is 0.18 s from the back. chevronRight2 has its backs at 0.3 and 0.52 and so its tips
    // at 0.48 and 0.7; chevronLeft2 is its mirror image, with tips at 0.3 and 0.52.
    const qreal dx = right ? s * 0.18 : -s * 0.18;
    p.drawPolyline(QPolygonF{QPointF(x, s * 0.26), QPointF(x + dx, s * 0.5), QPointF(x, s * 0.74)});
}

void chevronRight2(QPainter &p, const QColor &, qreal s)
{
    narrowChevron(p, s, s * 0.3, true);
    narrowChevron(p, s, s * 0.52, true);
}

void chevronLeft2(QPainter &p, const QColor &, qreal s)
{
    narrowChevron(p, s, s * 0.48, false);
    narrowChevron(p, s, s * 0.7, false);
}

void arrowLeft(QPainter &p, const QColor &, qreal s)
{
    p.drawLine(QPointF(s * 0.85, s / 2), QPointF(s * 0.15, s / 2));
    p.drawPolyline(QPolygonF({QPointF(s * 0.45, s * 0.2), QPointF(s * 0.15, s / 2), QPointF(s * 0.45, s * 0.8)}));
}

// An arrow to the right, long and bare or short to be cut out of a disc.
QPainterPath rightArrow(qreal s, bool disc)
{
    QPainterPath arrow;
    // l and r are the shaft's ends, and h is both the length of the head and half its height,
    // which slopes the barbs at 45 degrees. For the disc the shaft runs from 0.3 to 0.7 and the
    // barbs start at 0.54.
    const qreal l = disc ? 0.3 : 0.14;
    const qreal r = disc ? 0.7 : 0.86;
    const qreal h = disc ? 0.16 : 0.24;
    arrow.moveTo(s * l, s / 2);
    arrow.lineTo(s * r, s / 2);
    arrow.moveTo(s * (r - h), s * (0.5 - h));
    arrow.lineTo(s * r, s / 2);
    arrow.lineTo(s * (r - h), s * (0.5 + h));
    return arrow;
}

void arrowRight(QPainter &p, const QColor &, qreal s)
{
    p.drawPath(rightArrow(s, false));
}

void arrowRightCircleFill(QPainter &p, const QColor &color, qreal s)
{
    QPainterPath circle;
    circle.addEllipse(QRectF(s * 0.06, s * 0.06, s * 0.88, s * 0.88));
    p.fillPath(circle.subtracted(cutStroke(rightArrow(s, true), s)), color);
}

void arrowLeftArrowRight(QPainter &p, const QColor &, qreal s)
{
    p.drawLine(QPointF(s * 0.15, s * 0.34), QPointF(s * 0.85, s * 0.34));
    p.drawPolyline(QPolygonF{QPointF(s * 0.68, s * 0.18), QPointF(s * 0.85, s * 0.34), QPointF(s * 0.68, s * 0.5)});
    p.drawLine(QPointF(s * 0.15, s * 0.66), QPointF(s * 0.85, s * 0.66));
    p.drawPolyline(QPolygonF{QPointF(s * 0.32, s * 0.5), QPointF(s * 0.15, s * 0.66), QPointF(s * 0.32, s * 0.82)});
}

void arrowUturnBackward(QPainter &p, const QColor &, qreal s)
{
    QPainterPath turn;
    turn.moveTo(s * 0.2, s * 0.38);
    turn.lineTo(s * 0.62, s * 0.38);
    // arcTo takes degrees, not drawArc's sixteenths, and a negative sweep turns clockwise: from
    // the top of the box over its right side to the bottom. The arc starts at (0.64, 0.38), and
    // arcTo itself joins the line before it to that point.
    turn.arcTo(QRectF(s * 0.44, s * 0.38, s * 0.4, s * 0.4), 90, -180);
    turn.lineTo(s * 0.4, s * 0.78);
    p.drawPath(turn);
    p.drawPolyline(QPolygonF{QPointF(s * 0.36, s * 0.2), QPointF(s * 0.2, s * 0.38), QPointF(s * 0.36, s * 0.56)});
}

// A stem that forks into two arrows.
void arrowTriangleBranch(QPainter &p, const QColor &, qreal s)
{
    p.drawLine(QPointF(s / 2, s * 0.9), QPointF(s / 2, s * 0.5));
    p.drawLine(QPointF(s / 2, s * 0.5), QPointF(s * 0.22, s * 0.18));
    p.drawLine(QPointF(s / 2, s * 0.5), QPointF(s * 0.78, s * 0.18));
    p.drawPolyline(QPolygonF({QPointF(s * 0.12, s * 0.32), QPointF(s * 0.2, s * 0.16), QPointF(s * 0.36, s * 0.14)}));
    p.drawPolyline(QPolygonF({QPointF(s * 0.88, s * 0.32), QPointF(s * 0.8, s * 0.16), QPointF(s * 0.64, s * 0.14)}));
}

// Leaving: a door frame open on the right with an arrow going out of it.
void rectanglePortraitAndArrowRight(QPainter &p, const QColor &, qreal s)
{
    QPainterPath door;
    // Left open on purpose of the shape: it starts at y = 0.25 and ends at 0.75 on the right, and
    // the arrow goes out between them. Closing it would draw a bar across the arrow.
    door.moveTo(s * 0.55, s * 0.25);
    door.lineTo(s * 0.55, s * 0.1);
    door.lineTo(s * 0.12, s * 0.1);
    door.lineTo(s * 0.12, s * 0.9);
    door.lineTo(s * 0.55, s * 0.9);
    door.lineTo(s * 0.55, s * 0.75);
    p.drawPath(door);
    p.drawLine(QPointF(s * 0.35, s / 2), QPointF(s * 0.92, s / 2));
    p.drawPolyline(QPolygonF({QPointF(s * 0.76, s * 0.34), QPointF(s * 0.92, s / 2), QPointF(s * 0.76, s * 0.66)}));
}

// ⌘: a square with a loop at each corner.
void command(QPainter &p, const QColor &, qreal s)
{
    const qreal a = s * 0.36;
    const qreal b = s * 0.64;
    const qreal r = s * 0.13;
    p.drawRect(QRectF(QPointF(a, a), QPointF(b, b)));
    // Each loop's centre is r outside its corner both ways: (0.23, 0.23) for the corner (0.36,
    // 0.36). The loop spans 0.1 to 0.36, and the pen's width closes the small space left at the
    // corner.
    for (QPointF c : {QPointF(a - r, a - r), QPointF(b + r, a - r), QPointF(a - r, b + r), QPointF(b + r, b + r)})
        p.drawEllipse(c, r, r);
}

void returnKey(QPainter &p, const QColor &, qreal s)
{
    p.drawPolyline(QPolygonF{QPointF(s * 0.82, s * 0.2), QPointF(s * 0.82, s * 0.62), QPointF(s * 0.2, s * 0.62)});
    p.drawPolyline(QPolygonF{QPointF(s * 0.38, s * 0.44), QPointF(s * 0.2, s * 0.62), QPointF(s * 0.38, s * 0.8)});
}

void minus(QPainter &p, const QColor &, qreal s)
{
    p.drawLine(QPointF(s * 0.2, s / 2), QPointF(s * 0.8, s / 2));
}

void plus(QPainter &p, const QColor &, qreal s)
{
    p.drawLine(QPointF(s / 2, s * 0.18), QPointF(s / 2, s * 0.82));
    p.drawLine(QPointF(s * 0.18, s / 2), QPointF(s * 0.82, s / 2));
}

void equal(QPainter &p, const QColor &, qreal s)
{
    p.drawLine(QPointF(s * 0.2, s * 0.38), QPointF(s * 0.8, s * 0.38));
    p.drawLine(QPointF(s * 0.2, s * 0.62), QPointF(s * 0.8, s * 0.62));
}

// The settings tab symbol that desktop themes often lack: a keyboard with two rows of keys and a space bar.
void keyboard(QPainter &p, const QColor &, qreal s)
{
    p.drawRoundedRect(QRectF(s * 0.06, s * 0.24, s * 0.88, s * 0.54), s * 0.08, s * 0.08);
    // Each key is one point, as wide as the pen. The columns fall at x = 0.24, 0.41, 0.58 and
    // 0.75, the rows at y = 0.4 and 0.52.
    for (int row = 0; row < 2; ++row) {
        for (int col = 0; col < 4; ++col)
            p.drawPoint(QPointF(s * (0.24 + 0.17 * col), s * (0.4 + 0.12 * row)));
    }
    p.drawLine(QPointF(s * 0.32, s * 0.65), QPointF(s * 0.68, s * 0.65));
}

// --- Lists, menus and the agent runs' status ---

void trash(QPainter &p, const QColor &, qreal s)
{
    p.drawLine(QPointF(s * 0.15, s * 0.24), QPointF(s * 0.85, s * 0.24));
    p.drawLine(QPointF(s * 0.4, s * 0.12), QPointF(s * 0.6, s * 0.12));
    QPainterPath can;
    can.moveTo(s * 0.24, s * 0.24);
    can.lineTo(s * 0.3, s * 0.9);
    can.lineTo(s * 0.7, s * 0.9);
    can.lineTo(s * 0.76, s * 0.24);
    p.drawPath(can);
}

void ellipsisCircle(QPainter &p, const QColor &color, qreal s)
{
    p.drawEllipse(QRectF(s * 0.08, s * 0.08, s * 0.84, s * 0.84));
    p.setBrush(color);
    for (qreal x : {0.32, 0.5, 0.68})
        p.drawEllipse(QPointF(s * x, s / 2), s * 0.045, s * 0.045);
}

// Three rails with a knob each, at different positions.
void sliderHorizontal3(QPainter &p, const QColor &color, qreal s)
{
    const qreal knobs[] = {0.35, 0.65, 0.45};
    for (int i = 0; i < 3; ++i) {
        const qreal y = s * (0.25 + 0.25 * i);
        p.drawLine(QPointF(s * 0.1, y), QPointF(s * 0.9, y));
        p.setBrush(color);
        p.drawEllipse(QPointF(s * knobs[i], y), s * 0.08, s * 0.08);
        p.setBrush(Qt::NoBrush);
    }
}

// The agent runs' status marks: a ring, a ring struck through, a disc with the stroke cut out.
QRectF statusRing(qreal s)
{
    return QRectF(s * 0.08, s * 0.08, s * 0.84, s * 0.84);
}

QPainterPath statusSlash(qreal s)
{
    // The ends are 0.22 s from the centre along both axes, 0.31 s in a straight line. That is
    // short of the ring's radius of 0.42 s, so the cut in the filled symbol stays inside the disc.
    QPainterPath slash;
    slash.moveTo(s * 0.28, s * 0.72);
    slash.lineTo(s * 0.72, s * 0.28);
    return slash;
}

void circle(QPainter &p, const QColor &, qreal s)
{
    p.drawEllipse(statusRing(s));
}

void slashCircle(QPainter &p, const QColor &, qreal s)
{
    p.drawEllipse(statusRing(s));
    p.drawPath(statusSlash(s));
}

void slashCircleFill(QPainter &p, const QColor &color, qreal s)
{
    QPainterPath disc;
    disc.addEllipse(statusRing(s));
    p.fillPath(disc.subtracted(cutStroke(statusSlash(s), s)), color);
}

void circleDotted(QPainter &p, const QColor &color, qreal s)
{
    // Without a pen the dots keep a radius of 0.05 s. Their centres are about 0.21 s apart, and a
    // pen would swell each to about 0.09 s, nearly touching the next.
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    for (int i = 0; i < 12; ++i) {
        const qreal angle = i * M_PI / 6;
        p.drawEllipse(QPointF(s / 2 + std::cos(angle) * s * 0.4, s / 2 + std::sin(angle) * s * 0.4), s * 0.05,
                      s * 0.05);
    }
}

// The assistant panel's step mark.
void circleFill(QPainter &p, const QColor &color, qreal s)
{
    p.setBrush(color);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(s * 0.2, s * 0.2, s * 0.6, s * 0.6));
}

// The assistant panel's "more" button.
void ellipsis(QPainter &p, const QColor &color, qreal s)
{
    p.setBrush(color);
    p.setPen(Qt::NoPen);
    for (const qreal x : {0.2, 0.5, 0.8})
        p.drawEllipse(QPointF(s * x, s / 2), s * 0.09, s * 0.09);
}

// --- The account ---

// The account's figure filled on its own, or drawn inside a ring.
void personFill(QPainter &p, const QColor &color, qreal s)
{
    p.fillPath(personFigure(s, 1.0), color);
}

void personCropCircle(QPainter &p, const QColor &color, qreal s)
{
    // At 0.62 the figure just fits: with s = 100 the shoulders' lower corner is at (26.4, 77.9),
    // 36.5 from the centre, and the ring's inner edge is at about 37.8.
    p.fillPath(personFigure(s, 0.62), color);
    p.drawEllipse(QRectF(s * 0.08, s * 0.08, s * 0.84, s * 0.84));
}

// A badge at the top right of the ring with the mark's lines cut out of it.
void cutBadge(QPainter &p, const QColor &color, qreal s, const QPainterPath &mark)
{
    // The mark comes in the symbol's coordinates, not relative to the badge, so a caller has to
    // build it round the same centre, (0.8, 0.22).
    QPainterPath badge;
    badge.addEllipse(QPointF(s * 0.8, s * 0.22), s * 0.2, s * 0.2);
    p.fillPath(badge.subtracted(cutStroke(mark, s)), color);
}

void personCropCircleBadgePlus(QPainter &p, const QColor &color, qreal s)
{
    personCropCircle(p, color, s);
    // Has to equal the centre in cutBadge, or the plus moves off the badge. The arms reach 0.1 s,
    // half the badge's radius.
    const QPointF b(s * 0.8, s * 0.22);
    QPainterPath plus;
    plus.moveTo(b - QPointF(s * 0.1, 0));
    plus.lineTo(b + QPointF(s * 0.1, 0));
    plus.moveTo(b - QPointF(0, s * 0.1));
    plus.lineTo(b + QPointF(0, s * 0.1));
    cutBadge(p, color, s, plus);
}

void personCropCircleBadgeExclamationmark(QPainter &p, const QColor &color, qreal s)
{
    personCropCircle(p, color, s);
    const QPointF b(s * 0.8, s * 0.22);
    QPainterPath mark;
    mark.moveTo(b - QPointF(0, s * 0.11));
    mark.lineTo(b + QPointF(0, s * 0.03));
    mark.moveTo(b + QPointF(0, s * 0.1));
    mark.lineTo(b + QPointF(0, s * 0.1));
    cutBadge(p, color, s, mark);
}

// --- The coding tools of the switch ring ---

// A prompt in a window.
void terminal(QPainter &p, const QColor &, qreal s)
{
    p.drawRoundedRect(QRectF(s * 0.08, s * 0.16, s * 0.84, s * 0.68), s * 0.1, s * 0.1);
    p.drawPolyline(QPolygonF{QPointF(s * 0.24, s * 0.36), QPointF(s * 0.38, s * 0.5), QPointF(s * 0.24, s * 0.64)});
    p.drawLine(QPointF(s * 0.46, s * 0.64), QPointF(s * 0.7, s * 0.64));
}

// Two windows.
void macwindowOnRectangle(QPainter &p, const QColor &, qreal s)
{
    p.drawRoundedRect(QRectF(s * 0.26, s * 0.1, s * 0.66, s * 0.52), s * 0.08, s * 0.08);
    p.drawLine(QPointF(s * 0.26, s * 0.24), QPointF(s * 0.92, s * 0.24));
    // Only the part of the rear window that the front one leaves visible. It starts at x = 0.18,
    // left of the front window's 0.26, and ends at y = 0.72, below its lower edge at 0.62, so
    // nothing needs clipping.
    p.drawPolyline(QPolygonF{QPointF(s * 0.18, s * 0.3), QPointF(s * 0.08, s * 0.3), QPointF(s * 0.08, s * 0.9),
                             QPointF(s * 0.7, s * 0.9), QPointF(s * 0.7, s * 0.72)});
}

// The angle brackets of code.
void chevronLeftSlashChevronRight(QPainter &p, const QColor &, qreal s)
{
    // No slash is drawn here in spite of the name; chevronLeftForwardslashChevronRight calls this
    // and adds one.
    p.drawPolyline(QPolygonF{QPointF(s * 0.3, s * 0.25), QPointF(s * 0.08, s * 0.5), QPointF(s * 0.3, s * 0.75)});
    p.drawPolyline(QPolygonF{QPointF(s * 0.7, s * 0.25), QPointF(s * 0.92, s * 0.5), QPointF(s * 0.7, s * 0.75)});
}

void chevronLeftForwardslashChevronRight(QPainter &p, const QColor &color, qreal s)
{
    chevronLeftSlashChevronRight(p, color, s);
    p.drawLine(QPointF(s * 0.58, s * 0.18), QPointF(s * 0.42, s * 0.82));
}

void curlybraces(QPainter &p, const QColor &, qreal s)
{
    for (const qreal side : {-1.0, 1.0}) {
        // One brace, mirrored by side. On the left x is 0.2, the tip 0.08 and the ends 0.3; on the
        // right they are 0.8, 0.92 and 0.7.
        const qreal x = s / 2 + side * s * 0.3;
        const qreal tip = s / 2 + side * s * 0.42;
        const qreal end = x - side * s * 0.1;
        QPainterPath brace;
        brace.moveTo(end, s * 0.12);
        brace.quadTo(x, s * 0.12, x, s * 0.3);
        brace.quadTo(x, s * 0.5, tip, s * 0.5);
        brace.quadTo(x, s * 0.5, x, s * 0.7);
        brace.quadTo(x, s * 0.88, end, s * 0.88);
        p.drawPath(brace);
    }
}

// Three nodes joined as a network.
void network(QPainter &p, const QColor &color, qreal s)
{
    const QPointF top(s / 2, s * 0.2);
    const QPointF left(s * 0.2, s * 0.78);
    const QPointF right(s * 0.8, s * 0.78);
    p.drawLine(top, left);
    p.drawLine(top, right);
    p.drawLine(left, right);
    p.setBrush(color);
    for (const QPointF &node : {top, left, right})
        p.drawEllipse(node, s * 0.12, s * 0.12);
}

void hammerFill(QPainter &p, const QColor &color, qreal s)
{
    QPainterPath head;
    head.addRoundedRect(QRectF(s * 0.18, s * 0.12, s * 0.56, s * 0.24), s * 0.05, s * 0.05);
    QPainterPath handle;
    handle.addRect(QRectF(s * 0.44, s * 0.36, s * 0.14, s * 0.56));
    p.fillPath(head.united(handle), color);
}

void cupAndSaucerFill(QPainter &p, const QColor &color, qreal s)
{
    QPainterPath cup;
    cup.addPolygon(QPolygonF{QPointF(s * 0.14, s * 0.26), QPointF(s * 0.7, s * 0.26), QPointF(s * 0.64, s * 0.7),
                             QPointF(s * 0.2, s * 0.7)});
    cup.closeSubpath();
    p.fillPath(cup, color);
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(s * 0.6, s * 0.32, s * 0.26, s * 0.24), -90 * 16, 180 * 16);
    p.drawLine(QPointF(s * 0.06, s * 0.84), QPointF(s * 0.86, s * 0.84));
}

void ladybugFill(QPainter &p, const QColor &color, qreal s)
{
    QPainterPath body;
    body.addEllipse(QRectF(s * 0.18, s * 0.26, s * 0.64, s * 0.66));
    QPainterPath head;
    head.addEllipse(QRectF(s * 0.36, s * 0.08, s * 0.28, s * 0.24));
    QPainterPath seam;
    seam.moveTo(s / 2, s * 0.3);
    seam.lineTo(s / 2, s * 0.92);
    // Body and head are joined before the seam is cut; joined afterwards, the head would fill the
    // seam's upper end again.
    p.fillPath(body.united(head).subtracted(cutStroke(seam, s)), color);
}

void pencilAndOutline(QPainter &p, const QColor &, qreal s)
{
    p.drawLine(QPointF(s * 0.3, s * 0.62), QPointF(s * 0.74, s * 0.18));
    p.drawPolyline(QPolygonF{QPointF(s * 0.24, s * 0.56), QPointF(s * 0.2, s * 0.72), QPointF(s * 0.36, s * 0.68)});
    p.drawLine(QPointF(s * 0.1, s * 0.88), QPointF(s * 0.9, s * 0.88));
}

void sparkle(QPainter &p, const QColor &color, qreal s)
{
    p.fillPath(fourPointedStar(QPointF(s / 2, s / 2), s * 0.44), color);
}

void boltHorizontalFill(QPainter &p, const QColor &color, qreal s)
{
    // Without an outline the sharp ends stay at 0.06 and 0.94. The polygon maps onto itself when
    // turned half round the centre: (0.56, 0.2) pairs with (0.44, 0.8).
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPolygon(QPolygonF{QPointF(s * 0.06, s * 0.58), QPointF(s * 0.56, s * 0.2), QPointF(s * 0.5, s * 0.44),
                            QPointF(s * 0.94, s * 0.42), QPointF(s * 0.44, s * 0.8), QPointF(s * 0.5, s * 0.56)});
}

// --- The microphone card ---

// Two pairs of radio waves round the point (s / 2, 0.45 s).
void radioWaves(QPainter &p, qreal s)
{
    for (const qreal w : {0.34, 0.62}) {
        // A box of side w about (0.5, 0.45): for w = 0.34, 0.33 to 0.67 across and 0.28 to 0.62
        // down. The arcs cover 120 to 240 and -60 to 60 degrees, leaving the top and bottom open;
        // the slashed antenna's mast comes down through the lower opening.
        const QRectF arc(s * (0.5 - w / 2), s * (0.45 - w / 2), s * w, s * w);
        p.drawArc(arc, 120 * 16, 120 * 16);
        p.drawArc(arc, -60 * 16, 120 * 16);
    }
}

void radioDot(QPainter &p, const QColor &color, qreal s)
{
    p.setBrush(color);
    p.drawEllipse(QPointF(s / 2, s * 0.45), s * 0.07, s * 0.07);
}

// A dot between radio waves.
void dotRadiowavesLeftAndRight(QPainter &p, const QColor &color, qreal s)
{
    radioWaves(p, s);
    radioDot(p, color, s);
}

// A mast between radio waves, struck through when Bluetooth is unusable.
void antennaRadiowavesLeftAndRightSlash(QPainter &p, const QColor &color, qreal s)
{
    radioWaves(p, s);
    p.drawLine(QPointF(s / 2, s * 0.45), QPointF(s / 2, s * 0.92));
    p.drawLine(QPointF(s * 0.12, s * 0.12), QPointF(s * 0.88, s * 0.88));
    radioDot(p, color, s);
}

// The onboarding's connection mark: a mast with its waves.
void antennaRadiowavesLeftAndRight(QPainter &p, const QColor &, qreal s)
{
    p.drawLine(QPointF(s * 0.5, s * 0.42), QPointF(s * 0.5, s * 0.92));
    p.drawEllipse(QPointF(s * 0.5, s * 0.38), s * 0.05, s * 0.05);
    p.drawArc(QRectF(s * 0.3, s * 0.18, s * 0.4, s * 0.4), 120 * 16, 120 * 16);
    p.drawArc(QRectF(s * 0.3, s * 0.18, s * 0.4, s * 0.4), -60 * 16, 120 * 16);
    // The outer circle has the inner one's centre, (0.5, 0.38), and its box begins at the pixmap's
    // top edge. Its arcs stop 55 degrees from the horizontal, so they rise only to 0.38 - 0.38 *
    // sin 55, about 0.07, and the pen is not clipped.
    p.drawArc(QRectF(s * 0.12, s * 0.0, s * 0.76, s * 0.76), 125 * 16, 110 * 16);
    p.drawArc(QRectF(s * 0.12, s * 0.0, s * 0.76, s * 0.76), -55 * 16, 110 * 16);
}

// A battery filled to its band, or full with a bolt while charging.
void battery(QPainter &p, const QColor &color, qreal s, int percent, bool bolt)
{
    const QRectF body(s * 0.06, s * 0.3, s * 0.78, s * 0.4);
    p.drawRoundedRect(body, s * 0.08, s * 0.08);
    p.setBrush(color);
    p.drawRect(QRectF(s * 0.86, s * 0.42, s * 0.08, s * 0.16));
    // The room for the level, 0.62 s by 0.24 s. At s = 100 and 25 percent the bar is 62 * 25 / 100
    // = 15.5 wide.
    const QRectF inside = body.adjusted(s * 0.08, s * 0.08, -s * 0.08, -s * 0.08);
    // With a bolt no bar is drawn, whatever the percent: the bolt stands in an empty outline. Nor
    // is there one at 0.
    if (percent > 0 && !bolt)
        p.fillRect(QRectF(inside.left(), inside.top(), inside.width() * percent / 100.0, inside.height()), color);
    if (bolt) {
        p.setPen(Qt::NoPen);
        p.drawPolygon(QPolygonF{QPointF(s * 0.5, s * 0.2), QPointF(s * 0.3, s * 0.54), QPointF(s * 0.44, s * 0.54),
                                QPointF(s * 0.38, s * 0.8), QPointF(s * 0.6, s * 0.44), QPointF(s * 0.46, s * 0.44)});
    }
}

// A Paint takes only painter, colour and size, so the percentage has to be part of the function
// itself: batteryAt<25> is the drawing of battery.25.
template <int Percent> void batteryAt(QPainter &p, const QColor &color, qreal s)
{
    battery(p, color, s, Percent, false);
}

void battery100Bolt(QPainter &p, const QColor &color, qreal s)
{
    battery(p, color, s, 100, true);
}

// --- The settings, about and privacy points ---

void eyeSlash(QPainter &p, const QColor &, qreal s)
{
    QPainterPath eye;
    eye.moveTo(s * 0.08, s * 0.5);
    // A quadratic curve goes only half way to its control point, so controls at 0.1 and 0.9 put
    // the lids at y = 0.3 and 0.7, with the pupil, 0.38 to 0.62, between them.
    eye.quadTo(s * 0.5, s * 0.1, s * 0.92, s * 0.5);
    eye.quadTo(s * 0.5, s * 0.9, s * 0.08, s * 0.5);
    p.drawPath(eye);
    p.drawEllipse(QPointF(s * 0.5, s * 0.5), s * 0.12, s * 0.12);
    p.drawLine(QPointF(s * 0.18, s * 0.14), QPointF(s * 0.82, s * 0.86));
}

void laptopcomputer(QPainter &p, const QColor &, qreal s)
{
    p.drawRoundedRect(QRectF(s * 0.2, s * 0.2, s * 0.6, s * 0.44), s * 0.05, s * 0.05);
    p.drawLine(QPointF(s * 0.06, s * 0.78), QPointF(s * 0.94, s * 0.78));
}

void internaldrive(QPainter &p, const QColor &color, qreal s)
{
    p.drawRoundedRect(QRectF(s * 0.08, s * 0.3, s * 0.84, s * 0.4), s * 0.08, s * 0.08);
    p.drawLine(QPointF(s * 0.08, s * 0.5), QPointF(s * 0.92, s * 0.5));
    p.setBrush(color);
    p.drawEllipse(QPointF(s * 0.78, s * 0.6), s * 0.035, s * 0.035);
}

void chartBar(QPainter &p, const QColor &color, qreal s)
{
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    // The bars stand on y = 0.9, each starting at 0.9 less its height: the tallest goes from 0.1
    // to 0.9.
    const qreal heights[] = {0.35, 0.6, 0.8};
    for (int i = 0; i < 3; ++i)
        p.drawRoundedRect(QRectF(s * (0.14 + 0.26 * i), s * (0.9 - heights[i]), s * 0.2, s * heights[i]), s * 0.04,
                          s * 0.04);
}

// The home statistics' symbols: a dial with two hands, and a filled lightning bolt.
void clock(QPainter &p, const QColor &, qreal s)
{
    p.drawEllipse(QRectF(s * 0.1, s * 0.1, s * 0.8, s * 0.8));
    p.drawPolyline(QPolygonF{QPointF(s * 0.5, s * 0.26), QPointF(s * 0.5, s * 0.5), QPointF(s * 0.68, s * 0.6)});
}

void boltFill(QPainter &p, const QColor &color, qreal s)
{
    p.setBrush(color);
    p.drawPolygon(QPolygonF{QPointF(s * 0.58, s * 0.06), QPointF(s * 0.2, s * 0.56), QPointF(s * 0.46, s * 0.56),
                            QPointF(s * 0.4, s * 0.94), QPointF(s * 0.8, s * 0.42), QPointF(s * 0.54, s * 0.42)});
}

// --- The pages of the sidebar ---

void house(QPainter &p, const QColor &, qreal s)
{
    p.drawPolyline(QPolygonF{QPointF(s * 0.08, s * 0.5), QPointF(s * 0.5, s * 0.12), QPointF(s * 0.92, s * 0.5)});
    // The roof's line is at about 0.39 where x = 0.2 (0.5 - 0.38 * 0.12 / 0.42), so walls starting
    // at 0.4 meet it from below.
    p.drawPolyline(QPolygonF{QPointF(s * 0.2, s * 0.4), QPointF(s * 0.2, s * 0.88), QPointF(s * 0.8, s * 0.88),
                             QPointF(s * 0.8, s * 0.4)});
    p.drawRect(QRectF(s * 0.42, s * 0.62, s * 0.16, s * 0.26));
}

// An open book.
void book(QPainter &p, const QColor &, qreal s)
{
    // side mirrors the page about the spine, x = 0.5, with outer edges at 0.08 and 0.92.
    for (const qreal side : {-1.0, 1.0}) {
        QPainterPath page;
        page.moveTo(s * 0.5, s * 0.26);
        page.quadTo(s * (0.5 + side * 0.2), s * 0.14, s * (0.5 + side * 0.42), s * 0.2);
        page.lineTo(s * (0.5 + side * 0.42), s * 0.8);
        page.quadTo(s * (0.5 + side * 0.2), s * 0.74, s * 0.5, s * 0.86);
        p.drawPath(page);
    }
    p.drawLine(QPointF(s * 0.5, s * 0.26), QPointF(s * 0.5, s * 0.86));
}

// Eight teeth round a wheel with a hole in the middle, outlined like the other pages' symbols.
void gearshape(QPainter &p, const QColor &, qreal s)
{
    QPainterPath wheel;
    wheel.addEllipse(QPointF(s / 2, s / 2), s * 0.3, s * 0.3);
    for (int i = 0; i < 8; ++i) {
        QPainterPath tooth;
        // One tooth pointing up from the origin, 0.24 s to 0.44 s out. The wheel ends at 0.3 s,
        // and the overlap lets united join them into one outline.
        tooth.addRect(QRectF(-s * 0.09, -s * 0.44, s * 0.18, s * 0.2));
        // The tooth is turned about the origin first and then moved to the centre. With translate
        // and rotate exchanged it would swing round the pixmap's corner.
        wheel = wheel.united(QTransform().translate(s / 2, s / 2).rotate(45.0 * i).map(tooth));
    }
    p.drawPath(wheel.simplified());
    p.drawEllipse(QPointF(s / 2, s / 2), s * 0.12, s * 0.12);
}

// A clock with an arrow going round it.
void clockArrowCirclepath(QPainter &p, const QColor &, qreal s)
{
    // The negative span turns clockwise, from 150 degrees over the top and right to 210, leaving a
    // gap at the left. The arrowhead sits at the gap's upper end, where the arc begins.
    p.drawArc(QRectF(s * 0.12, s * 0.12, s * 0.76, s * 0.76), 150 * 16, -300 * 16);
    p.drawPolyline(QPolygonF{QPointF(s * 0.06, s * 0.26), QPointF(s * 0.16, s * 0.4), QPointF(s * 0.3, s * 0.3)});
    p.drawPolyline(QPolygonF{QPointF(s * 0.5, s * 0.3), QPointF(s * 0.5, s * 0.52), QPointF(s * 0.64, s * 0.6)});
}

// --- The guide's permission rows and the dictation scenes ---

// A figure with open arms in a ring.
void accessibility(QPainter &p, const QColor &color, qreal s)
{
    p.drawEllipse(QRectF(s * 0.06, s * 0.06, s * 0.88, s * 0.88));
    p.setBrush(color);
    p.drawEllipse(QPointF(s / 2, s * 0.26), s * 0.07, s * 0.07);
    p.setBrush(Qt::NoBrush);
    p.drawLine(QPointF(s * 0.24, s * 0.4), QPointF(s * 0.76, s * 0.4));
    p.drawLine(QPointF(s / 2, s * 0.4), QPointF(s / 2, s * 0.58));
    p.drawPolyline(QPolygonF{QPointF(s * 0.36, s * 0.8), QPointF(s / 2, s * 0.58), QPointF(s * 0.64, s * 0.8)});
}

void rectangleDashedBadgeRecord(QPainter &p, const QColor &color, qreal s)
{
    // A copy of drawSymbol's pen with another style, so colour and width stay. The dot is not
    // affected, because fillPath uses no pen.
    QPen dashed = p.pen();
    dashed.setStyle(Qt::DashLine);
    p.setPen(dashed);
    p.drawRect(QRectF(s * 0.06, s * 0.16, s * 0.7, s * 0.56));
    QPainterPath dot;
    dot.addEllipse(QPointF(s * 0.76, s * 0.72), s * 0.18, s * 0.18);
    p.fillPath(dot, color);
}

void textAlignleft(QPainter &p, const QColor &, qreal s)
{
    const qreal lengths[] = {0.8, 0.56, 0.8, 0.44};
    for (int i = 0; i < 4; ++i) {
        const qreal y = s * (0.2 + 0.2 * i);
        p.drawLine(QPointF(s * 0.1, y), QPointF(s * (0.1 + lengths[i]), y));
    }
}

void cursorarrowRays(QPainter &p, const QColor &color, qreal s)
{
    QPainterPath arrow;
    arrow.addPolygon(QPolygonF{QPointF(s * 0.42, s * 0.36), QPointF(s * 0.42, s * 0.94), QPointF(s * 0.56, s * 0.8),
                               QPointF(s * 0.66, s * 0.96), QPointF(s * 0.74, s * 0.92), QPointF(s * 0.64, s * 0.76),
                               QPointF(s * 0.84, s * 0.76)});
    arrow.closeSubpath();
    p.fillPath(arrow, color);
    // Each ray is given from its inner end to its outer one, round the pointer's tip at (0.42,
    // 0.36).
    for (const QLineF &ray :
         {QLineF(s * 0.3, s * 0.28, s * 0.18, s * 0.16), QLineF(s * 0.42, s * 0.22, s * 0.42, s * 0.06),
          QLineF(s * 0.54, s * 0.28, s * 0.66, s * 0.16), QLineF(s * 0.3, s * 0.4, s * 0.14, s * 0.4)})
        p.drawLine(ray);
}

struct Drawing {
    const char *symbol;
    Paint paint;
};

// Every symbol and its drawing, by name.
// clang-format off
constexpr Drawing kDrawings[] = {
    {"accessibility", accessibility},
    {"antenna.radiowaves.left.and.right", antennaRadiowavesLeftAndRight},
    {"antenna.radiowaves.left.and.right.slash", antennaRadiowavesLeftAndRightSlash},
    {"arrow.down.circle", arrowDownCircle},
    {"arrow.left", arrowLeft},
    {"arrow.left.arrow.right", arrowLeftArrowRight},
    {"arrow.right", arrowRight},
    {"arrow.right.circle.fill", arrowRightCircleFill},
    {"arrow.triangle.branch", arrowTriangleBranch},
    {"arrow.uturn.backward", arrowUturnBackward},
    {"battery.0", batteryAt<0>},
    {"battery.100", batteryAt<100>},
    {"battery.100.bolt", battery100Bolt},
    {"battery.25", batteryAt<25>},
    {"battery.50", batteryAt<50>},
    {"battery.75", batteryAt<75>},
    {"bolt.fill", boltFill},
    {"bolt.horizontal.fill", boltHorizontalFill},
    {"book", book},
    {"chart.bar", chartBar},
    {"checkmark", checkmark},
    {"checkmark.circle", checkmarkCircle},
    {"checkmark.circle.fill", checkmarkCircleFill},
    {"checkmark.seal.fill", checkmarkSealFill},
    {"checkmark.shield", checkmarkShield},
    {"chevron.down", chevronDown},
    {"chevron.left.2", chevronLeft2},
    {"chevron.left.forwardslash.chevron.right", chevronLeftForwardslashChevronRight},
    {"chevron.left.slash.chevron.right", chevronLeftSlashChevronRight},
    {"chevron.right", chevronRight},
    {"chevron.right.2", chevronRight2},
    {"circle", circle},
    {"circle.dotted", circleDotted},
    {"circle.fill", circleFill},
    {"clock", clock},
    {"clock.arrow.circlepath", clockArrowCirclepath},
    {"command", command},
    {"cup.and.saucer.fill", cupAndSaucerFill},
    {"curlybraces", curlybraces},
    {"cursorarrow.rays", cursorarrowRays},
    {"dot.radiowaves.left.and.right", dotRadiowavesLeftAndRight},
    {"ellipsis", ellipsis},
    {"ellipsis.circle", ellipsisCircle},
    {"equal", equal},
    {"exclamationmark", exclamationmark},
    {"exclamationmark.circle", exclamationmarkCircle},
    {"exclamationmark.triangle", exclamationmarkTriangle},
    {"exclamationmark.triangle.fill", exclamationmarkTriangleFill},
    {"eye.slash", eyeSlash},
    {"folder", folder},
    {"gearshape", gearshape},
    {"globe", globe},
    {"hammer.fill", hammerFill},
    {"hourglass", hourglass},
    {"house", house},
    {"info.circle", infoCircle},
    {"internaldrive", internaldrive},
    {"key", key},
    {"key.fill", keyFill},
    {"key.slash", keySlash},
    {"keyboard", keyboard},
    {"ladybug.fill", ladybugFill},
    {"laptopcomputer", laptopcomputer},
    {"macwindow.on.rectangle", macwindowOnRectangle},
    {"mic", mic},
    {"mic.fill", micFill},
    {"minus", minus},
    {"network", network},
    {"pencil", pencil},
    {"pencil.and.outline", pencilAndOutline},
    {"pencil.circle", pencilCircle},
    {"person.crop.circle", personCropCircle},
    {"person.crop.circle.badge.exclamationmark", personCropCircleBadgeExclamationmark},
    {"person.crop.circle.badge.plus", personCropCircleBadgePlus},
    {"person.fill", personFill},
    {"play.circle", playCircle},
    {"play.circle.fill", playCircleFill},
    {"plus", plus},
    {"power", power},
    {"questionmark.circle", questionmarkCircle},
    {"record.circle", recordCircle},
    {"record.circle.fill", recordCircleFill},
    {"rectangle.dashed.badge.record", rectangleDashedBadgeRecord},
    {"rectangle.portrait.and.arrow.right", rectanglePortraitAndArrowRight},
    {"return", returnKey},
    {"slash.circle", slashCircle},
    {"slash.circle.fill", slashCircleFill},
    {"slider.horizontal.3", sliderHorizontal3},
    {"sparkle", sparkle},
    {"sparkles", sparkles},
    {"stop.circle", stopCircle},
    {"stop.circle.fill", stopCircleFill},
    {"terminal", terminal},
    {"text.alignleft", textAlignleft},
    {"trash", trash},
    {"wand.and.stars", wandAndStars},
    {"waveform", waveform},
    {"waveform.circle", waveformCircle},
    {"xmark", xmark},
    {"xmark.circle.fill", xmarkCircleFill},
    {"xmark.octagon.fill", xmarkOctagonFill},
};
// clang-format on

// The drawing of the symbol, or null for a symbol without one.
Paint paintFor(const QString &symbol)
{
    // Built from kDrawings at the first call and not changed afterwards. insert replaces an entry,
    // so of a name listed twice the later row would count.
    static const QHash<QString, Paint> bySymbol = [] {
        QHash<QString, Paint> table;
        for (const Drawing &drawing : kDrawings)
            table.insert(QLatin1String(drawing.symbol), drawing.paint);
        return table;
    }();
    // The match is exact, case and dots included; hasSymbol and drawSymbol both test for the null
    // of an unknown name.
    return bySymbol.value(symbol, nullptr);
}

} // namespace

QStringList knownSymbols()
{
    // Taken from the table and not the hash, so the names keep the table's order.
    QStringList symbols;
    for (const Drawing &drawing : kDrawings)
        symbols << QLatin1String(drawing.symbol);
    return symbols;
}

bool hasSymbol(const QString &symbol)
{
    // drawSymbol paints a plain dot for an unknown name, so a caller that must know asks here
    // first.
    return paintFor(symbol) != nullptr;
}

QPixmap drawSymbol(const QString &symbol, const QColor &color, int size)
{
    QPixmap pixmap(size, size);
    // A new pixmap's contents are undefined until it is filled, and the drawings cover only part
    // of it.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    // A twelfth of the side but at least one pixel: 4 at 48, 2 at 24, and 1 at 12 and below. The
    // round caps make drawPoint give a round dot, which several symbols rely on.
    QPen pen(color, qMax<qreal>(1.0, s / 12.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    if (const Paint paint = paintFor(symbol)) {
        paint(p, color, s);
    } else {
        // An unknown symbol still gives something visible, a disc in the middle in the colour
        // asked for.
        p.setBrush(color);
        p.drawEllipse(QRectF(s * 0.3, s * 0.3, s * 0.4, s * 0.4));
    }
    return pixmap;
}

QPixmap pixmap(const QString &symbol, const QColor &color, int size)
{
    // Drawn once per symbol, colour and size and kept: views that show a state again (a dictation's steps, a page
    // built anew) reuse the drawing. Symbols, palette colours and sizes are few; made on the GUI thread only.
    static QHash<QString, QPixmap> drawn;
    // An opaque black mic at 24 has the key mic|ff000000|24. rgba includes the opacity, so the
    // same colour at another alpha is drawn separately.
    const QString key =
        symbol + QLatin1Char('|') + QString::number(color.rgba(), 16) + QLatin1Char('|') + QString::number(size);
    if (const auto found = drawn.constFind(key); found != drawn.cend())
        return *found;
    const QPixmap made = drawSymbol(symbol, color, size);
    drawn.insert(key, made);
    return made;
}

QPixmap pixmap(const QString &symbol, const QColor &color, int size, qreal ratio)
{
    // The negated test sends a NaN this way too, along with zero, negative ratios and those up to
    // 1.
    if (!(ratio > 1.0))
        return pixmap(symbol, color, size);
    // Rounded up, so the drawing never has fewer pixels than asked for: 18 at a ratio of 1.25
    // needs 22.5 and is drawn at 23.
    QPixmap made = pixmap(symbol, color, int(std::ceil(size * ratio)));
    // Changes only this copy: QPixmap is implicitly shared and detaches here, so the pixmap in the
    // cache keeps its ratio of 1.
    made.setDevicePixelRatio(ratio);
    return made;
}

QIcon icon(const QString &symbol, const QColor &color)
{
    // Never the desktop theme's icon: its full-colour pictures would stand among our monochrome symbols, and a
    // lookup in an icon folder without a cache costs a file probe per folder of the theme.
    // One icon per symbol, colour and scale: every new icon's pixmaps enter Qt's pixmap cache under keys of their
    // own, so a view rebuilt at each dictation would fill that cache with copies nobody asks for again.
    // The icon holds each size it is shown at, so that none is a scaled copy of another: the usual sizes, the same
    // sizes as large as the application's font makes symbols, and each of them at the screens' pixel ratio.
    const int scale = scaledSize(1000);
    // The application's ratio is the highest among its screens, so one icon serves them all.
    // Without an application object it is 1.
    const qreal ratio = std::max<qreal>(1.0, qApp ? qApp->devicePixelRatio() : 1.0);
    static QHash<QString, QIcon> drawnIcons;
    // scale is the text scale in thousandths, 1250 for 1.25, and at least 1000. With it and the
    // ratio in the key, a change of font or screen makes a new icon instead of returning one whose
    // sizes no longer fit.
    const QString key = symbol + QLatin1Char('|') + QString::number(color.rgba(), 16) + QLatin1Char('|') +
                        QString::number(scale) + QLatin1Char('|') + QString::number(ratio);
    if (const auto found = drawnIcons.constFind(key); found != drawnIcons.cend())
        return *found;
    // At a text scale of 1.25 the list becomes 16, 20, 18, 23, 22, 28, 24, 30, 32, 40, 48, 60; a
    // ratio of 2 then adds the double of each.
    QList<int> sizes;
    for (int size : {16, 18, 22, 24, 32, 48})
        sizes << size << scaledSize(size);
    // n is read before the loop appends; compared with the growing size, the loop would not end
    // and would scale sizes already scaled.
    if (ratio > 1.0)
        for (qsizetype i = 0, n = sizes.size(); i < n; ++i)
            sizes << int(std::ceil(sizes[i] * ratio));
    // unique removes only equal neighbours, so the list is sorted first. At a text scale and ratio
    // of 1 each size is in twice, and twelve entries become six.
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    QIcon drawnIcon;
    // Taken from the cache of pixmaps, with a ratio of 1, so each enters the icon by its size in
    // pixels.
    for (int size : sizes)
        drawnIcon.addPixmap(pixmap(symbol, color, size));
    drawnIcons.insert(key, drawnIcon);
    return drawnIcon;
}

int scaledSize(int designed)
{
    // Rounds to the nearest and never goes below the designed size: 18 at a scale of 1.25 gives
    // 22.5 and so 23, while 16 at 0.9 gives 14 and stays 16.
    return std::max(designed, int(std::lround(designed * textScale())));
}

} // namespace IconRegistry
