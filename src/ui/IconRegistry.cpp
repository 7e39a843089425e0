#include "ui/IconRegistry.h"

#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace IconRegistry {

QStringList knownSymbols()
{
    // Every symbol drawn below.
    // clang-format off
    static const QStringList symbols{
        "accessibility", "antenna.radiowaves.left.and.right", "antenna.radiowaves.left.and.right.slash",
        "arrow.down.circle", "arrow.left", "arrow.left.arrow.right", "arrow.right", "arrow.right.circle.fill",
        "arrow.triangle.branch", "arrow.uturn.backward", "battery.0", "battery.100", "battery.100.bolt",
        "battery.25", "battery.50", "battery.75", "bolt.fill", "bolt.horizontal.fill", "book", "chart.bar",
        "checkmark", "checkmark.circle", "checkmark.circle.fill", "checkmark.seal.fill", "checkmark.shield",
        "chevron.down", "chevron.left.2", "chevron.left.forwardslash.chevron.right",
        "chevron.left.slash.chevron.right", "chevron.right", "chevron.right.2", "circle", "circle.dotted",
        "circle.fill", "clock", "clock.arrow.circlepath", "command", "cup.and.saucer.fill", "curlybraces", "cursorarrow.rays",
        "dot.radiowaves.left.and.right", "ellipsis", "ellipsis.circle", "equal", "exclamationmark",
        "exclamationmark.circle", "exclamationmark.triangle", "exclamationmark.triangle.fill", "eye.slash",
        "folder", "gearshape", "globe", "hammer.fill", "hourglass", "house", "info.circle", "internaldrive",
        "key", "key.fill", "key.slash", "keyboard", "ladybug.fill", "laptopcomputer", "macwindow.on.rectangle",
        "mic", "mic.fill", "minus", "network", "pencil", "pencil.and.outline", "pencil.circle", "person.crop.circle",
        "person.crop.circle.badge.exclamationmark", "person.crop.circle.badge.plus", "person.fill",
        "play.circle", "play.circle.fill", "plus", "power", "questionmark.circle", "record.circle",
        "record.circle.fill", "rectangle.dashed.badge.record", "rectangle.portrait.and.arrow.right", "return",
        "slash.circle", "slash.circle.fill", "slider.horizontal.3", "sparkle", "sparkles", "stop.circle",
        "stop.circle.fill", "terminal", "text.alignleft", "trash", "wand.and.stars", "waveform",
        "waveform.circle", "xmark", "xmark.circle.fill", "xmark.octagon.fill"
    };
    // clang-format on
    return symbols;
}

