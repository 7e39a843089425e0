/*
 * Converts the review mode to and from its stored text and derives the review decision and
 * countdown from the settings. Unusable stored values fall back to a default here, so callers get
 * no error.
 */
#include "delivery/InjectionReviewMode.h"

#include "support/Settings.h"
#include "support/Text.h"

#include <cmath>

QString toString(InjectionReviewMode mode)
{
    switch (mode) {
    case InjectionReviewMode::off: return QStringLiteral("off");
    case InjectionReviewMode::longText: return QStringLiteral("longText");
    case InjectionReviewMode::always: return QStringLiteral("always");
    }
    return {};
}

std::optional<InjectionReviewMode> injectionReviewModeFromString(const QString &text)
{
    // Matching against toString keeps both directions in step; the comparison is exact, so
    // "LongText" matches nothing. A new mode must join this list too.
    for (auto mode : {InjectionReviewMode::off, InjectionReviewMode::longText, InjectionReviewMode::always})
        if (text == toString(mode))
            return mode;
    return std::nullopt;
}

namespace InjectionReview {

InjectionReviewMode current(const Settings &settings)
{
    return injectionReviewModeFromString(settings.stringOr(modeKey, QString())).value_or(InjectionReviewMode::off);
}

int timeoutSeconds(const Settings &settings)
{
    constexpr int fallback = 2;
    if (const auto whole = settings.intValue(timeoutKey))
        return int(std::clamp<qint64>(*whole, 1, 10));
    const auto number = settings.doubleValue(timeoutKey);
    // Infinity equals its own truncation, so only the finite check stops it; 2.5 fails the
    // whole-number test.
    if (!number || !std::isfinite(*number) || std::trunc(*number) != *number)
        return fallback;
    // Clamping before the cast keeps a huge value such as 1e12 within int: it gives 10.
    return int(std::clamp(*number, 1.0, 10.0));
}

bool reviewsBeforePaste(InjectionReviewMode mode, const QString &text)
{
    switch (mode) {
    case InjectionReviewMode::off: return false;
    case InjectionReviewMode::always: return true;
    case InjectionReviewMode::longText: return Text::graphemeCount(text) >= 24;
    }
    return false;
}

} // namespace InjectionReview
