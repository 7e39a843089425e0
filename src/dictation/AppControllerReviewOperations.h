#pragma once

#include "dictation/ReviewOperations.h"

#include <QPointer>

class AppController;

// The HUD's review card bound to the coordinator. The card is built before the coordinator exists, so the
// coordinator is attached afterwards; until then nothing is under review and the card's calls go nowhere.
class AppControllerReviewOperations final : public ReviewOperations {
    Q_OBJECT
public:
    using ReviewOperations::ReviewOperations;

    void attach(AppController &controller);

    QString reviewDraftText() const override;
    int reviewRemainingSeconds() const override;
    bool reviewEdited() const override;
    void updateReviewDraft(const QString &text) override;
    void cancelReviewCountdown() override;
    void finishReview(bool autoSubmitted) override;
    void cancelReview() override;

private:
    QPointer<AppController> m_controller;
};
