/*
 * Turns the days of the activity grid into shades, labels and texts, and maps pointer positions to
 * days. The functions keep no state and work from their arguments. The pitch and content width
 * that geometry() returns are what hoverDate() and tooltipPosition() take, so one layout has to
 * feed both. A hovered point becomes a date, findDay() finds that date's cell again, and the cell
 * gives the tooltip's corner.
 */
#include "ui/main-window/home/ActivityHeatMap.h"

#include "support/ChineseDates.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace ActivityHeatMap {

int level(const LumoActivity::Day &day)
{
    // The count alone decides level 0: one dictation of 0 seconds still gets level 1.
    if (day.count < 1)
        return 0;
    // Upper bounds are exclusive: 90 seconds gives 3 rather than 2, and 240 gives 4.
    if (day.seconds < 30)
        return 1;
    if (day.seconds < 90)
        return 2;
    if (day.seconds < 240)
        return 3;
    return 4;
}

qreal levelOpacity(int level)
{
    static constexpr qreal kOpacities[] = {0.06, 0.22, 0.42, 0.64, 0.90};
    return kOpacities[std::clamp(level, 0, 4)];
}

Geometry geometry(qreal width, int columns)
{
    // Returns before the division by columns; the pitch of 0 makes hoverDate() answer none.
    if (columns <= 0)
        return {std::max(width, kLabelWidth), std::max(width, kLabelWidth) - kLabelWidth, 0};
    // With 10 columns the least total is 32 + 10 × 12 = 152: a width of 100 gives 152 and pitch
    // 12, a width of 332 gives pitch 30.
    const qreal total = std::max(width, kLabelWidth + kMinimumPitch * columns);
    const qreal contentWidth = total - kLabelWidth;
    return {total, contentWidth, contentWidth / columns};
}

namespace {

std::optional<QDateTime> firstPresentDate(const QList<LumoActivity::Column> &weeks, int column)
{
    if (column < 0 || column >= weeks.size())
        return std::nullopt;
    for (const std::optional<LumoActivity::Day> &cell : weeks[column]) {
        if (cell)
            return cell->date;
    }
    return std::nullopt;
}

bool sameMonth(const QDateTime &a, const QDateTime &b, const QTimeZone &zone)
{
    const QDate x = a.toTimeZone(zone).date();
    const QDate y = b.toTimeZone(zone).date();
    return x.year() == y.year() && x.month() == y.month();
}

} // namespace

std::optional<QDateTime> monthLabelDate(const QList<LumoActivity::Column> &weeks, int column, const QTimeZone &zone)
{
    const std::optional<QDateTime> first = firstPresentDate(weeks, column);
    if (!first)
        return std::nullopt;
    const int columns = int(weeks.size());
    if (column == 0) {
        if (columns < 3)
            return std::nullopt;
        // The second column would label its own new month right beside this one, so the first
        // stays blank: with 28 March, then 4 April, column 1 gets the label.
        const std::optional<QDateTime> next = firstPresentDate(weeks, 1);
        return next && sameMonth(*first, *next, zone) ? first : std::nullopt;
    }
    if (column >= columns - 1)
        return std::nullopt;
    const std::optional<QDateTime> previous = firstPresentDate(weeks, column - 1);
    return previous && !sameMonth(*first, *previous, zone) ? first : std::nullopt;
}

QString monthLabel(const QDateTime &date, const QTimeZone &zone)
{
    return QString::number(date.toTimeZone(zone).date().month()) + QStringLiteral("月");
}

QString dayTitle(const QDateTime &date, const QTimeZone &zone)
{
    // The weekday is named in Chinese ("星期五") whatever the process locale.
    return ChineseDates::locale().toString(date.toTimeZone(zone), QStringLiteral("yyyy年M月d日 dddd"));
}

QString daySummary(const LumoActivity::Day &day)
{
    if (day.count < 1)
        return QStringLiteral("暂无听写记录");
    // Clamped first: rounding a value beyond the 64-bit range (or not a number) has no defined result.
    constexpr double kLimit = 9.2e18;
    // NaN is handled apart because std::clamp would hand it through.
    const double seconds = std::isnan(day.seconds) ? 0.0 : std::clamp(day.seconds, 0.0, kLimit);
    const long long whole = std::llround(seconds);
    // Decided after rounding: 59.6 becomes 60 and reads 1 分 0 秒.
    const QString duration =
        whole > 59 ? QStringLiteral("%1 分 %2 秒").arg(whole / 60).arg(whole % 60) : QStringLiteral("%1 秒").arg(whole);
    return QStringLiteral("%1 次听写 · %2 · %3 字").arg(day.count).arg(duration).arg(day.characters);
}

QString accessibleName(const LumoActivity::Day &day, const QTimeZone &zone)
{
    return dayTitle(day.date, zone) + QStringLiteral("，") + daySummary(day);
}

std::optional<QDateTime> hoverDate(const std::optional<QPointF> &point, const QList<LumoActivity::Column> &weeks,
                                   qreal contentWidth, qreal pitch)
{
    if (!point || weeks.isEmpty() || pitch <= 0)
        return std::nullopt;
    const QPointF p = *point;
    if (p.x() < 0 || p.y() < 0 || p.x() >= contentWidth || p.y() >= kGridHeight)
        return std::nullopt;
    // The division may round up to the column count at the right edge, so the index is capped.
    const int column = std::min(int(weeks.size()) - 1, int(p.x() / pitch));
    const int row = int(p.y() / kRowPitch);
    const LumoActivity::Column &cells = weeks[column];
    if (row >= cells.size() || !cells[row])
        return std::nullopt;
    return cells[row]->date;
}

std::optional<Cell> findDay(const QList<LumoActivity::Column> &weeks, const QDateTime &date)
{
    for (int c = 0; c < weeks.size(); ++c) {
        for (int r = 0; r < weeks[c].size(); ++r) {
            if (weeks[c][r] && weeks[c][r]->date == date)
                return Cell{c, r};
        }
    }
    return std::nullopt;
}

QPointF tooltipPosition(const Cell &cell, qreal pitch, qreal contentWidth)
{
    // The lower limit is applied last, so content narrower than the tooltip gives 0, not a
    // negative x.
    const qreal x =
        std::max<qreal>(0, std::min((cell.column + 0.5) * pitch - kTooltipWidth / 2, contentWidth - kTooltipWidth));
    // The 64 is the tooltip's height and a 2 px gap: row 4 starts at 74, the tooltip at 10, ending
    // at 72.
    const qreal y = cell.row <= 2 ? kGridTop + kRowPitch * (cell.row + 1) + 2 : kGridTop + kRowPitch * cell.row - 64;
    return {x, y};
}

} // namespace ActivityHeatMap
