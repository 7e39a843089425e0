#pragma once

#include "support/SaveFailures.h"

#include <QObject>
#include <QString>

class AppController;

// Tells the user when the disk takes none of their data (full, or read-only) and what is not being saved: once on
// the HUD as it fails, and once more when everything is saved again, each time only when the HUD shows nothing else
// (never over a dictation); in the main window for as long as it lasts. The writers keep what failed and write it
// later, so the words say it is not saved yet, and that a quit before then loses it. Main thread.
class SaveFailureNotice final : public QObject {
    Q_OBJECT
public:
    static constexpr double kFailureSeconds = 5.0;
    static constexpr double kRecoverySeconds = 3.0;

    SaveFailureNotice(SaveFailures &failures, AppController &controller, QObject *parent = nullptr);

    // The HUD's words while these fail, and once everything is saved again.
    static QString failureText(const QList<SaveFailures::Data> &failing);
    static QString recoveryText();
    // The main window's line while saving fails; empty while everything is saved.
    QString windowText() const;

Q_SIGNALS:
    void windowTextChanged();

private:
    enum class Due { nothing, failure, recovery };

    void follow();
    void tellWhenFree();

    SaveFailures &m_failures;
    AppController &m_controller;
    Due m_due = Due::nothing;
    // The HUD said saving fails, and has not said yet that it works again.
    bool m_toldFailure = false;
    bool m_failing = false;
};
