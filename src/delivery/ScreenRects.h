#pragma once

#include <QList>
#include <QRectF>

#include <optional>

// Rectangle tests of the screen-text reader, in global screen coordinates. Only a positive width and height show
// anything: a zero-size rectangle is no rectangle, and rectangles that merely touch do not meet.
namespace ScreenRects {

inline bool usable(const QRectF &r)
{
    return r.width() > 0 && r.height() > 0;
}

inline std::optional<QRectF> intersection(const QRectF &a, const QRectF &b)
{
    if (!usable(a) || !usable(b))
        return std::nullopt;
    const QRectF r = a.intersected(b);
    return usable(r) ? std::optional<QRectF>(r) : std::nullopt;
}

inline bool contains(const QRectF &outer, const QRectF &inner)
{
    return usable(outer) && usable(inner) && outer.left() <= inner.left() && outer.top() <= inner.top() &&
           inner.right() <= outer.right() && inner.bottom() <= outer.bottom();
}

inline bool anyIntersects(const QList<QRectF> &clips, const QRectF &r)
{
    for (const QRectF &clip : clips)
        if (intersection(clip, r))
            return true;
    return false;
}

inline bool anyContains(const QList<QRectF> &clips, const QRectF &r)
{
    for (const QRectF &clip : clips)
        if (contains(clip, r))
            return true;
    return false;
}

// Every region cut to frame, in order, without the ones that vanish.
inline QList<QRectF> clipped(const QList<QRectF> &regions, const QRectF &frame)
{
    QList<QRectF> out;
    for (const QRectF &region : regions)
        if (const std::optional<QRectF> r = intersection(region, frame))
            out.append(*r);
    return out;
}

} // namespace ScreenRects
