/*
 * Formats dates with a fixed zh_CN QLocale instead of the default one; both text functions convert
 * to local time first, so a UTC value shows local hours.
 */
#include "support/ChineseDates.h"

namespace ChineseDates {

QLocale locale()
{
    return QLocale(QLocale::Chinese, QLocale::China);
}

QString shortTime(const QDateTime &date)
{
    return locale().toString(date.toLocalTime().time(), QLocale::ShortFormat);
}

QString shortDateTime(const QDateTime &date)
{
    const QLocale zh = locale();
    const QDateTime local = date.toLocalTime();
    return zh.toString(local.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           zh.toString(local.time(), QLocale::ShortFormat);
}

} // namespace ChineseDates
