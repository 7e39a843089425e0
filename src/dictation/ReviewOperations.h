#pragma once

#include <QObject>
#include <QString>

// The coordinator's review of a finished dictation before it is inserted, as the HUD's review card sees it: the
// draft, the auto-submit countdown and whether the user edited, and the operations the card calls. Main thread.
class ReviewOperations : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QString reviewDraftText() const = 0;
    // Whole seconds before the draft is submitted by itself; 0 when no countdown runs.
    virtual int reviewRemainingSeconds() const = 0;
    virtual bool reviewEdited() const = 0;

    virtual void updateReviewDraft(const QString &text) = 0;
    virtual void cancelReviewCountdown() = 0;
    virtual void finishReview(bool autoSubmitted) = 0;
    virtual void cancelReview() = 0;

Q_SIGNALS:
    // Any of the three values changed.
    void reviewChanged();
};

// Stands in until the coordinator reviews drafts: nothing is ever under review, and calls are only logged.
class InertReviewOperations final : public ReviewOperations {
    Q_OBJECT
public:
    using ReviewOperations::ReviewOperations;

    QString reviewDraftText() const override { return {}; }
    int reviewRemainingSeconds() const override { return 0; }
    bool reviewEdited() const override { return false; }
    void updateReviewDraft(const QString &text) override;
    void cancelReviewCountdown() override;
    void finishReview(bool autoSubmitted) override;
    void cancelReview() override;
};
