#pragma once

#include <QString>

#include <optional>

class Settings;

// Whether a finished dictation is shown for review before it is pasted, and how long the review countdown lasts.
// Both are read from the settings at each use.
enum class InjectionReviewMode { off, longText, always };

QString toString(InjectionReviewMode mode);
std::optional<InjectionReviewMode> injectionReviewModeFromString(const QString &text);

namespace InjectionReview {

inline const QString modeKey = QStringLiteral("injection.reviewMode");
inline const QString timeoutKey = QStringLiteral("injection.reviewTimeoutSec");

// The stored mode, or off when it is missing or not one of the raw values.
InjectionReviewMode current(const Settings &settings);

// The stored seconds clamped to 1...10 when stored as a number with an exact integer value; 2 otherwise.
int timeoutSeconds(const Settings &settings);

// off never reviews, always does; longText reviews texts of 24 or more user-perceived characters.
bool reviewsBeforePaste(InjectionReviewMode mode, const QString &text);

} // namespace InjectionReview
