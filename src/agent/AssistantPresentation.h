#pragma once

#include "agent/AgentFaceExpression.h"
#include "agent/AgentTask.h"
#include "agent/AgentTaskBoard.h"
#include "agent/AgentWakeSound.h"
#include "agent/AssistantActivity.h"
#include "agent/AssistantAudioLevel.h"
#include "agent/AssistantFocus.h"
#include "support/Clock.h"
#include "support/TaskHandle.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class Settings;

// The model behind the bottom-right assistant overlay: what it shows for the voice command the coordinator runs and
// for the agent tasks of the task manager, which task it is about, when a cue plays and when a finished task leaves.
// Every published field has its own change signal, and changed() follows any change; views re-read on either.
// Task changes are coalesced into one re-evaluation per event-loop turn. Main thread.
class AssistantPresentation final : public QObject, public AssistantFocus {
    Q_OBJECT
public:
    using CommandPhase = AssistantCommandPhase;
    using PlaySound = std::function<void(AgentWakeSound::Cue)>;

    // A working command shows its waiting texts from this age on.
    static constexpr Clock::Duration kSlowAfter = std::chrono::seconds(8);
    // How long a success line stays before it hides itself: the asked delay, kept within these bounds.
    static constexpr double kShortestDismissal = 1.5;
    static constexpr double kLongestDismissal = 3.0;
    // How often a held dismissal looks again whether the pointer and the details let go.
    static constexpr Clock::Duration kHoldRecheck = std::chrono::milliseconds(250);
    // How long a finished task stays after it ended, by how it ended.
    static constexpr Clock::Duration kDoneDeparture = std::chrono::milliseconds(3000);
    static constexpr Clock::Duration kCancelledDeparture = std::chrono::milliseconds(1200);
    static constexpr Clock::Duration kFailedDeparture = std::chrono::milliseconds(6000);

    // Plays the cues through a wake-sound player of its own, which honours "agent.soundEnabled".
    AssistantPresentation(Clock &clock, Settings &settings, QObject *parent = nullptr);
    // Plays the cues through playSound.
    AssistantPresentation(Clock &clock, PlaySound playSound, QObject *parent = nullptr);
    ~AssistantPresentation() override;

    // Published fields.
    CommandPhase command() const override { return m_command; }
    const QString &commandTranscript() const { return m_commandTranscript; }
    void setCommandTranscript(const QString &text);
    const std::optional<AssistantActivity> &commandAction() const { return m_commandAction; }
    void setCommandAction(const std::optional<AssistantActivity> &action);
    const QString &commandResult() const { return m_commandResult; }
    const QDateTime &commandChangedAt() const { return m_commandChangedAt; }
    void setCommandChangedAt(const QDateTime &time);
    bool commandDetailsExpanded() const { return m_commandDetailsExpanded; }
    void setCommandDetailsExpanded(bool on);
    qint64 revision() const { return m_revision; }
    // Tells every observer to look again; the panel view calls it when the pointer's hold on the bubble changes.
    void bumpRevision();
    const std::optional<QString> &selectedTaskID() const { return m_selectedTaskID; }
    void setSelectedTaskID(const std::optional<QString> &id);
    bool expanded() const { return m_expanded; }
    void setExpanded(bool on);
    const std::optional<QString> &foldedResultID() const { return m_foldedResultID; }

    AssistantAudioLevel &audio() { return m_audio; }
    qint64 commandGeneration() const { return m_commandGeneration; }
    // Set by the views; they call refresh() after changing them.
    bool holdingBubble() const { return m_holdingBubble; }
    void setHoldingBubble(bool on) { m_holdingBubble = on; }
    bool readingDetails() const { return m_readingDetails; }
    void setReadingDetails(bool on) { m_readingDetails = on; }
    AgentTaskBoard *manager() const { return m_manager; }
    // Ids of the finished tasks whose departure is pending.
    QStringList departingTaskIDs() const { return m_departureTasks.keys(); }

    // The voice command. setCommand bumps the generation, cancels a pending dismissal, stores the phase (a new
    // listening phase clears the previous command's texts), plays the transition's cue and re-evaluates the
    // departures; a success with dismissAfter hides itself after that many seconds, kept within 1.5 to 3 s and
    // postponed while the bubble is held or the details are open.
    void setCommand(const CommandPhase &phase, std::optional<double> dismissAfter = std::nullopt,
                    const QString &result = QString()) override;
    void setCommandLevel(float level) override { m_audio.setLevel(level); }
    // The live transcript, trimmed; ignored outside listening and working, and when blank.
    void updateCommandTranscript(const QString &text);
    // The command bubble's status line at now.
    QString statusText(const QDateTime &now) const;
    QString commandTitle() const;
    // The bubble belongs to the voice command rather than to a task.
    bool showsCommand() const;
    // The spoken input answers the focused task's question.
    bool isAnsweringQuestion() const;
    AgentFaceStyle avatarStyle() const;

