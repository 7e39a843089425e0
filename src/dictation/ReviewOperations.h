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
