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
    // The formatter's sign is the direction: negative values lie in the past.
    formatter->format(value == 0 ? 0.0 : -value, icuUnit(unit), out, status);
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

} // namespace RelativeDate
