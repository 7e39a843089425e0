// The review of a finished dictation before it is inserted: the draft in the HUD's editor, the countdown that
// commits it by itself, the commit and the cancel, and the metric record every ended review leaves.
#include "dictation/AppController.h"

#include "delivery/InjectionReviewMode.h"
#include "platform/PermissionManager.h"
#include "stores/DictationMetricsStore.h"
#include "support/Log.h"
#include "support/Settings.h"

#include <chrono>

// Until this is called, recordReviewMetric has no store and only logs. A second call replaces the
// earlier services.
void AppController::attachActionServices(const ActionServices &services)
{
    m_actions.emplace(services);
}

// The delivery is copied into shared ownership, and the draft and edited flag are reset before the
// countdown starts, since its end submits whatever draft is set.
void AppController::beginReview(const PendingDelivery &delivery)
{
    m_pendingDelivery = std::make_shared<PendingDelivery>(delivery);
    m_reviewDraftText = delivery.originalText;
    m_reviewEdited = false;
    setState(DictationState::reviewing);
    showHUD(HUDPhase::reviewing());
    startReviewCountdown();
}

void AppController::startReviewCountdown()
{
    m_reviewAutoSubmitTask.cancel();
    const int seconds = InjectionReview::timeoutSeconds(m_c.settings);
    // Set before the task starts, so the first round finds its value already shown and sends no
    // second signal.
    m_reviewRemainingSeconds = seconds;
    QPointer<AppController> self(this);
    m_reviewAutoSubmitTask = TaskHandle::start(
        [self, seconds](CancelToken token) { return reviewCountdown(self, seconds, std::move(token)); });
    Q_EMIT reviewChanged();
    Q_EMIT changed();
}

QCoro::Task<void> AppController::reviewCountdown(QPointer<AppController> self, int seconds, CancelToken token)
{
    using namespace std::chrono_literals;
    // With 3 seconds the rounds show 3, 2 and 1, each followed by a one-second sleep, and the
    // draft is submitted after the third. A timeout of 0 skips the loop and submits without
    // waiting.
    for (int remaining = seconds; remaining >= 1; --remaining) {
        if (!self || token.isCancelled())
            co_return;
        if (self->m_reviewRemainingSeconds != remaining) {
            self->m_reviewRemainingSeconds = remaining;
            Q_EMIT self->reviewChanged();
            Q_EMIT self->changed();
        }
        Clock &clock = self->m_c.clock;
        try {
            co_await clock.sleep(1s, token);
        } catch (const CancelledError &) {
            // The check at the top of the next round ends the loop.
        }
    }
    // A reset that raced the wake-up has cancelled the token and cleared the delivery; finishReview checks both.
    if (self && !token.isCancelled())
        self->finishReview(true);
}

void AppController::updateReviewDraft(const QString &text)
{
    m_reviewDraftText = text;
    // The first real change stops the countdown for the rest of this review. The flag stays set
    // even if the user types the original text back, so the metric still reports an edit.
    if (m_pendingDelivery && text != m_pendingDelivery->originalText && !m_reviewEdited) {
        m_reviewEdited = true;
        cancelReviewCountdown();
    }
    Q_EMIT reviewChanged();
    Q_EMIT changed();
}

void AppController::cancelReviewCountdown()
{
    // With no task and no seconds left there is nothing to cancel, and no signals are sent.
    if (!m_reviewAutoSubmitTask.isValid() && m_reviewRemainingSeconds < 1)
        return;
    m_reviewRemainingSeconds = 0;
    m_reviewAutoSubmitTask.cancel();
    m_reviewAutoSubmitTask = TaskHandle();
    Q_EMIT reviewChanged();
    Q_EMIT changed();
}

// Submits the draft, either from the countdown (autoSubmitted true) or on request. Without a
// pending delivery it does nothing, so a repeated call after the reset has no effect.
void AppController::finishReview(bool autoSubmitted)
{
    if (!m_pendingDelivery)
        return;
    const QString draft = m_reviewDraftText;
    // A draft of nothing but whitespace is not inserted; it ends as a cancelled review and is
    // recorded as one.
    if (draft.trimmed().isEmpty()) {
        cancelReview();
        return;
    }
    // When the countdown made this call, it cancels its own token here. That coroutine has no
    // await left, so the delivery below still runs.
    m_reviewAutoSubmitTask.cancel();
    m_reviewAutoSubmitTask = TaskHandle();
    const bool edited = m_reviewEdited;
    // Kept alive here: the reset at the end of the delivery clears the field.
    const std::shared_ptr<PendingDelivery> delivery = m_pendingDelivery;
    m_processedText = draft;
    Q_EMIT changed();
    recordReviewMetric(*delivery, draft, autoSubmitted, edited, false);
    // Without this permission the HUD is left as it is for deliverDirectly.
    if (m_c.permissions.axGranted())
        showHUD(HUDPhase::hidden());
    deliverDirectly(*delivery, draft);
}

void AppController::cancelReview()
{
    // The record is made before resetSession, which clears the pending delivery. Without a
    // delivery the HUD and the session are still reset.
    if (m_pendingDelivery)
        recordReviewMetric(*m_pendingDelivery, m_reviewDraftText, false, m_reviewEdited, true);
    showHUD(HUDPhase::hidden());
    resetSession();
}

void AppController::recordReviewMetric(const PendingDelivery &delivery, const QString &draft, bool autoSubmitted,
                                       bool userEdited, bool cancelled)
{
    if (!m_actions) {
        Log::write(QStringLiteral("[Dictate] 审阅指标无处记录"));
        return;
    }
    const QDateTime now = m_c.clock.now();
    // A review with no valid start time is recorded with a preview of 0 ms; one begun four seconds
    // ago gives 4000.
    const qint64 previewMs = delivery.previewStartedAt.isValid() ? delivery.previewStartedAt.msecsTo(now) : 0;
    m_actions->metrics.insert(DictationMetricsStore::makeRecord(now, toString(delivery.mode), delivery.source,
                                                                delivery.originalText, draft, autoSubmitted, userEdited,
                                                                previewMs, cancelled));
}
