#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

// Dates and times on screen are written in Chinese whatever the process locale (a desktop under LANG=C or en_US
// still shows a Chinese interface), in the local time zone.
namespace ChineseDates {

// The zh_CN locale, for the styles and names (weekdays) of dates shown to the user.
QLocale locale();
// The time of day in the short style, hours and minutes: "14:05".
QString shortTime(const QDateTime &date);
// The date in the short style and the time of day: "2026/3/4 14:05".
QString shortDateTime(const QDateTime &date);

} // namespace ChineseDates