    // The tasks. attach follows the manager's task list, every task's state and its voice-answer flag.
    void attach(AgentTaskBoard *manager);
    // The newest task waiting for an approval, else a question, else files; else the user's pick; else the newest
    // running task; else the newest task. Null without tasks or without the manager.
    AgentTask *focusedTask() const override;
    bool showsPanel() const;
    // The speech bubble is open; otherwise only the face shows.
    bool showsBubble() const;
    // The face was clicked: the command's details, or folding a done result, or the task's expansion.
    void toggleBubble();
    // Starts or cancels the departures of the finished tasks.
    void refresh();
    // A finished task must stay: it waits for the user, or it is focused and looked at, or a command is on screen.
    bool shouldHold(const AgentTask *task) const;
    // What the task needs from the user now ("approval:", "question:", "input:" with the request's id, "failed:"
    // with the message); none when nothing.
    static std::optional<QString> attentionToken(const AgentTask *task);

    // Read-only derivations for the face and the bubble.
    AgentFaceExpression avatarExpression() const;
    QString stateLabel() const;
    // Tool steps that carry an activity, oldest first.
    static QList<AgentTask::Step> activitySteps(const AgentTask &task);
    // The last two distinct key actions, each at its latest occurrence.
    static QList<AgentTask::Step> keyActionSteps(const AgentTask &task);
    static std::optional<QString> lastActivityTitle(const AgentTask &task);
    // One first-person sentence on what the task is doing or waiting for at now.
    static QString waitingSentence(const AgentTask &task, const QDateTime &now);

Q_SIGNALS:
    void commandChanged();
    void commandTranscriptChanged();
    void commandActionChanged();
    void commandResultChanged();
    void commandChangedAtChanged();
    void commandDetailsExpandedChanged();
    void revisionChanged();
    void selectedTaskIDChanged();
    void expandedChanged();
    void foldedResultIDChanged();
    // After any change of a published field.
    void changed();

private:
    // Defined here: the presentation's other source files publish too, and an optimised build inlines a template
    // defined in one file without leaving a copy for the others.
    template <typename T> void publish(T &member, const T &value, void (AssistantPresentation::*signal)())
    {
        if (member == value)
            return;
        member = value;
        Q_EMIT(this->*signal)();
        Q_EMIT changed();
    }

    // A sleep that ends early when the token fires; the timers' checks decide what follows either way.
    static QCoro::Task<void> sleepThroughCancel(Clock &clock, Clock::Duration delay, CancelToken token);
    static QCoro::Task<void> dismissal(QPointer<AssistantPresentation> self, Clock *clock, Clock::Duration delay,
                                       qint64 generation, CancelToken token);
    static QCoro::Task<void> departure(QPointer<AssistantPresentation> self, QPointer<AgentTask> task, QString taskID,
                                       Clock *clock, Clock::Duration delay, CancelToken token);
    bool dismissalMayGoOn(qint64 generation, const CancelToken &token) const;

    void tasksChanged(const QList<AgentTask *> &tasks);
    void subscribeToTasks(const QList<AgentTask *> &tasks);
    void scheduleRefresh();
    void taskChanged();
    void startDeparture(AgentTask *task);
    void cancelDepartures();

    Clock &m_clock;
    std::unique_ptr<AgentWakeSound> m_ownSound;
    PlaySound m_playSound;

    CommandPhase m_command;
    QString m_commandTranscript;
    std::optional<AssistantActivity> m_commandAction;
    QString m_commandResult;
    QDateTime m_commandChangedAt;
    bool m_commandDetailsExpanded = false;
    qint64 m_revision = 0;
    std::optional<QString> m_selectedTaskID;
    bool m_expanded = false;
    std::optional<QString> m_foldedResultID;

    AssistantAudioLevel m_audio;
    QPointer<AgentTaskBoard> m_manager;
    QList<QMetaObject::Connection> m_subscriptions;
    QList<QMetaObject::Connection> m_taskSubscriptions;
    TaskHandle m_dismissTask;
    qint64 m_commandGeneration = 0;
    bool m_refreshQueued = false;
    std::optional<QString> m_lastTaskID;
    QHash<QString, QString> m_attentionTokens;
    QHash<QString, TaskHandle> m_departureTasks;
    bool m_holdingBubble = false;
    bool m_readingDetails = false;
};
