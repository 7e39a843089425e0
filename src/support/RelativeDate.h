#pragma once

#include <QString>

// Short Chinese phrases for a time in the past ("现在", "59秒前", "5分钟前"), from ICU's relative date-time formatter
// in the zh_CN locale with the short style.
namespace RelativeDate {

enum class Unit { second, minute, hour, day };

// value units ago, in the unit the caller picks; 0 seconds reads "现在". A fraction is printed as it is.
QString ago(double value, Unit unit);

// An age in whole seconds below a minute, else in whole minutes; a negative age counts as 0.
QString agoInSecondsOrMinutes(qint64 seconds);

} // namespace RelativeDate
