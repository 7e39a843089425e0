#pragma once

#include <QList>
#include <QRectF>

// One square of the HUD's pixel canvases, in canvas coordinates (y down), with the opacity of its fill.
struct PixelCell {
    QRectF rect;
    double opacity = 0;
};

// The level bars: columns of rows cells lit from the bottom by the input level, tallest in the middle, each column
// flickering at its own rate; in silence one softly pulsing bottom cell per column. t: seconds since 2001-01-01.
QList<PixelCell> pixelWaveBarCells(double level, double t, double width, double height, int rows, double gap);

// The thinking shimmer: a row of cells with a bright band sweeping back and forth.
QList<PixelCell> pixelShimmerCells(double t, double width, double height, double gap);

// Seconds since 2001-01-01 00:00 UTC, the time base of both canvases.
double pixelCanvasTime();
