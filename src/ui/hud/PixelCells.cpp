/*
 * Computes the cells of two animations purely from the arguments, keeping no state between frames:
 * the same time and size give the same picture. The caller passes the time in, and
 * pixelCanvasTime() supplies it in the unit both expect.
 */
#include "ui/hud/PixelCells.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <numbers>

QList<PixelCell> pixelWaveBarCells(double level, double t, double width, double height, int rows, double gap)
{
    QList<PixelCell> cells;
    if (rows < 1)
        return cells;
    // Square cells fill the height exactly: height 20, 4 rows and gap 2 give s = (20 - 6) / 4 =
    // 3.5 and a step of 5.5, so width 53 holds 55 / 5.5 = 10 columns.
    const double s = (height - gap * (rows - 1)) / rows;
    const double d = gap + s;
    const int n = d > 0 ? int((width + gap) / d) : 0;
    const int columns = std::max(n, 1);
    cells.reserve(columns * rows);
    for (int c = 0; c < columns; ++c) {
        // Runs from 0 at the edges to 1 in the middle; a single column skips the division by zero.
        const double envelope = n >= 2 ? std::sin(std::numbers::pi * c / (columns - 1)) : 1.0;
        // Each column has its own silence threshold, from 0.045 to 0.0625, so they do not all go
        // dark at one level.
        const double floor = 0.045 + 0.0025 * ((29 * c) % 8);
        const double base = std::max(std::min(level, 1.0) - floor, 0.0) / (1 - floor);
        int lit = 0;
        if (base > 0) {
            const double weight = 0.4 + 0.6 * envelope;
            const double amplitude = std::min(1.35 * std::pow(base, 0.45), 1.0);
            const double wobble =
                (0.6 * std::sin(0.7 * c + (9 + (c % 7)) * t) + 0.4 * std::sin(1.3 * c + 0.6 * (13 + (c % 5)) * t) + 1) /
                2;
            const double fill = (0.2 + 0.8 * wobble) * weight * amplitude + 0.12;
            // fill can reach 1.12, so it is capped at rows; above the threshold at least one cell
            // stays lit.
            lit = fill >= 1 ? rows : std::max(1, int(std::round(fill * rows)));
        }
        const double breathing = 0.2 + 0.3 * (std::sin((0.6 + 0.13 * (c % 5)) * t + 1.1 * c) + 1) / 2;
        for (int r = 0; r < rows; ++r) {
            const double opacity = r < lit ? 0.95 : (r == 0 && lit == 0 ? breathing : 0.16);
            cells.append({QRectF(d * c, height - s * (r + 1) - gap * r, s, s), opacity});
        }
    }
    return cells;
}

QList<PixelCell> pixelShimmerCells(double t, double width, double height, double gap)
{
    QList<PixelCell> cells;
    const double s = height;
    const double d = height + gap;
    const int n = d > 0 ? int((width + gap) / d) : 0;
    const int count = std::max(n, 1);
    const double last = n > 1 ? n - 1 : 1;
    const double bright = (std::sin(2.4 * t) + 1) / 2 * last;
    cells.reserve(count);
    // With 10 cells the centre moves between 0 and 9; a centre at 4 lights cells 3 to 5, one at 0
    // only cells 0 and 1.
    for (int i = 0; i < count; ++i)
        cells.append({QRectF(d * i, 0, s, s), std::abs(i - bright) < 1.6 ? 0.95 : 0.16});
    return cells;
}

double pixelCanvasTime()
{
    static const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return double(reference.msecsTo(QDateTime::currentDateTimeUtc())) / 1000.0;
}
