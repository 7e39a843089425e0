#pragma once

#include "dictation/AppController.h"
#include "support/Clock.h"
#include "support/SaveFailures.h"

#include <QObject>
#include <QString>

#include <optional>

class DesktopNotifications;

// Tells the user when the disk takes none of their data (full, or read-only) and what is not being saved: once on
// the HUD as it fails, once more when everything is saved again, whenever something held for it had to be given up,
// and where what was held went when the start found a newer file in its place, each time only when the HUD shows
// nothing else (never over a dictation); in the main window for as long as it
// lasts. The writers keep what failed and write it later, so the words say it is not saved yet, and that a quit
// before then loses it, or only the session's end where a copy outlives Quillon; a quit that leaves it unwritten says
// so in a desktop notification, which outlives the process.
// Main thread.
class SaveFailureNotice final : public QObject {
    Q_OBJECT
public:
    static constexpr double kFailureSeconds = 5.0;
    static constexpr double kRecoverySeconds = 3.0;
    static constexpr double kLossSeconds = 5.0;
    // Long enough to read a path.
    static constexpr double kAsideSeconds = 8.0;
    // An all-clear taken off the HUD sooner (the end of the dictation whose save it follows, a dictation starting, a
    // message of the dictation's own) was not read: it is said again once the HUD is free.
    static constexpr double kReadSeconds = 1.0;
    // How long the quit waits at most for the notification server to take the notice of what it loses.
    static constexpr int kQuitNoticeMs = 1500;

    // What ends Quillon, which decides what a copy keeps: a quit of the user's leaves it for the next start; the X
    // server's end is the session's, whose end empties the runtime folder with the copies; a termination signal may
    // be either (a session manager's at a logout or shutdown, or a kill).
    enum class End { quit, termination, session };

    SaveFailureNotice(SaveFailures &failures, AppController &controller, DesktopNotifications &notifications,
                      Clock &clock, QObject *parent = nullptr);

    // The HUD's words while these fail, once everything is saved again (lost: what was given up meanwhile), and when
    // lost was given up.
    static QString failureText(const QList<SaveFailures::Data> &failing);
    static QString recoveryText(const QList<SaveFailures::Data> &lost = {});
    static QString lossText(const QList<SaveFailures::Data> &lost);
    // The HUD's words when what was held had to go beside a newer file: where it is.
    static QString asideText(const QList<SaveFailures::Aside> &setAside);
    // The desktop notification of an end that leaves what failing names unwritten: lost, or kept for the next start
    // where that end keeps it.
    static QString quitSummary();
    static QString quitText(const SaveFailures::Failing &failing, End end = End::quit);
    // The main window's line while saving fails; empty while everything is saved.
    QString windowText() const;

    // At the quit, once the last saves were tried: what the disk still refuses goes with the process, and is said.
    void tellAtQuit(End end = End::quit);

Q_SIGNALS:
    void windowTextChanged();

private:
    enum class Due { nothing, failure, recovery };

    // What is due by what fails and what the HUD has said of it.
    Due dueNow() const;
    void follow();
    void followHud();
    void tellWhenFree();
    void show(const AppController::HUDPhase &phase, double seconds, bool recovery);
    QList<SaveFailures::Data> lostSince(qsizetype from) const;

    SaveFailures &m_failures;
    AppController &m_controller;
    DesktopNotifications &m_notifications;
    Clock &m_clock;
    Due m_due = Due::nothing;
    // The HUD said saving fails, and has not said yet that it works again.
    bool m_toldFailure = false;
    bool m_failing = false;
    // How many of the failures' lost entries the HUD has said, and where the episode said last began among them.
    qsizetype m_lostTold = 0;
    qsizetype m_episodeLostFrom = 0;
    // How many of the files set aside the HUD has said.
    qsizetype m_asideTold = 0;
    // The notice on the HUD until it has been read, and what the HUD had said before it, which stands again if an
    // all-clear is taken off sooner.
    struct Showing {
        AppController::HUDPhase phase;
        bool recovery;
        Clock::Duration readAt;
        bool toldFailure;
        qsizetype lostTold;
        qsizetype episodeLostFrom;
        qsizetype asideTold;
    };
    std::optional<Showing> m_showing;
};
