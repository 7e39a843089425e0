/*
 * Checks the Chinese phrases for an age from tables of values and expected texts. The unit is
 * named by the caller, picked between seconds and minutes, or taken as the largest one that fits
 * between two dates.
 */
#include "support/RelativeDate.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

TEST(RelativeDate, ShortChinesePhrasesInTheChosenUnit)
{
    // Zero reads as "now" instead of a count, and a fraction such as 1.5 is kept.
    const struct {
        double value;
        RelativeDate::Unit unit;
        const char *expected;
    } cases[] = {
        {0, RelativeDate::Unit::second, "现在"},    {59, RelativeDate::Unit::second, "59秒前"},
        {5, RelativeDate::Unit::minute, "5分钟前"}, {1.5, RelativeDate::Unit::minute, "1.5分钟前"},
        {3, RelativeDate::Unit::hour, "3小时前"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RelativeDate::ago(c.value, c.unit), QString::fromUtf8(c.expected)) << c.value;

    // Minutes are cut, not rounded: 119 s is still 1 minute. A negative age, a time in the future,
    // reads as "now".
    const struct {
        qint64 seconds;
        const char *expected;
    } ages[] = {{-3, "现在"}, {0, "现在"}, {59, "59秒前"}, {60, "1分钟前"}, {119, "1分钟前"}, {300, "5分钟前"}};
    for (const auto &a : ages)
        EXPECT_EQ(RelativeDate::agoInSecondsOrMinutes(a.seconds), QString::fromUtf8(a.expected)) << a.seconds;
}

TEST(RelativeDate, LargestWholeUnitOfAnAge)
{
    // Local dates at noon in June of 2026, so the months and years below follow the calendar without a DST change.
    const QDateTime now(QDate(2026, 6, 15), QTime(12, 0), Qt::LocalTime);
    // Months follow the calendar: 15 May to 15 June is 31 days and makes one month. Starting 60 s
    // later falls just short of it, and the 30 whole days left give 30 / 7 = 4 weeks.
    const struct {
        QDateTime date;
        const char *expected;
    } cases[] = {
        {now.addSecs(30), "现在"},
        {now, "现在"},
        {now.addSecs(-59), "59秒前"},
        {now.addSecs(-60), "1分钟前"},
        {now.addSecs(-3599), "59分钟前"},
        {now.addSecs(-3600), "1小时前"},
        {now.addSecs(-86399), "23小时前"},
        {now.addDays(-1), "1天前"},
        {now.addDays(-6), "6天前"},
        {now.addDays(-7), "1周前"},
        {now.addDays(-29), "4周前"},
        {now.addMonths(-1), "1个月前"},
        {now.addMonths(-1).addSecs(60), "4周前"},
        {now.addMonths(-11), "11个月前"},
        {now.addYears(-1), "1年前"},
        {now.addYears(-3).addDays(-20), "3年前"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RelativeDate::agoInLargestUnit(c.date, now), QString::fromUtf8(c.expected))
            << c.date.toString().toStdString();
}
