#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QTimeZone>

#include <optional>

// The activity heat map of the home page: the 365 days ending with a reference day, in week columns from Monday
// (row 0) to Sunday (row 6), each cell holding that day's dictations, seconds and characters. A pure value built from
// samples, a reference instant and the time zone whose calendar splits the days; intensity and colour are the
// card's business.
struct LumoActivity {
    static constexpr int kDayCount = 365;
    static constexpr int kColumns = 53;

    // One sample: dictations at some moment of a day.
    struct Entry {
        QDateTime date;
        double seconds = 0;
        qint64 characters = 0;
        qint64 count = 0;
    };

    // One cell: the sums of the entries that fell on the day starting at `date`.
    struct Day {
        QDateTime date; // the start of the day in the calendar's zone
        qint64 count = 0;
        double seconds = 0;
        qint64 characters = 0;

        bool operator==(const Day &) const = default;
    };

    using Column = QList<std::optional<Day>>; // always 7 cells, Monday first

    int dayCount = kDayCount;
    QDateTime start; // the first day shown: today moved back 364 days
    QDateTime today; // the start of the reference instant's day
    QList<Column> weeks;

    bool operator==(const LumoActivity &) const = default;

    // Entries later than the reference instant or before the first day are ignored; negative counts, characters and
    // seconds (and seconds that are not finite) add nothing. Days are those of the Gregorian calendar in `zone`.
    static LumoActivity build(const QList<Entry> &entries, const QDateTime &reference, const QTimeZone &zone);
};
