#pragma once

#include "stores/LumoActivity.h"

#include <QDateTime>
#include <QPointF>
#include <QString>
#include <QTimeZone>

#include <chrono>
#include <optional>

// The rules of the activity heat map, free of widgets: levels, geometry, month labels, day texts, the pointer's day
// and the tooltip's place. Sizes are in logical pixels.
namespace ActivityHeatMap {

constexpr qreal kLabelWidth = 32;   // the weekday column, left of the scrolling part
constexpr qreal kRowPitch = 14;     // one weekday row
constexpr qreal kMinimumPitch = 12; // the narrowest week column
constexpr qreal kSquare = 10;
constexpr qreal kSquareRadius = 1.5;
constexpr qreal kMonthRowHeight = 12;
constexpr qreal kGridTop = 18; // the month row and 6 px of space
constexpr qreal kAreaHeight = 122;
constexpr qreal kGridHeight = 7 * kRowPitch;
constexpr qreal kTooltipWidth = 224;
constexpr qreal kTooltipHeight = 62;
constexpr qreal kSwatch = 8;
constexpr qreal kHoverOpacity = 0.65;
constexpr int kMaximumWidth = 820;
constexpr std::chrono::seconds kRefreshInterval{60};

// 0 (no dictation) to 4 (four minutes or more).
int level(const LumoActivity::Day &day);
// The opacity of the ink for a level.
qreal levelOpacity(int level);

struct Geometry {
    qreal total = 0;        // the weekday column and the scrolling content
    qreal contentWidth = 0; // the month row and the grid
    qreal pitch = 0;        // one week column
    bool operator==(const Geometry &) const = default;
};
// For the width the area is given: the grid fills it, but no column gets narrower than the minimum (it scrolls).
Geometry geometry(qreal width, int columns);

// The date a week column's month label shows: at the first column whose first day starts a month, and on the very
// first column only when the second one starts no new month; never on the last column.
std::optional<QDateTime> monthLabelDate(const QList<LumoActivity::Column> &weeks, int column, const QTimeZone &zone);
// "3月".
QString monthLabel(const QDateTime &date, const QTimeZone &zone);

// "2025年3月7日 星期五" in the default locale.
QString dayTitle(const QDateTime &date, const QTimeZone &zone);
// "3 次听写 · 2 分 5 秒 · 120 字", or "暂无听写记录".
QString daySummary(const LumoActivity::Day &day);
// What assistive technology reads for a day: title and summary.
QString accessibleName(const LumoActivity::Day &day, const QTimeZone &zone);

// The date of the present day under a point of the grid (origin at its top left); none off the grid or over an
// empty slot.
std::optional<QDateTime> hoverDate(const std::optional<QPointF> &point, const QList<LumoActivity::Column> &weeks,
                                   qreal contentWidth, qreal pitch);

struct Cell {
    int column = 0;
    int row = 0;
    bool operator==(const Cell &) const = default;
};
// The first present day with that date, columns from the left and rows from the top.
std::optional<Cell> findDay(const QList<LumoActivity::Column> &weeks, const QDateTime &date);

// The tooltip's top-left corner in the scrolling content: centred over the column, kept within the content, below
// the rows Monday to Wednesday and above the others.
QPointF tooltipPosition(const Cell &cell, qreal pitch, qreal contentWidth);

} // namespace ActivityHeatMap
