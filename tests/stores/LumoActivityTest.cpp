/*
 * Builds year grids from a reference instant, a zone and a list of entries, then checks their
 * shape, their per-day sums and their independence from the machine's time zone. presentDays
 * flattens the columns into one list, dayAt searches that list and expectWholeYear checks it for
 * gaps. The tests check the whole shape first and then compare single days, which are looked up by
 * their start in the grid's zone.
 */
#include "QtPrinters.h"

#include "account/AccountStatistics.h"
#include "stores/LumoActivity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Eight hours east of UTC in seconds (8 * 3600); a fixed offset has no daylight saving, so its
// days all last 24 hours.
const QTimeZone kBeijing(28800);

QDateTime at(int y, int m, int d, int h = 0, int min = 0, int s = 0, const QTimeZone &zone = kBeijing)
{
    return QDateTime(QDate(y, m, d), QTime(h, min, s), zone);
}

// Walks column by column and top to bottom, so the list is in calendar order when the grid is;
// absent cells are skipped.
QList<LumoActivity::Day> presentDays(const LumoActivity &model)
{
    QList<LumoActivity::Day> days;
    for (const auto &column : model.weeks)
        for (const auto &cell : column)
            if (cell)
                days.append(*cell);
    return days;
}

// The start must be the exact start of the day, not just a moment within it. An absent day gives
// nullopt, which equals no Day, so comparing it with an expected Day fails.
std::optional<LumoActivity::Day> dayAt(const LumoActivity &model, const QDateTime &start)
{
    for (const auto &day : presentDays(model))
        if (day.date == start)
            return day;
    return std::nullopt;
}

// 365 consecutive calendar days in the zone, from start to today, with 53 columns of 7 around them.
void expectWholeYear(const LumoActivity &model, const QTimeZone &zone)
{
    ASSERT_EQ(model.weeks.size(), 53);
    for (const auto &column : model.weeks)
        ASSERT_EQ(column.size(), 7);
    const auto days = presentDays(model);
    ASSERT_EQ(days.size(), 365);
    EXPECT_EQ(model.dayCount, 365);
    EXPECT_EQ(days.first().date, model.start);
    EXPECT_EQ(days.last().date, model.today);
    // Steps by calendar day, not by 24 hours, so a day of 23 or 25 hours still counts as one step.
    for (qsizetype i = 1; i < days.size(); ++i)
        ASSERT_EQ(days[i].date, days[i - 1].date.toTimeZone(zone).date().addDays(1).startOfDay(zone)) << i;
}

} // namespace

TEST(LumoActivityTest, NoEntriesGiveAYearOfEmptyDays)
{
    const auto model = LumoActivity::build({}, at(2025, 3, 5, 14, 30), kBeijing);
    expectWholeYear(model, kBeijing);
    EXPECT_EQ(model.today, at(2025, 3, 5));
    EXPECT_EQ(model.start, at(2024, 3, 6));
    for (const auto &day : presentDays(model))
        ASSERT_EQ(day, (LumoActivity::Day{day.date}));
}

TEST(LumoActivityTest, WeekdayOfTheReferenceSetsTheAbsentCells)
{
    // The grid has 53 * 7 = 371 cells for 365 days, so 6 are absent, split between the first and
    // the last column. Rows run from Monday (0) to Sunday (6): for Saturday 5 are absent before
    // the start and 1 after today, which is why both numbers agree in each case.
    struct Case {
        const char *name;
        QDateTime reference;
        int absentAtStart; // in the first column
        int todayRow;      // in the last column
    };
    const Case cases[] = {
        {"Monday", at(2025, 3, 3, 9), 0, 0},
        {"Sunday", at(2025, 3, 2, 23, 59), 6, 6},
        {"Saturday", at(2025, 3, 1), 5, 5},
    };
    for (const auto &c : cases) {
        const auto model = LumoActivity::build({}, c.reference, kBeijing);
        expectWholeYear(model, kBeijing);
        for (int r = 0; r < 7; ++r) {
            EXPECT_EQ(model.weeks.first()[r].has_value(), r >= c.absentAtStart) << c.name << " first column row " << r;
            EXPECT_EQ(model.weeks.last()[r].has_value(), r <= c.todayRow) << c.name << " last column row " << r;
        }
        EXPECT_EQ(model.weeks.last()[c.todayRow]->date, model.today) << c.name;
    }
}

