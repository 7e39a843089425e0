#include "support/RelativeDate.h"

#include <unicode/locid.h>
#include <unicode/reldatefmt.h>

#include <memory>
#include <mutex>

namespace RelativeDate {

namespace {

URelativeDateTimeUnit icuUnit(Unit unit)
{
    switch (unit) {
    case Unit::second:
        return UDAT_REL_UNIT_SECOND;
    case Unit::minute:
        return UDAT_REL_UNIT_MINUTE;
    case Unit::hour:
        return UDAT_REL_UNIT_HOUR;
    case Unit::day:
        return UDAT_REL_UNIT_DAY;
    case Unit::week:
        return UDAT_REL_UNIT_WEEK;
    case Unit::month:
        return UDAT_REL_UNIT_MONTH;
    case Unit::year:
        return UDAT_REL_UNIT_YEAR;
    }
    return UDAT_REL_UNIT_SECOND;
}

} // namespace

QString ago(double value, Unit unit)
{
    // A formatter is costly to build; one per process, used under a lock (ICU formatters are not thread-safe).
    static std::mutex mutex;
    static std::unique_ptr<icu::RelativeDateTimeFormatter> formatter;
    std::lock_guard lock(mutex);
    UErrorCode status = U_ZERO_ERROR;
    if (!formatter) {
        formatter = std::make_unique<icu::RelativeDateTimeFormatter>(icu::Locale("zh_CN"), nullptr, UDAT_STYLE_SHORT,
                                                                     UDISPCTX_CAPITALIZATION_NONE, status);
        if (U_FAILURE(status)) {
            formatter.reset();
            return {};
        }
    }
    icu::UnicodeString out;
    // The formatter's sign is the direction: negative values lie in the past. Other values than 0 are always numeric
    // ("1天前", never "昨天"); 0 reads as the word for now.
    if (value == 0)
        formatter->format(0.0, icuUnit(unit), out, status);
    else
        formatter->formatNumeric(-value, icuUnit(unit), out, status);
    if (U_FAILURE(status))
        return {};
    return QString(reinterpret_cast<const QChar *>(out.getBuffer()), out.length());
}

QString agoInSecondsOrMinutes(qint64 seconds)
{
    seconds = std::max<qint64>(seconds, 0);
    if (seconds < 60)
        return ago(double(seconds), Unit::second);
    return ago(double(seconds / 60), Unit::minute);
}

QString agoInLargestUnit(const QDateTime &date, const QDateTime &now)
{
    const qint64 seconds = date.secsTo(now);
    if (seconds <= 0)
        return ago(0, Unit::second);
    if (seconds < 60)
        return ago(double(seconds), Unit::second);
    if (seconds < 3600)
        return ago(double(seconds / 60), Unit::minute);
    if (seconds < 86400)
        return ago(double(seconds / 3600), Unit::hour);

    // Whole calendar months between the two local times: a month is complete once the same day and time is reached.
    const QDateTime from = date.toLocalTime();
    const QDateTime to = now.toLocalTime();
    int months = (to.date().year() - from.date().year()) * 12 + (to.date().month() - from.date().month());
    if (months > 0 && from.addMonths(months) > to)
        --months;
    if (months >= 12)
        return ago(double(months / 12), Unit::year);
    if (months >= 1)
        return ago(double(months), Unit::month);
    const qint64 days = seconds / 86400;
    if (days >= 7)
        return ago(double(days / 7), Unit::week);
    return ago(double(days), Unit::day);
}

} // namespace RelativeDate