namespace {

// The outline of lines drawn with a round pen of the symbol's weight, to cut out of a filled shape.
QPainterPath cutStroke(const QPainterPath &lines, qreal s)
{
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
    auto at = [&](qreal x, qreal y) { return c + QPointF((x - 0.5) * s * k, (y - 0.5) * s * k); };
    QPainterPath figure;
    figure.addEllipse(at(0.5, 0.3), s * 0.2 * k, s * 0.2 * k);
    QPainterPath shoulders;
    shoulders.moveTo(at(0.12, 0.95));
    shoulders.cubicTo(at(0.12, 0.55), at(0.88, 0.55), at(0.88, 0.95));
    shoulders.closeSubpath();
    figure.addPath(shoulders);
    return figure;
}

// Paints the symbol in an s × s square; false (nothing painted) for a symbol without a drawing.
bool paintSymbol(QPainter &p, const QString &symbol, const QColor &color, qreal s)
{
    if (symbol == QLatin1String("exclamationmark.triangle")) {
        QPainterPath triangle;
        triangle.moveTo(s / 2, s * 0.1);
        triangle.lineTo(s * 0.92, s * 0.88);
        triangle.lineTo(s * 0.08, s * 0.88);
        triangle.closeSubpath();
        p.drawPath(triangle);
        p.drawLine(QPointF(s / 2, s * 0.38), QPointF(s / 2, s * 0.62));
        p.drawPoint(QPointF(s / 2, s * 0.76));
    } else if (symbol == QLatin1String("hourglass")) {
        QPainterPath glass;
        glass.moveTo(s * 0.25, s * 0.1);
        glass.lineTo(s * 0.75, s * 0.1);
        glass.lineTo(s * 0.25, s * 0.9);
        glass.lineTo(s * 0.75, s * 0.9);
        glass.closeSubpath();
        p.drawPath(glass);
    } else if (symbol == QLatin1String("waveform") || symbol == QLatin1String("waveform.circle")) {
        const qreal heights[] = {0.3, 0.6, 0.8, 0.5, 0.25};
        for (int i = 0; i < 5; ++i) {
            const qreal x = s * (0.2 + 0.15 * i);
            p.drawLine(QPointF(x, s * (0.5 - heights[i] / 2)), QPointF(x, s * (0.5 + heights[i] / 2)));
        }
        if (symbol == QLatin1String("waveform.circle"))
            p.drawEllipse(QRectF(s * 0.04, s * 0.04, s * 0.92, s * 0.92));
    } else if (symbol == QLatin1String("mic")) {
        p.drawRoundedRect(QRectF(s * 0.35, s * 0.08, s * 0.3, s * 0.5), s * 0.15, s * 0.15);
        p.drawArc(QRectF(s * 0.22, s * 0.3, s * 0.56, s * 0.45), 180 * 16, 180 * 16);
        p.drawLine(QPointF(s / 2, s * 0.75), QPointF(s / 2, s * 0.92));
    } else if (symbol == QLatin1String("arrow.down.circle")) {
        p.drawEllipse(QRectF(s * 0.08, s * 0.08, s * 0.84, s * 0.84));
        p.drawLine(QPointF(s / 2, s * 0.28), QPointF(s / 2, s * 0.7));
        p.drawLine(QPointF(s * 0.32, s * 0.52), QPointF(s / 2, s * 0.7));
        p.drawLine(QPointF(s * 0.68, s * 0.52), QPointF(s / 2, s * 0.7));
    } else if (symbol == QLatin1String("mic.fill")) {
        p.setBrush(color);
        p.drawRoundedRect(QRectF(s * 0.35, s * 0.08, s * 0.3, s * 0.5), s * 0.15, s * 0.15);
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(s * 0.22, s * 0.3, s * 0.56, s * 0.45), 180 * 16, 180 * 16);
        p.drawLine(QPointF(s / 2, s * 0.75), QPointF(s / 2, s * 0.92));
    } else if (symbol == QLatin1String("globe")) {
        const QRectF ball(s * 0.1, s * 0.1, s * 0.8, s * 0.8);
        p.drawEllipse(ball);
        p.drawEllipse(QRectF(s * 0.32, s * 0.1, s * 0.36, s * 0.8));
        p.drawLine(QPointF(s * 0.1, s / 2), QPointF(s * 0.9, s / 2));
    } else if (symbol == QLatin1String("wand.and.stars")) {
        p.drawLine(QPointF(s * 0.12, s * 0.88), QPointF(s * 0.62, s * 0.38));
        p.setBrush(color);
        for (QPointF star : {QPointF(s * 0.75, s * 0.2), QPointF(s * 0.85, s * 0.55), QPointF(s * 0.4, s * 0.15)})
            p.drawEllipse(star, s * 0.06, s * 0.06);
    } else if (symbol == QLatin1String("checkmark") || symbol == QLatin1String("checkmark.circle.fill")) {
        QColor mark = color;
        if (symbol == QLatin1String("checkmark.circle.fill")) {
            p.setBrush(color);
            p.drawEllipse(QRectF(s * 0.06, s * 0.06, s * 0.88, s * 0.88));
            mark = Qt::black;
            mark.setAlphaF(0.8);
        }
        p.setPen(QPen(mark, qMax<qreal>(1.0, s / 9.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(
            QPolygonF({QPointF(s * 0.26, s * 0.52), QPointF(s * 0.43, s * 0.69), QPointF(s * 0.74, s * 0.33)}));
    } else if (symbol == QLatin1String("exclamationmark.triangle.fill")) {
        QPainterPath triangle;
        triangle.moveTo(s / 2, s * 0.08);
        triangle.lineTo(s * 0.94, s * 0.9);
        triangle.lineTo(s * 0.06, s * 0.9);
        triangle.closeSubpath();
        p.fillPath(triangle, color);
        p.setPen(QPen(Qt::black, qMax<qreal>(1.0, s / 10.0), Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(s / 2, s * 0.38), QPointF(s / 2, s * 0.6));
        p.drawPoint(QPointF(s / 2, s * 0.76));
    } else if (symbol == QLatin1String("xmark")) {
        p.drawLine(QPointF(s * 0.22, s * 0.22), QPointF(s * 0.78, s * 0.78));
        p.drawLine(QPointF(s * 0.78, s * 0.22), QPointF(s * 0.22, s * 0.78));
    } else if (symbol == QLatin1String("sparkles")) {
        // A large four-pointed star with a small one above it, filled.
        const auto star = [&](QPointF c, qreal r) {
            QPainterPath path;
            path.moveTo(c.x(), c.y() - r);
            path.quadTo(c, QPointF(c.x() + r, c.y()));
            path.quadTo(c, QPointF(c.x(), c.y() + r));
            path.quadTo(c, QPointF(c.x() - r, c.y()));
            path.quadTo(c, QPointF(c.x(), c.y() - r));
            p.fillPath(path, color);
        };
        star(QPointF(s * 0.42, s * 0.58), s * 0.42);
        star(QPointF(s * 0.8, s * 0.2), s * 0.2);
    } else if (symbol == QLatin1String("pencil.circle")) {
        p.drawEllipse(QRectF(s * 0.08, s * 0.08, s * 0.84, s * 0.84));
        p.drawLine(QPointF(s * 0.34, s * 0.66), QPointF(s * 0.66, s * 0.34));
        p.drawLine(QPointF(s * 0.3, s * 0.7), QPointF(s * 0.36, s * 0.7));
    } else if (symbol == QLatin1String("xmark.circle.fill")) {
        // A filled disc with the cross cut out of it.
        QPainterPath disc;
        disc.addEllipse(QRectF(s * 0.04, s * 0.04, s * 0.92, s * 0.92));
        p.fillPath(disc.subtracted(cutStroke(crossLines(s, 0.33), s)), color);
    } else if (symbol == QLatin1String("power")) {
        // The standby mark: an open ring with a stroke through its gap.
        p.drawArc(QRectF(s * 0.16, s * 0.2, s * 0.68, s * 0.68), 120 * 16, 300 * 16);
        p.drawLine(QPointF(s / 2, s * 0.1), QPointF(s / 2, s * 0.5));
    } else if (symbol == QLatin1String("arrow.left")) {
        p.drawLine(QPointF(s * 0.85, s / 2), QPointF(s * 0.15, s / 2));
        p.drawPolyline(QPolygonF({QPointF(s * 0.45, s * 0.2), QPointF(s * 0.15, s / 2), QPointF(s * 0.45, s * 0.8)}));
    } else if (symbol == QLatin1String("questionmark.circle")) {
        p.drawEllipse(QRectF(s * 0.08, s * 0.08, s * 0.84, s * 0.84));
        QPainterPath hook;
        hook.moveTo(s * 0.37, s * 0.4);
        hook.cubicTo(QPointF(s * 0.37, s * 0.22), QPointF(s * 0.63, s * 0.22), QPointF(s * 0.63, s * 0.38));
        hook.cubicTo(QPointF(s * 0.63, s * 0.5), QPointF(s / 2, s * 0.5), QPointF(s / 2, s * 0.6));
        p.drawPath(hook);
        p.drawPoint(QPointF(s / 2, s * 0.73));
    } else if (symbol == QLatin1String("key") || symbol == QLatin1String("key.fill") ||
               symbol == QLatin1String("key.slash")) {
        // A key lying down: the bow on the left, the shaft with two bits to the right.
        const QRectF bow(s * 0.08, s * 0.3, s * 0.4, s * 0.4);
        if (symbol == QLatin1String("key.fill")) {
            p.setBrush(color);
            p.drawEllipse(bow);
            p.setBrush(Qt::NoBrush);
        } else {
            p.drawEllipse(bow);
        }
        p.drawLine(QPointF(s * 0.48, s / 2), QPointF(s * 0.92, s / 2));
        p.drawLine(QPointF(s * 0.78, s / 2), QPointF(s * 0.78, s * 0.68));
        p.drawLine(QPointF(s * 0.9, s / 2), QPointF(s * 0.9, s * 0.64));
        if (symbol == QLatin1String("key.slash"))
            p.drawLine(QPointF(s * 0.12, s * 0.12), QPointF(s * 0.88, s * 0.88));
    } else if (symbol == QLatin1String("chevron.down")) {
        p.drawPolyline(QPolygonF({QPointF(s * 0.2, s * 0.36), QPointF(s / 2, s * 0.66), QPointF(s * 0.8, s * 0.36)}));
    } else if (symbol == QLatin1String("chevron.right")) {
        p.drawPolyline(QPolygonF({QPointF(s * 0.36, s * 0.2), QPointF(s * 0.66, s / 2), QPointF(s * 0.36, s * 0.8)}));
    } else if (symbol == QLatin1String("trash")) {
        p.drawLine(QPointF(s * 0.15, s * 0.24), QPointF(s * 0.85, s * 0.24));
        p.drawLine(QPointF(s * 0.4, s * 0.12), QPointF(s * 0.6, s * 0.12));
        QPainterPath can;
        can.moveTo(s * 0.24, s * 0.24);
        can.lineTo(s * 0.3, s * 0.9);
        can.lineTo(s * 0.7, s * 0.9);
        can.lineTo(s * 0.76, s * 0.24);
        p.drawPath(can);
    } else if (symbol == QLatin1String("plus")) {
        p.drawLine(QPointF(s / 2, s * 0.18), QPointF(s / 2, s * 0.82));
        p.drawLine(QPointF(s * 0.18, s / 2), QPointF(s * 0.82, s / 2));
    } else if (symbol == QLatin1String("ellipsis.circle")) {
        p.drawEllipse(QRectF(s * 0.08, s * 0.08, s * 0.84, s * 0.84));
        p.setBrush(color);
        for (qreal x : {0.32, 0.5, 0.68})
            p.drawEllipse(QPointF(s * x, s / 2), s * 0.045, s * 0.045);
    } else if (symbol == QLatin1String("play.circle") || symbol == QLatin1String("play.circle.fill")) {
        // The outline form draws the ring and the triangle; the filled form cuts the triangle out of a disc.
        const QRectF ring(s * 0.06, s * 0.06, s * 0.88, s * 0.88);
        QPainterPath triangle;
        triangle.moveTo(s * 0.4, s * 0.3);
        triangle.lineTo(s * 0.72, s / 2);
        triangle.lineTo(s * 0.4, s * 0.7);
        triangle.closeSubpath();
        if (symbol == QLatin1String("play.circle")) {
            p.drawEllipse(ring);
            p.fillPath(triangle, color);
        } else {
            QPainterPath disc;
            disc.addEllipse(ring);
            p.fillPath(disc.subtracted(triangle), color);
        }
    } else if (symbol == QLatin1String("stop.circle.fill")) {
        QPainterPath disc;
        disc.addEllipse(QRectF(s * 0.06, s * 0.06, s * 0.88, s * 0.88));
        QPainterPath square;
        square.addRect(QRectF(s * 0.34, s * 0.34, s * 0.32, s * 0.32));
        p.fillPath(disc.subtracted(square), color);
    } else if (symbol == QLatin1String("arrow.triangle.branch")) {
        // A stem that forks into two arrows.
        p.drawLine(QPointF(s / 2, s * 0.9), QPointF(s / 2, s * 0.5));
        p.drawLine(QPointF(s / 2, s * 0.5), QPointF(s * 0.22, s * 0.18));
        p.drawLine(QPointF(s / 2, s * 0.5), QPointF(s * 0.78, s * 0.18));
        p.drawPolyline(
            QPolygonF({QPointF(s * 0.12, s * 0.32), QPointF(s * 0.2, s * 0.16), QPointF(s * 0.36, s * 0.14)}));
        p.drawPolyline(
            QPolygonF({QPointF(s * 0.88, s * 0.32), QPointF(s * 0.8, s * 0.16), QPointF(s * 0.64, s * 0.14)}));
    } else if (symbol == QLatin1String("slider.horizontal.3")) {
        // Three rails with a knob each, at different positions.
        const qreal knobs[] = {0.35, 0.65, 0.45};
        for (int i = 0; i < 3; ++i) {
            const qreal y = s * (0.25 + 0.25 * i);
            p.drawLine(QPointF(s * 0.1, y), QPointF(s * 0.9, y));
            p.setBrush(color);
            p.drawEllipse(QPointF(s * knobs[i], y), s * 0.08, s * 0.08);
            p.setBrush(Qt::NoBrush);
        }
    } else if (symbol == QLatin1String("equal")) {
        p.drawLine(QPointF(s * 0.2, s * 0.38), QPointF(s * 0.8, s * 0.38));
        p.drawLine(QPointF(s * 0.2, s * 0.62), QPointF(s * 0.8, s * 0.62));
    } else if (symbol == QLatin1String("circle") || symbol == QLatin1String("slash.circle") ||
               symbol == QLatin1String("slash.circle.fill")) {
        // The agent runs' status marks: a ring, a ring struck through, a disc with the stroke cut out.
        const QRectF ring(s * 0.08, s * 0.08, s * 0.84, s * 0.84);
        QPainterPath slash;
        slash.moveTo(s * 0.28, s * 0.72);
        slash.lineTo(s * 0.72, s * 0.28);
        if (symbol == QLatin1String("slash.circle.fill")) {
            QPainterPath disc;
            disc.addEllipse(ring);
            p.fillPath(disc.subtracted(cutStroke(slash, s)), color);
        } else {
            p.drawEllipse(ring);
            if (symbol == QLatin1String("slash.circle"))
                p.drawPath(slash);
        }
    } else if (symbol == QLatin1String("circle.dotted")) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        for (int i = 0; i < 12; ++i) {
            const qreal angle = i * M_PI / 6;
            p.drawEllipse(QPointF(s / 2 + std::cos(angle) * s * 0.4, s / 2 + std::sin(angle) * s * 0.4), s * 0.05,
                          s * 0.05);
        }
    } else if (symbol == QLatin1String("xmark.octagon.fill")) {
        QPolygonF octagon;
        for (int i = 0; i < 8; ++i) {
            const qreal angle = M_PI / 8 + i * M_PI / 4;
            octagon << QPointF(s / 2 + std::cos(angle) * s * 0.46, s / 2 + std::sin(angle) * s * 0.46);
        }
        QPainterPath shape;
        shape.addPolygon(octagon);
        shape.closeSubpath();
        p.fillPath(shape.subtracted(cutStroke(crossLines(s, 0.34), s)), color);
    } else if (symbol == QLatin1String("person.fill") || symbol == QLatin1String("person.crop.circle") ||
               symbol == QLatin1String("person.crop.circle.badge.plus")) {
        // The account's figure: a head over shoulders, filled on its own or drawn inside a ring.
        const bool ring = symbol != QLatin1String("person.fill");
        const qreal k = ring ? 0.62 : 1.0;
        p.fillPath(personFigure(s, k), color);
        if (ring) {
            const QRectF circle(s * 0.08, s * 0.08, s * 0.84, s * 0.84);
            p.drawEllipse(circle);
            if (symbol == QLatin1String("person.crop.circle.badge.plus")) {
                const QPointF b(s * 0.8, s * 0.22);
                QPainterPath badge;
                badge.addEllipse(b, s * 0.2, s * 0.2);
                QPainterPath plus;
                plus.moveTo(b - QPointF(s * 0.1, 0));
                plus.lineTo(b + QPointF(s * 0.1, 0));
                plus.moveTo(b - QPointF(0, s * 0.1));
                plus.lineTo(b + QPointF(0, s * 0.1));
                p.fillPath(badge.subtracted(cutStroke(plus, s)), color);
            }
        }
    } else if (symbol == QLatin1String("arrow.right") || symbol == QLatin1String("arrow.right.circle.fill")) {
        QPainterPath arrow;
        const bool disc = symbol == QLatin1String("arrow.right.circle.fill");
        const qreal l = disc ? 0.3 : 0.14;
        const qreal r = disc ? 0.7 : 0.86;
        const qreal h = disc ? 0.16 : 0.24;
        arrow.moveTo(s * l, s / 2);
        arrow.lineTo(s * r, s / 2);
        arrow.moveTo(s * (r - h), s * (0.5 - h));
        arrow.lineTo(s * r, s / 2);
        arrow.lineTo(s * (r - h), s * (0.5 + h));
        if (disc) {
            QPainterPath circle;
            circle.addEllipse(QRectF(s * 0.06, s * 0.06, s * 0.88, s * 0.88));
            p.fillPath(circle.subtracted(cutStroke(arrow, s)), color);
        } else {
            p.drawPath(arrow);
        }
    } else if (symbol == QLatin1String("rectangle.portrait.and.arrow.right")) {
        // Leaving: a door frame open on the right with an arrow going out of it.
        QPainterPath door;
        door.moveTo(s * 0.55, s * 0.25);
        door.lineTo(s * 0.55, s * 0.1);
        door.lineTo(s * 0.12, s * 0.1);
        door.lineTo(s * 0.12, s * 0.9);
        door.lineTo(s * 0.55, s * 0.9);
        door.lineTo(s * 0.55, s * 0.75);
        p.drawPath(door);
        p.drawLine(QPointF(s * 0.35, s / 2), QPointF(s * 0.92, s / 2));
        p.drawPolyline(QPolygonF({QPointF(s * 0.76, s * 0.34), QPointF(s * 0.92, s / 2), QPointF(s * 0.76, s * 0.66)}));
    } else if (symbol == QLatin1String("checkmark.circle")) {
        p.drawEllipse(QRectF(s * 0.08, s * 0.08, s * 0.84, s * 0.84));
        p.drawPolyline(
            QPolygonF({QPointF(s * 0.3, s * 0.52), QPointF(s * 0.44, s * 0.66), QPointF(s * 0.7, s * 0.36)}));
    } else if (symbol == QLatin1String("keyboard")) {
        // The settings tab symbols that desktop themes often lack: a keyboard with two rows of keys and a space bar,
        // and an "i" in a ring.
        p.drawRoundedRect(QRectF(s * 0.06, s * 0.24, s * 0.88, s * 0.54), s * 0.08, s * 0.08);
        for (int row = 0; row < 2; ++row) {
            for (int col = 0; col < 4; ++col)
                p.drawPoint(QPointF(s * (0.24 + 0.17 * col), s * (0.4 + 0.12 * row)));
        }
        p.drawLine(QPointF(s * 0.32, s * 0.65), QPointF(s * 0.68, s * 0.65));
    } else if (symbol == QLatin1String("info.circle")) {
        p.drawEllipse(QRectF(s * 0.08, s * 0.08, s * 0.84, s * 0.84));
        p.drawLine(QPointF(s / 2, s * 0.44), QPointF(s / 2, s * 0.72));
        p.drawPoint(QPointF(s / 2, s * 0.3));
    } else if (symbol == QLatin1String("pencil")) {
        // The unsaved-draft mark: a slanted pencil with its tip at the lower left.
        p.drawLine(QPointF(s * 0.26, s * 0.74), QPointF(s * 0.74, s * 0.26));
        p.drawLine(QPointF(s * 0.62, s * 0.18), QPointF(s * 0.82, s * 0.38));
        p.drawPolyline(
            QPolygonF({QPointF(s * 0.18, s * 0.66), QPointF(s * 0.14, s * 0.86), QPointF(s * 0.34, s * 0.82)}));
    } else if (symbol == QLatin1String("terminal") || symbol == QLatin1String("macwindow.on.rectangle") ||
               symbol == QLatin1String("chevron.left.forwardslash.chevron.right") ||
               symbol == QLatin1String("chevron.left.slash.chevron.right")) {
        // The coding tools of the switch ring: a prompt in a window, two windows, and the angle brackets of code.
        p.setBrush(Qt::NoBrush);
        if (symbol == QLatin1String("terminal")) {
            p.drawRoundedRect(QRectF(s * 0.08, s * 0.16, s * 0.84, s * 0.68), s * 0.1, s * 0.1);
            p.drawPolyline(
                QPolygonF{QPointF(s * 0.24, s * 0.36), QPointF(s * 0.38, s * 0.5), QPointF(s * 0.24, s * 0.64)});
            p.drawLine(QPointF(s * 0.46, s * 0.64), QPointF(s * 0.7, s * 0.64));
        } else if (symbol == QLatin1String("macwindow.on.rectangle")) {
            p.drawRoundedRect(QRectF(s * 0.26, s * 0.1, s * 0.66, s * 0.52), s * 0.08, s * 0.08);
            p.drawLine(QPointF(s * 0.26, s * 0.24), QPointF(s * 0.92, s * 0.24));
            p.drawPolyline(QPolygonF{QPointF(s * 0.18, s * 0.3), QPointF(s * 0.08, s * 0.3), QPointF(s * 0.08, s * 0.9),
                                     QPointF(s * 0.7, s * 0.9), QPointF(s * 0.7, s * 0.72)});
        } else {
            p.drawPolyline(
                QPolygonF{QPointF(s * 0.3, s * 0.25), QPointF(s * 0.08, s * 0.5), QPointF(s * 0.3, s * 0.75)});
            p.drawPolyline(
                QPolygonF{QPointF(s * 0.7, s * 0.25), QPointF(s * 0.92, s * 0.5), QPointF(s * 0.7, s * 0.75)});
            if (symbol == QLatin1String("chevron.left.forwardslash.chevron.right"))
                p.drawLine(QPointF(s * 0.58, s * 0.18), QPointF(s * 0.42, s * 0.82));
        }
    } else if (symbol == QLatin1String("checkmark.shield") || symbol == QLatin1String("eye.slash") ||
               symbol == QLatin1String("laptopcomputer") ||
               symbol == QLatin1String("antenna.radiowaves.left.and.right")) {
        // The onboarding's connection mark and privacy points.
        p.setBrush(Qt::NoBrush);
        if (symbol == QLatin1String("checkmark.shield")) {
            QPainterPath shield;
            shield.moveTo(s * 0.5, s * 0.08);
            shield.lineTo(s * 0.86, s * 0.22);
            shield.cubicTo(s * 0.86, s * 0.6, s * 0.72, s * 0.8, s * 0.5, s * 0.94);
            shield.cubicTo(s * 0.28, s * 0.8, s * 0.14, s * 0.6, s * 0.14, s * 0.22);
            shield.closeSubpath();
            p.drawPath(shield);
            p.drawPolyline(QPolygonF{QPointF(s * 0.34, s * 0.5), QPointF(s * 0.46, s * 0.62), QPointF(s * 0.67, s * 0.38)});
        } else if (symbol == QLatin1String("eye.slash")) {
            QPainterPath eye;
            eye.moveTo(s * 0.08, s * 0.5);
            eye.quadTo(s * 0.5, s * 0.1, s * 0.92, s * 0.5);
            eye.quadTo(s * 0.5, s * 0.9, s * 0.08, s * 0.5);
            p.drawPath(eye);
            p.drawEllipse(QPointF(s * 0.5, s * 0.5), s * 0.12, s * 0.12);
            p.drawLine(QPointF(s * 0.18, s * 0.14), QPointF(s * 0.82, s * 0.86));
        } else if (symbol == QLatin1String("laptopcomputer")) {
            p.drawRoundedRect(QRectF(s * 0.2, s * 0.2, s * 0.6, s * 0.44), s * 0.05, s * 0.05);
            p.drawLine(QPointF(s * 0.06, s * 0.78), QPointF(s * 0.94, s * 0.78));
        } else {
            p.drawLine(QPointF(s * 0.5, s * 0.42), QPointF(s * 0.5, s * 0.92));
            p.drawEllipse(QPointF(s * 0.5, s * 0.38), s * 0.05, s * 0.05);
            p.drawArc(QRectF(s * 0.3, s * 0.18, s * 0.4, s * 0.4), 120 * 16, 120 * 16);
            p.drawArc(QRectF(s * 0.3, s * 0.18, s * 0.4, s * 0.4), -60 * 16, 120 * 16);
            p.drawArc(QRectF(s * 0.12, s * 0.0, s * 0.76, s * 0.76), 125 * 16, 110 * 16);
            p.drawArc(QRectF(s * 0.12, s * 0.0, s * 0.76, s * 0.76), -55 * 16, 110 * 16);
        }
    } else if (symbol == QLatin1String("clock") || symbol == QLatin1String("bolt.fill")) {
        // The home statistics' symbols: a dial with two hands, and a filled lightning bolt.
        if (symbol == QLatin1String("clock")) {
            p.drawEllipse(QRectF(s * 0.1, s * 0.1, s * 0.8, s * 0.8));
            p.drawPolyline(
                QPolygonF{QPointF(s * 0.5, s * 0.26), QPointF(s * 0.5, s * 0.5), QPointF(s * 0.68, s * 0.6)});
        } else {
            p.setBrush(color);
            p.drawPolygon(QPolygonF{QPointF(s * 0.58, s * 0.06), QPointF(s * 0.2, s * 0.56),
                                    QPointF(s * 0.46, s * 0.56), QPointF(s * 0.4, s * 0.94), QPointF(s * 0.8, s * 0.42),
                                    QPointF(s * 0.54, s * 0.42)});
        }
    } else if (symbol == QLatin1String("record.circle") || symbol == QLatin1String("record.circle.fill") ||
               symbol == QLatin1String("stop.circle") || symbol == QLatin1String("folder")) {
        // The speaker-mode phases and the reveal button of a recording.
        const QRectF ring(s * 0.06, s * 0.06, s * 0.88, s * 0.88);
        if (symbol == QLatin1String("record.circle")) {
            p.drawEllipse(ring);
            QPainterPath dot;
            dot.addEllipse(QPointF(s / 2, s / 2), s * 0.2, s * 0.2);
            p.fillPath(dot, color);
        } else if (symbol == QLatin1String("record.circle.fill")) {
            QPainterPath disc;
            disc.addEllipse(ring);
            QPainterPath dot;
            dot.addEllipse(QPointF(s / 2, s / 2), s * 0.2, s * 0.2);
            QPainterPath gap;
            gap.addEllipse(QPointF(s / 2, s / 2), s * 0.29, s * 0.29);
            p.fillPath(disc.subtracted(gap).united(dot), color);
        } else if (symbol == QLatin1String("stop.circle")) {
            p.drawEllipse(ring);
            QPainterPath square;
            square.addRect(QRectF(s * 0.36, s * 0.36, s * 0.28, s * 0.28));
            p.fillPath(square, color);
        } else {
            QPainterPath folder;
            folder.moveTo(s * 0.08, s * 0.24);
            folder.lineTo(s * 0.38, s * 0.24);
            folder.lineTo(s * 0.46, s * 0.34);
            folder.lineTo(s * 0.92, s * 0.34);
            folder.lineTo(s * 0.92, s * 0.8);
            folder.lineTo(s * 0.08, s * 0.8);
            folder.closeSubpath();
            p.setBrush(Qt::NoBrush);
            p.drawPath(folder);
        }
    } else if (symbol == QLatin1String("command") || symbol == QLatin1String("return") ||
               symbol == QLatin1String("arrow.right") || symbol == QLatin1String("arrow.left.arrow.right") ||
               symbol == QLatin1String("chevron.right.2") || symbol == QLatin1String("chevron.left.2") ||
               symbol == QLatin1String("arrow.uturn.backward") || symbol == QLatin1String("minus")) {
        // The device actions and keyboard shortcuts of the shortcuts tab.
        p.setBrush(Qt::NoBrush);
        const auto chevron = [&](qreal x, bool right) {
            const qreal dx = right ? s * 0.18 : -s * 0.18;
            p.drawPolyline(QPolygonF{QPointF(x, s * 0.26), QPointF(x + dx, s * 0.5), QPointF(x, s * 0.74)});
        };
        if (symbol == QLatin1String("command")) {
            // ⌘: a square with a loop at each corner.
            const qreal a = s * 0.36;
            const qreal b = s * 0.64;
            const qreal r = s * 0.13;
            p.drawRect(QRectF(QPointF(a, a), QPointF(b, b)));
            for (QPointF c :
                 {QPointF(a - r, a - r), QPointF(b + r, a - r), QPointF(a - r, b + r), QPointF(b + r, b + r)})
                p.drawEllipse(c, r, r);
        } else if (symbol == QLatin1String("return")) {
            p.drawPolyline(
                QPolygonF{QPointF(s * 0.82, s * 0.2), QPointF(s * 0.82, s * 0.62), QPointF(s * 0.2, s * 0.62)});
            p.drawPolyline(
                QPolygonF{QPointF(s * 0.38, s * 0.44), QPointF(s * 0.2, s * 0.62), QPointF(s * 0.38, s * 0.8)});
        } else if (symbol == QLatin1String("arrow.right")) {
            p.drawLine(QPointF(s * 0.15, s / 2), QPointF(s * 0.85, s / 2));
            p.drawPolyline(
                QPolygonF{QPointF(s * 0.62, s * 0.27), QPointF(s * 0.85, s / 2), QPointF(s * 0.62, s * 0.73)});
        } else if (symbol == QLatin1String("arrow.left.arrow.right")) {
            p.drawLine(QPointF(s * 0.15, s * 0.34), QPointF(s * 0.85, s * 0.34));
            p.drawPolyline(
                QPolygonF{QPointF(s * 0.68, s * 0.18), QPointF(s * 0.85, s * 0.34), QPointF(s * 0.68, s * 0.5)});
            p.drawLine(QPointF(s * 0.15, s * 0.66), QPointF(s * 0.85, s * 0.66));
            p.drawPolyline(
                QPolygonF{QPointF(s * 0.32, s * 0.5), QPointF(s * 0.15, s * 0.66), QPointF(s * 0.32, s * 0.82)});
        } else if (symbol == QLatin1String("chevron.right.2")) {
            chevron(s * 0.3, true);
            chevron(s * 0.52, true);
        } else if (symbol == QLatin1String("chevron.left.2")) {
            chevron(s * 0.48, false);
            chevron(s * 0.7, false);
        } else if (symbol == QLatin1String("arrow.uturn.backward")) {
            QPainterPath turn;
            turn.moveTo(s * 0.2, s * 0.38);
            turn.lineTo(s * 0.62, s * 0.38);
            turn.arcTo(QRectF(s * 0.44, s * 0.38, s * 0.4, s * 0.4), 90, -180);
            turn.lineTo(s * 0.4, s * 0.78);
            p.drawPath(turn);
            p.drawPolyline(
                QPolygonF{QPointF(s * 0.36, s * 0.2), QPointF(s * 0.2, s * 0.38), QPointF(s * 0.36, s * 0.56)});
        } else {
            p.drawLine(QPointF(s * 0.2, s / 2), QPointF(s * 0.8, s / 2));
        }
    } else if (symbol == QLatin1String("dot.radiowaves.left.and.right") ||
               symbol == QLatin1String("antenna.radiowaves.left.and.right.slash") ||
               symbol.startsWith(QLatin1String("battery."))) {
        // The microphone card: a dot (or a mast) between radio waves, struck through when Bluetooth is unusable;
        // a battery filled to its band, or full with a bolt while charging.
        p.setBrush(Qt::NoBrush);
        if (symbol.startsWith(QLatin1String("battery."))) {
            const QRectF body(s * 0.06, s * 0.3, s * 0.78, s * 0.4);
            p.drawRoundedRect(body, s * 0.08, s * 0.08);
            p.setBrush(color);
            p.drawRect(QRectF(s * 0.86, s * 0.42, s * 0.08, s * 0.16));
            const bool bolt = symbol == QLatin1String("battery.100.bolt");
            const int percent = bolt ? 100 : symbol.mid(8).toInt();
            const QRectF inside = body.adjusted(s * 0.08, s * 0.08, -s * 0.08, -s * 0.08);
            if (percent > 0 && !bolt)
                p.fillRect(QRectF(inside.left(), inside.top(), inside.width() * percent / 100.0, inside.height()),
                           color);
            if (bolt) {
                p.setPen(Qt::NoPen);
                p.drawPolygon(QPolygonF{QPointF(s * 0.5, s * 0.2), QPointF(s * 0.3, s * 0.54),
                                        QPointF(s * 0.44, s * 0.54), QPointF(s * 0.38, s * 0.8),
                                        QPointF(s * 0.6, s * 0.44), QPointF(s * 0.46, s * 0.44)});
            }
        } else {
            const bool off = symbol != QLatin1String("dot.radiowaves.left.and.right");
            for (const qreal w : {0.34, 0.62}) {
                const QRectF arc(s * (0.5 - w / 2), s * (0.45 - w / 2), s * w, s * w);
                p.drawArc(arc, 120 * 16, 120 * 16);
                p.drawArc(arc, -60 * 16, 120 * 16);
            }
            if (off) {
                p.drawLine(QPointF(s / 2, s * 0.45), QPointF(s / 2, s * 0.92));
                p.drawLine(QPointF(s * 0.12, s * 0.12), QPointF(s * 0.88, s * 0.88));
            }
            p.setBrush(color);
            p.drawEllipse(QPointF(s / 2, s * 0.45), s * 0.07, s * 0.07);
        }
    } else if (symbol == QLatin1String("person.crop.circle.badge.exclamationmark")) {
        // The account's figure in its ring, with an exclamation mark cut out of a badge at the top right.
        const qreal k = 0.62;
        p.fillPath(personFigure(s, k), color);
        p.drawEllipse(QRectF(s * 0.08, s * 0.08, s * 0.84, s * 0.84));
        const QPointF b(s * 0.8, s * 0.22);
        QPainterPath badge;
        badge.addEllipse(b, s * 0.2, s * 0.2);
        QPainterPath mark;
        mark.moveTo(b - QPointF(0, s * 0.11));
        mark.lineTo(b + QPointF(0, s * 0.03));
        mark.moveTo(b + QPointF(0, s * 0.1));
        mark.lineTo(b + QPointF(0, s * 0.1));
        p.fillPath(badge.subtracted(cutStroke(mark, s)), color);
    } else if (symbol == QLatin1String("checkmark.seal.fill") || symbol == QLatin1String("internaldrive") ||
               symbol == QLatin1String("chart.bar")) {
        // The advanced and about tabs: the signed-in note and two of the privacy points.
        if (symbol == QLatin1String("checkmark.seal.fill")) {
            QPolygonF seal;
            for (int i = 0; i < 24; ++i) {
                const qreal angle = M_PI * 2 * i / 24;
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
        } else if (symbol == QLatin1String("internaldrive")) {
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(s * 0.08, s * 0.3, s * 0.84, s * 0.4), s * 0.08, s * 0.08);
            p.drawLine(QPointF(s * 0.08, s * 0.5), QPointF(s * 0.92, s * 0.5));
            p.setBrush(color);
            p.drawEllipse(QPointF(s * 0.78, s * 0.6), s * 0.035, s * 0.035);
        } else {
            p.setPen(Qt::NoPen);
            p.setBrush(color);
            const qreal heights[] = {0.35, 0.6, 0.8};
            for (int i = 0; i < 3; ++i)
                p.drawRoundedRect(QRectF(s * (0.14 + 0.26 * i), s * (0.9 - heights[i]), s * 0.2, s * heights[i]),
                                  s * 0.04, s * 0.04);
        }
    } else if (symbol == QLatin1String("circle.fill") || symbol == QLatin1String("ellipsis") ||
               symbol == QLatin1String("exclamationmark") || symbol == QLatin1String("exclamationmark.circle")) {
        // The assistant panel's step marks, its "more" button and its error mark.
        p.setBrush(color);
        if (symbol == QLatin1String("circle.fill")) {
            p.setPen(Qt::NoPen);
            p.drawEllipse(QRectF(s * 0.2, s * 0.2, s * 0.6, s * 0.6));
        } else if (symbol == QLatin1String("ellipsis")) {
            p.setPen(Qt::NoPen);
            for (const qreal x : {0.2, 0.5, 0.8})
                p.drawEllipse(QPointF(s * x, s / 2), s * 0.09, s * 0.09);
        } else {
            const bool ring = symbol == QLatin1String("exclamationmark.circle");
            if (ring) {
                p.setBrush(Qt::NoBrush);
                p.drawEllipse(QRectF(s * 0.08, s * 0.08, s * 0.84, s * 0.84));
                p.setBrush(color);
            }
            p.drawLine(QPointF(s / 2, s * (ring ? 0.28 : 0.12)), QPointF(s / 2, s * (ring ? 0.56 : 0.66)));
            p.setPen(Qt::NoPen);
            p.drawEllipse(QPointF(s / 2, s * (ring ? 0.71 : 0.85)), s * 0.07, s * 0.07);
        }
    } else if (symbol == QLatin1String("house") || symbol == QLatin1String("book") ||
               symbol == QLatin1String("gearshape") || symbol == QLatin1String("clock.arrow.circlepath")) {
        // The pages of the sidebar: a house, an open book, a cog and a clock with an arrow going round it.
        p.setBrush(Qt::NoBrush);
        if (symbol == QLatin1String("house")) {
            p.drawPolyline(
                QPolygonF{QPointF(s * 0.08, s * 0.5), QPointF(s * 0.5, s * 0.12), QPointF(s * 0.92, s * 0.5)});
            p.drawPolyline(QPolygonF{QPointF(s * 0.2, s * 0.4), QPointF(s * 0.2, s * 0.88), QPointF(s * 0.8, s * 0.88),
                                     QPointF(s * 0.8, s * 0.4)});
            p.drawRect(QRectF(s * 0.42, s * 0.62, s * 0.16, s * 0.26));
        } else if (symbol == QLatin1String("book")) {
            for (const qreal side : {-1.0, 1.0}) {
                QPainterPath page;
                page.moveTo(s * 0.5, s * 0.26);
                page.quadTo(s * (0.5 + side * 0.2), s * 0.14, s * (0.5 + side * 0.42), s * 0.2);
                page.lineTo(s * (0.5 + side * 0.42), s * 0.8);
                page.quadTo(s * (0.5 + side * 0.2), s * 0.74, s * 0.5, s * 0.86);
                p.drawPath(page);
            }
            p.drawLine(QPointF(s * 0.5, s * 0.26), QPointF(s * 0.5, s * 0.86));
        } else if (symbol == QLatin1String("gearshape")) {
            // Eight teeth round a wheel with a hole in the middle.
            QPainterPath wheel;
            wheel.addEllipse(QPointF(s / 2, s / 2), s * 0.3, s * 0.3);
            for (int i = 0; i < 8; ++i) {
                QPainterPath tooth;
                tooth.addRect(QRectF(-s * 0.08, -s * 0.44, s * 0.16, s * 0.2));
                wheel = wheel.united(QTransform().translate(s / 2, s / 2).rotate(45.0 * i).map(tooth));
            }
            QPainterPath hole;
            hole.addEllipse(QPointF(s / 2, s / 2), s * 0.12, s * 0.12);
            p.fillPath(wheel.subtracted(hole), color);
        } else {
            p.drawArc(QRectF(s * 0.12, s * 0.12, s * 0.76, s * 0.76), 150 * 16, -300 * 16);
            p.drawPolyline(
                QPolygonF{QPointF(s * 0.06, s * 0.26), QPointF(s * 0.16, s * 0.4), QPointF(s * 0.3, s * 0.3)});
            p.drawPolyline(
                QPolygonF{QPointF(s * 0.5, s * 0.3), QPointF(s * 0.5, s * 0.52), QPointF(s * 0.64, s * 0.6)});
        }
    } else if (symbol == QLatin1String("accessibility") || symbol == QLatin1String("rectangle.dashed.badge.record") ||
               symbol == QLatin1String("text.alignleft") || symbol == QLatin1String("cursorarrow.rays")) {
        // The guide's permission rows and two of the dictation scenes.
        p.setBrush(Qt::NoBrush);
        if (symbol == QLatin1String("accessibility")) {
            // A figure with open arms in a ring.
            p.drawEllipse(QRectF(s * 0.06, s * 0.06, s * 0.88, s * 0.88));
            p.setBrush(color);
            p.drawEllipse(QPointF(s / 2, s * 0.26), s * 0.07, s * 0.07);
            p.setBrush(Qt::NoBrush);
            p.drawLine(QPointF(s * 0.24, s * 0.4), QPointF(s * 0.76, s * 0.4));
            p.drawLine(QPointF(s / 2, s * 0.4), QPointF(s / 2, s * 0.58));
            p.drawPolyline(QPolygonF{QPointF(s * 0.36, s * 0.8), QPointF(s / 2, s * 0.58), QPointF(s * 0.64, s * 0.8)});
        } else if (symbol == QLatin1String("rectangle.dashed.badge.record")) {
            QPen dashed = p.pen();
            dashed.setStyle(Qt::DashLine);
            p.setPen(dashed);
            p.drawRect(QRectF(s * 0.06, s * 0.16, s * 0.7, s * 0.56));
            QPainterPath dot;
            dot.addEllipse(QPointF(s * 0.76, s * 0.72), s * 0.18, s * 0.18);
            p.fillPath(dot, color);
        } else if (symbol == QLatin1String("text.alignleft")) {
            const qreal lengths[] = {0.8, 0.56, 0.8, 0.44};
            for (int i = 0; i < 4; ++i) {
                const qreal y = s * (0.2 + 0.2 * i);
                p.drawLine(QPointF(s * 0.1, y), QPointF(s * (0.1 + lengths[i]), y));
            }
        } else {
            QPainterPath arrow;
            arrow.addPolygon(QPolygonF{QPointF(s * 0.42, s * 0.36), QPointF(s * 0.42, s * 0.94),
                                       QPointF(s * 0.56, s * 0.8), QPointF(s * 0.66, s * 0.96),
                                       QPointF(s * 0.74, s * 0.92), QPointF(s * 0.64, s * 0.76),
                                       QPointF(s * 0.84, s * 0.76)});
            arrow.closeSubpath();
            p.fillPath(arrow, color);
            for (const QLineF &ray :
                 {QLineF(s * 0.3, s * 0.28, s * 0.18, s * 0.16), QLineF(s * 0.42, s * 0.22, s * 0.42, s * 0.06),
                  QLineF(s * 0.54, s * 0.28, s * 0.66, s * 0.16), QLineF(s * 0.3, s * 0.4, s * 0.14, s * 0.4)})
                p.drawLine(ray);
        }
    } else if (symbol == QLatin1String("curlybraces") || symbol == QLatin1String("network")) {
        // Two more coding tools: a pair of braces, and three nodes joined as a network.
        p.setBrush(Qt::NoBrush);
        if (symbol == QLatin1String("curlybraces")) {
            for (const qreal side : {-1.0, 1.0}) {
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
        } else {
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
    } else if (symbol == QLatin1String("hammer.fill") || symbol == QLatin1String("cup.and.saucer.fill") ||
               symbol == QLatin1String("ladybug.fill") || symbol == QLatin1String("pencil.and.outline") ||
               symbol == QLatin1String("sparkle") || symbol == QLatin1String("bolt.horizontal.fill")) {
        // The coding tools' marks in the switch ring.
        if (symbol == QLatin1String("hammer.fill")) {
            QPainterPath head;
            head.addRoundedRect(QRectF(s * 0.18, s * 0.12, s * 0.56, s * 0.24), s * 0.05, s * 0.05);
            QPainterPath handle;
            handle.addRect(QRectF(s * 0.44, s * 0.36, s * 0.14, s * 0.56));
            p.fillPath(head.united(handle), color);
        } else if (symbol == QLatin1String("cup.and.saucer.fill")) {
            QPainterPath cup;
            cup.addPolygon(QPolygonF{QPointF(s * 0.14, s * 0.26), QPointF(s * 0.7, s * 0.26),
                                     QPointF(s * 0.64, s * 0.7), QPointF(s * 0.2, s * 0.7)});
            cup.closeSubpath();
            p.fillPath(cup, color);
            p.setBrush(Qt::NoBrush);
            p.drawArc(QRectF(s * 0.6, s * 0.32, s * 0.26, s * 0.24), -90 * 16, 180 * 16);
            p.drawLine(QPointF(s * 0.06, s * 0.84), QPointF(s * 0.86, s * 0.84));
        } else if (symbol == QLatin1String("ladybug.fill")) {
            QPainterPath body;
            body.addEllipse(QRectF(s * 0.18, s * 0.26, s * 0.64, s * 0.66));
            QPainterPath head;
            head.addEllipse(QRectF(s * 0.36, s * 0.08, s * 0.28, s * 0.24));
            QPainterPath seam;
            seam.moveTo(s / 2, s * 0.3);
            seam.lineTo(s / 2, s * 0.92);
            p.fillPath(body.united(head).subtracted(cutStroke(seam, s)), color);
        } else if (symbol == QLatin1String("pencil.and.outline")) {
            p.drawLine(QPointF(s * 0.3, s * 0.62), QPointF(s * 0.74, s * 0.18));
            p.drawPolyline(
                QPolygonF{QPointF(s * 0.24, s * 0.56), QPointF(s * 0.2, s * 0.72), QPointF(s * 0.36, s * 0.68)});
            p.drawLine(QPointF(s * 0.1, s * 0.88), QPointF(s * 0.9, s * 0.88));
        } else if (symbol == QLatin1String("sparkle")) {
            QPainterPath star;
            const QPointF c(s / 2, s / 2);
            const qreal r = s * 0.44;
            star.moveTo(c.x(), c.y() - r);
            star.quadTo(c, QPointF(c.x() + r, c.y()));
            star.quadTo(c, QPointF(c.x(), c.y() + r));
            star.quadTo(c, QPointF(c.x() - r, c.y()));
            star.quadTo(c, QPointF(c.x(), c.y() - r));
            p.fillPath(star, color);
        } else {
            p.setPen(Qt::NoPen);
            p.setBrush(color);
            p.drawPolygon(QPolygonF{QPointF(s * 0.06, s * 0.58), QPointF(s * 0.56, s * 0.2), QPointF(s * 0.5, s * 0.44),
                                    QPointF(s * 0.94, s * 0.42), QPointF(s * 0.44, s * 0.8),
                                    QPointF(s * 0.5, s * 0.56)});
        }
    } else {
        return false;
    }
    return true;
}

} // namespace

bool hasSymbol(const QString &symbol)
{
    QImage scratch(4, 4, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&scratch);
    return paintSymbol(p, symbol, Qt::black, 4);
}

QPixmap drawSymbol(const QString &symbol, const QColor &color, int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    QPen pen(color, qMax<qreal>(1.0, s / 12.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    if (!paintSymbol(p, symbol, color, s)) {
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
    const QString key =
        symbol + QLatin1Char('|') + QString::number(color.rgba(), 16) + QLatin1Char('|') + QString::number(size);
    if (const auto found = drawn.constFind(key); found != drawn.cend())
        return *found;
    const QPixmap made = drawSymbol(symbol, color, size);
    drawn.insert(key, made);
    return made;
}

QIcon icon(const QString &symbol, const QColor &color)
{
    // Never the desktop theme's icon: its full-colour pictures would stand among our monochrome symbols, and a
    // lookup in an icon folder without a cache costs a file probe per folder of the theme.
    // One icon per symbol and colour: every new icon's pixmaps enter Qt's pixmap cache under keys of their own, so a
    // view rebuilt at each dictation would fill that cache with copies nobody asks for again.
    static QHash<QPair<QString, QRgb>, QIcon> drawnIcons;
    const QPair<QString, QRgb> key{symbol, color.rgba()};
    if (const auto found = drawnIcons.constFind(key); found != drawnIcons.cend())
        return *found;
    QIcon drawnIcon;
    for (int size : {16, 18, 22, 24, 32, 48})
        drawnIcon.addPixmap(pixmap(symbol, color, size));
    drawnIcons.insert(key, drawnIcon);
    return drawnIcon;
}

} // namespace IconRegistry
