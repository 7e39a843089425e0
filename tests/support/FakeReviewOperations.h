#pragma once

#include "dictation/ReviewOperations.h"

#include <QStringList>

// A review under test control that records the card's calls and follows the coordinator's rules for edits and the
// countdown.
class FakeReviewOperations final : public ReviewOperations {
    Q_OBJECT
public:
    QString reviewDraftText() const override { return draft; }
    int reviewRemainingSeconds() const override { return remaining; }
    bool reviewEdited() const override { return edited; }

    void updateReviewDraft(const QString &text) override
    {
        calls.append(QStringLiteral("update:") + text);
        draft = text;
        if (text != original && !edited) {
            edited = true;
            remaining = 0;
        }
        Q_EMIT reviewChanged();
    }
    void cancelReviewCountdown() override
    {
        calls.append(QStringLiteral("cancelCountdown"));
        if (remaining > 0) {
            remaining = 0;
            Q_EMIT reviewChanged();
        }
    }
    void finishReview(bool autoSubmitted) override
    {
        calls.append(autoSubmitted ? QStringLiteral("finish:auto") : QStringLiteral("finish"));
    }
    void cancelReview() override { calls.append(QStringLiteral("cancel")); }

    // A review of text with the countdown at seconds.
    void begin(const QString &text, int seconds)
    {
        original = draft = text;
        remaining = seconds;
        edited = false;
        Q_EMIT reviewChanged();
    }
    // The coordinator replaces the draft.
    void replace(const QString &text)
    {
        draft = text;
        Q_EMIT reviewChanged();
    }

    QString original;
    QString draft;
    int remaining = 0;
    bool edited = false;
    QStringList calls;
};
