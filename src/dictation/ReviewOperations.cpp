/*
 * Stands in for a review when none is in progress: each operation here only logs its own name, so
 * a call from the card changes nothing but leaves a trace. The arguments are dropped, which also
 * keeps the draft text out of the log.
 */
#include "dictation/ReviewOperations.h"

#include "support/Log.h"

namespace {

void logUnavailable(const QString &what)
{
    Log::line(QStringLiteral("[VoiceHUD] no review in progress: %@"), {what});
}

} // namespace

void InertReviewOperations::updateReviewDraft(const QString &)
{
    logUnavailable(QStringLiteral("updateReviewDraft"));
}

void InertReviewOperations::cancelReviewCountdown()
{
    logUnavailable(QStringLiteral("cancelReviewCountdown"));
}

void InertReviewOperations::finishReview(bool)
{
    logUnavailable(QStringLiteral("finishReview"));
}

void InertReviewOperations::cancelReview()
{
    logUnavailable(QStringLiteral("cancelReview"));
}
