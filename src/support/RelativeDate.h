#pragma once

#include <QDateTime>
#include <QString>

// Short Chinese phrases for a time in the past ("现在", "59秒前", "5分钟前"), from ICU's relative date-time formatter
// in the zh_CN locale with the short style.
namespace RelativeDate {

enum class Unit { second, minute, hour, day, week, month, year };

// value units ago, in the unit the caller picks, always as a number ("1天前", not "昨天"); 0 seconds reads "现在".
// A fraction is printed as it is.
QString ago(double value, Unit unit);

// An age in whole seconds below a minute, else in whole minutes; a negative age counts as 0.
QString agoInSecondsOrMinutes(qint64 seconds);

// The age of date at now in the largest unit of which it holds at least one whole (seconds, minutes, hours, days,
// weeks, months, years), counted in whole units; months and years follow the local calendar. A date at or after now
// reads "现在".
QString agoInLargestUnit(const QDateTime &date, const QDateTime &now);

} // namespace RelativeDate
