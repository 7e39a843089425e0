/*
 * Passes the review card's reads and actions on to the attached AppController and relays its
 * reviewChanged signal. The QPointer turns null when the controller is destroyed, so reads then
 * give empty text, 0 or false, and actions do nothing.
 */
#include "dictation/AppControllerReviewOperations.h"

#include "dictation/AppController.h"

void AppControllerReviewOperations::attach(AppController &controller)
{
    // Without this, attaching the same controller twice would relay each change twice, and a
    // replaced one would still signal.
    if (m_controller)
        disconnect(m_controller, nullptr, this, nullptr);
    m_controller = &controller;
    connect(&controller, &AppController::reviewChanged, this, &ReviewOperations::reviewChanged);
    // Listeners that read the defaults before the attach now read the controller's values.
    Q_EMIT reviewChanged();
}

QString AppControllerReviewOperations::reviewDraftText() const
{
    return m_controller ? m_controller->reviewDraftText() : QString();
}

int AppControllerReviewOperations::reviewRemainingSeconds() const
{
    return m_controller ? m_controller->reviewRemainingSeconds() : 0;
}

bool AppControllerReviewOperations::reviewEdited() const
{
    return m_controller && m_controller->reviewEdited();
}

void AppControllerReviewOperations::updateReviewDraft(const QString &text)
{
    if (m_controller)
        m_controller->updateReviewDraft(text);
}

void AppControllerReviewOperations::cancelReviewCountdown()
{
    if (m_controller)
        m_controller->cancelReviewCountdown();
}

void AppControllerReviewOperations::finishReview(bool autoSubmitted)
{
    if (m_controller)
        m_controller->finishReview(autoSubmitted);
}

void AppControllerReviewOperations::cancelReview()
{
    if (m_controller)
        m_controller->cancelReview();
}

#include "moc_AppControllerReviewOperations.cpp"
