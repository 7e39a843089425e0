#include "support/RelativeDate.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

TEST(RelativeDate, ShortChinesePhrasesInTheChosenUnit)
{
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

    const struct {
        qint64 seconds;
        const char *expected;
    } ages[] = {{-3, "现在"}, {0, "现在"}, {59, "59秒前"}, {60, "1分钟前"}, {119, "1分钟前"}, {300, "5分钟前"}};
    for (const auto &a : ages)
        EXPECT_EQ(RelativeDate::agoInSecondsOrMinutes(a.seconds), QString::fromUtf8(a.expected)) << a.seconds;
}
