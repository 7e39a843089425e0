#pragma once

#include "agent/AgentTask.h"
#include "agent/AgentTaskBoard.h"

#include <QStringList>

// The task manager as the assistant panel sees it: the tasks the test sets, and every operation recorded as one
// line, "<operation> <task id>" followed by its arguments:
//   resolveApproval <id> <granted 0/1> <always 0/1>    answerQuestion <id> <answer or "-">
//   provideFiles <id> <file names joined by ",">      chooseFiles <id>       provideClipboard <id>
//   completeInput <id> <file names joined by ",">     steer <id> <text>      cancel <id>      dismissTask <id>
class FakeAgentTaskManager final : public AgentTaskBoard {
public:
    using AgentTaskBoard::answerQuestion;
    using AgentTaskBoard::resolveApproval;

    void setTasks(const QList<AgentTask *> &tasks)
    {
        m_tasks = tasks;
        Q_EMIT tasksChanged();
    }

    QList<AgentTask *> tasks() const override { return m_tasks; }
    AgentTask *keyboardActionableTask() const override { return actionable; }
    bool hasRunningTask() const override
    {
        for (const AgentTask *task : m_tasks) {
            if (task->status().isRunning())
                return true;
        }
        return false;
    }

    void resolveApproval(AgentTask *task, bool granted, bool always) override
    {
        record(QStringLiteral("resolveApproval"), task, QStringLiteral("%1 %2").arg(int(granted)).arg(int(always)));
    }
    void answerQuestion(AgentTask *task, const std::optional<QString> &answer) override
    {
        record(QStringLiteral("answerQuestion"), task, answer.value_or(QStringLiteral("-")));
    }
    void provideFiles(AgentTask *task, const QList<QUrl> &files) override
    {
        record(QStringLiteral("provideFiles"), task, names(files));
    }
    void chooseFiles(AgentTask *task) override { record(QStringLiteral("chooseFiles"), task); }
    void provideClipboard(AgentTask *task) override { record(QStringLiteral("provideClipboard"), task); }
    void completeInput(AgentTask *task, const QList<QUrl> &files) override
    {
        record(QStringLiteral("completeInput"), task, names(files));
    }
    void steer(AgentTask *task, const QString &text) override { record(QStringLiteral("steer"), task, text); }
    void cancel(AgentTask *task) override { record(QStringLiteral("cancel"), task); }
    void dismissTask(AgentTask *task) override { record(QStringLiteral("dismissTask"), task); }

    QStringList calls;
    AgentTask *actionable = nullptr;

private:
    void record(const QString &operation, const AgentTask *task, const QString &arguments = QString())
    {
        QString line = operation + u' ' + (task ? task->id() : QStringLiteral("null"));
        if (!arguments.isEmpty())
            line += u' ' + arguments;
        calls.append(line);
    }
    static QString names(const QList<QUrl> &files)
    {
        QStringList out;
        for (const QUrl &file : files)
            out.append(file.fileName());
        return out.join(u',');
    }

    QList<AgentTask *> m_tasks;
};
