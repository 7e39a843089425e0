#pragma once

#include "agent/AgentTasks.h"

#include <QList>
#include <QUrl>

class AgentTask;

// What the assistant panel, its key hints and its cards use of the task manager: the published task list and the
// operations the cards' buttons, drops and departure timers call. Tasks are named by object here; the manager owns
// them and deletes a task's object later than the tasksChanged that removed it from the list. Main thread.
class AgentTaskBoard : public AgentTasks {
    Q_OBJECT
public:
    explicit AgentTaskBoard(QObject *parent = nullptr)
        : AgentTasks(parent)
    {}
    using AgentTasks::answerQuestion;
    using AgentTasks::resolveApproval;

    // Every task not yet dismissed, oldest first.
    virtual QList<AgentTask *> tasks() const = 0;
    // The task whose pending approval or file request a key may confirm now; null when none.
    virtual AgentTask *keyboardActionableTask() const = 0;

    virtual void resolveApproval(AgentTask *task, bool granted, bool always) = 0;
    virtual void answerQuestion(AgentTask *task, const std::optional<QString> &answer) = 0;
    // Files dropped on the card: the pending file request's answer, else a follow-up for the running task.
    virtual void provideFiles(AgentTask *task, const QList<QUrl> &files) = 0;
    // Opens the file chooser for the pending file request.
    virtual void chooseFiles(AgentTask *task) = 0;
    // Hands the clipboard's files, or its text as a file, to the pending file request.
    virtual void provideClipboard(AgentTask *task) = 0;
    // Answers the pending file request; the empty list skips it.
    virtual void completeInput(AgentTask *task, const QList<QUrl> &files) = 0;
    virtual void steer(AgentTask *task, const QString &text) = 0;
    virtual void cancel(AgentTask *task) = 0;
    // Closes a finished task's card.
    virtual void dismissTask(AgentTask *task) = 0;

Q_SIGNALS:
    void tasksChanged();
};