TEST(LumoActivityTest, EntriesAreSummedPerDayWithinTheYearUpToTheReference)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const QDateTime reference = at(2025, 3, 3, 10);
    const auto model = LumoActivity::build(
        {
            {reference, 1, 10, 1},                 // at the reference instant: counted
            {reference.addSecs(1), 50, 50, 50},    // later the same day: ignored
            {at(2025, 3, 3, 0, 0, 1), 2.5, 5, 2},  // earlier the same day: added
            {at(2024, 3, 4), 4, 4, 4},             // the first day's start: counted
            {at(2024, 3, 3, 23, 59, 59), 9, 9, 9}, // before the first day: ignored
            {at(2025, 1, 1, 8), nan, -4, -1},      // nothing to add, the day still shows zeros
            {at(2025, 1, 1, 20), -3, 7, 2},        // negative seconds add nothing
            {at(2025, 1, 2, 1), std::numeric_limits<double>::infinity(), 1, 1},
        },
        reference, kBeijing);
    expectWholeYear(model, kBeijing);
    EXPECT_EQ(model.start, at(2024, 3, 4));

    // The count is 1 + 2, the seconds 1 + 2.5 and the characters 10 + 5.
    EXPECT_EQ(dayAt(model, at(2025, 3, 3)), (LumoActivity::Day{at(2025, 3, 3), 3, 3.5, 15}));
    EXPECT_EQ(dayAt(model, at(2024, 3, 4)), (LumoActivity::Day{at(2024, 3, 4), 4, 4, 4}));
    // Each field is judged on its own: -3 seconds add nothing, while the same entry's 7 characters
    // and count of 2 do.
    EXPECT_EQ(dayAt(model, at(2025, 1, 1)), (LumoActivity::Day{at(2025, 1, 1), 2, 0, 7}));
    EXPECT_EQ(dayAt(model, at(2025, 1, 2)), (LumoActivity::Day{at(2025, 1, 2), 1, 0, 1}));
    qint64 total = 0;
    for (const auto &day : presentDays(model))
        total += day.count;
    EXPECT_EQ(total, 10);
}

TEST(LumoActivityTest, DaylightSavingChangesKeepAYearOfDays)
{
    const QTimeZone newYork("America/New_York");
    ASSERT_TRUE(newYork.isValid());
    // The year up to this date holds both clock changes in New York: a 25-hour day in November
    // 2024 and the 23-hour 9 March 2025, on which the entry falls.
    const QDateTime reference = at(2025, 6, 1, 12, 0, 0, newYork);
    const auto model = LumoActivity::build({{at(2025, 3, 9, 3, 30, 0, newYork), 60, 1, 1}}, reference, newYork);
    expectWholeYear(model, newYork);
    EXPECT_EQ(model.today, at(2025, 6, 1, 0, 0, 0, newYork));
    EXPECT_EQ(dayAt(model, QDate(2025, 3, 9).startOfDay(newYork))->seconds, 60);
}

// Run also as two ctest entries with TZ=Asia/Shanghai and TZ=America/New_York: the signed-in grid must not move.
TEST(LumoActivityTest, SignedInGridIgnoresTheMachinesTimeZone)
{
    const QByteArray tz = qgetenv("TZ");
    if (!tz.isEmpty()) {
        EXPECT_EQ(QTimeZone::systemTimeZoneId(), tz) << "the zone under test is the system's";
    }

    AccountStatistics stats;
    stats.today = "2025-03-01";
    stats.days = {
        {"2025-03-01", 2, 1500, 30}, {"2025-02-30", 5, 5000, 5}, {"", 6, 6000, 6}, {"2025-02-27", 1, 250, -3}};
    const auto reference = stats.parseDay();
    ASSERT_TRUE(reference);
    // Midnight of 1 March eight hours east is 16:00 UTC the day before; QDateTime compares
    // instants, so the two sides may be in different zones.
    EXPECT_EQ(*reference, QDateTime(QDate(2025, 2, 28), QTime(16, 0), Qt::UTC));

    const auto entries = stats.activityEntries();
    ASSERT_EQ(entries.size(), 2) << "days that do not parse are left out";
    EXPECT_EQ(entries[0].date, *reference);
    EXPECT_EQ(entries[0].seconds, 1.5);
    EXPECT_EQ(entries[0].characters, 30);
    EXPECT_EQ(entries[0].count, 2);
    EXPECT_EQ(entries[1].date, QDateTime(QDate(2025, 2, 26), QTime(16, 0), Qt::UTC));
    EXPECT_EQ(entries[1].characters, -3) << "passed through; the heat map clamps";

    const auto model = LumoActivity::build(entries, *reference, kBeijing);
    expectWholeYear(model, kBeijing);
    EXPECT_EQ(model.today, *reference);
    EXPECT_EQ(model.start, QDateTime(QDate(2024, 3, 1), QTime(16, 0), Qt::UTC));
    EXPECT_EQ(model.weeks.last()[5], (LumoActivity::Day{*reference, 2, 1.5, 30})) << "2025-03-01 is a Saturday";
    // 250 gives 0.25 seconds, and the -3 characters are clamped to 0 by the grid.
    EXPECT_EQ(dayAt(model, entries[1].date), (LumoActivity::Day{entries[1].date, 1, 0.25, 0}));
}
