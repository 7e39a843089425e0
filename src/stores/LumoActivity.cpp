/*
 * Sums samples into calendar days of the given zone, then lays those days out in week columns; a
 * day without samples becomes a zero cell, a date outside the window an empty one.
 */
#include "stores/LumoActivity.h"

#include <QHash>

#include <cmath>

LumoActivity LumoActivity::build(const QList<Entry> &entries, const QDateTime &reference, const QTimeZone &zone)
{
    const QDate lastDay = reference.toTimeZone(zone).date();
    const QDate firstDay = lastDay.addDays(-(kDayCount - 1));

    LumoActivity model;
    model.today = lastDay.startOfDay(zone);
    model.start = firstDay.startOfDay(zone);

    QHash<QDate, Day> sums;
    for (const Entry &entry : entries) {
        // Instants are compared, not days: a sample later on the reference's own day is dropped
        // too.
        if (entry.date > reference || entry.date < model.start)
            continue;
        const QDate date = entry.date.toTimeZone(zone).date();
        auto it = sums.find(date);
        if (it == sums.end())
            it = sums.insert(date, Day{date.startOfDay(zone)});
        if (entry.count > 0)
            it->count += entry.count;
        // One NaN added here would make the whole day's sum NaN.
        if (std::isfinite(entry.seconds) && entry.seconds >= 0)
            it->seconds += entry.seconds;
        if (entry.characters > 0)
            it->characters += entry.characters;
    }

    // Qt numbers Monday 1 to Sunday 7: the days from the Monday of the first day's week to the first day.
    const int offset = firstDay.dayOfWeek() - 1;
    // A first day on Wednesday gives offset 2, so two empty cells lead. At most 6 + 365 = 371
    // cells are needed, exactly 53 * 7.
    const QDate gridStart = firstDay.addDays(-offset);
    model.weeks.reserve(kColumns);
    for (int c = 0; c < kColumns; ++c) {
        Column column;
        column.reserve(7);
        for (int r = 0; r < 7; ++r) {
            const QDate date = gridStart.addDays(7 * c + r);
            if (date < firstDay || date > lastDay)
                column.append(std::nullopt);
            else
                column.append(sums.value(date, Day{date.startOfDay(zone)}));
        }
        model.weeks.append(std::move(column));
    }
    return model;
}
