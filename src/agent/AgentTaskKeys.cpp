/*
 * Picks the task that a key press or an id refers to, and turns keys into answers, dismissals and
 * cancellations. Nearly all lookups scan the task list from its newest end, so they rely on tasks
 * being appended in order of creation. Confirming is stricter than refusing: it needs the request
 * to be old enough and its task to have the focus, while Escape acts without either check. Each
 * key handler returns whether it acted, and the actual work is left to the manager's operations.
 */
#include "agent/AgentTask.h"
#include "agent/AgentTaskManager.h"
#include "agent/AssistantFocus.h"
#include "support/Clock.h"
#include "support/Log.h"

namespace {

bool isFinished(const AgentTask *task)
{
    return !task->status().isRunning();
}

// The newest task that matches: the list is oldest first.
AgentTask *newestIn(const QList<AgentTask *> &tasks, const std::function<bool(const AgentTask *)> &matches)
{
    for (auto it = tasks.crbegin(); it != tasks.crend(); ++it) {
        if (matches(*it))
            return *it;
    }
    return nullptr;
}

} // namespace

AgentTask *AgentTaskManager::newest(const std::function<bool(const AgentTask *)> &matches) const
{
    return newestIn(m_tasks, matches);
}

AgentTask *AgentTaskManager::taskById(const QString &taskID) const
{
    return newest([&](const AgentTask *task) { return task->id() == taskID; });
}

// Urgency beats age: an approval comes first, then a question, a file request and a running task,
// the newest within each group. With an older task awaiting approval and a newer one merely
// running, the older one wins. If none matches, the last task in the list is taken, finished or
// not; an empty list gives null.
AgentTask *AgentTaskManager::focusedTaskAmong(const QList<AgentTask *> &tasks)
{
    const auto newestWhere = [&](const std::function<bool(const AgentTask *)> &matches) {
        return newestIn(tasks, matches);
    };
    if (AgentTask *task = newestWhere([](const AgentTask *t) { return t->pendingApproval().has_value(); }))
        return task;
    if (AgentTask *task = newestWhere([](const AgentTask *t) { return t->pendingQuestion().has_value(); }))
        return task;
    if (AgentTask *task = newestWhere([](const AgentTask *t) { return t->pendingInput().has_value(); }))
        return task;
    if (AgentTask *task = newestWhere([](const AgentTask *t) { return t->status().isRunning(); }))
        return task;
    return tasks.isEmpty() ? nullptr : tasks.last();
}

AgentTask *AgentTaskManager::focusedTask() const
{
    return m_presentation ? m_presentation->focusedTask() : focusedTaskAmong(m_tasks);
}

// The age must exceed kKeyConfirmAge, so a request exactly that old is still refused. This keeps a
// key pressed just as a request appears from confirming it.
bool AgentTaskManager::isOldEnough(const QDateTime &createdAt) const
{
    return createdAt.msecsTo(m_services.clock.now()) >
           std::chrono::duration_cast<std::chrono::milliseconds>(kKeyConfirmAge).count();
}

bool AgentTaskManager::hasRunningTask() const
{
    return newest([](const AgentTask *task) { return task->status().isRunning(); }) != nullptr;
}

AgentTask *AgentTaskManager::awaitingApproval() const
{
    return newest([](const AgentTask *task) { return task->pendingApproval().has_value(); });
}

AgentTask *AgentTaskManager::awaitingInput() const
{
    return newest([](const AgentTask *task) { return task->pendingInput().has_value(); });
}

AgentTask *AgentTaskManager::awaitingAnswer() const
{
    return newest([](const AgentTask *task) { return task->pendingQuestion().has_value(); });
}

AgentTask *AgentTaskManager::keyboardActionableTask() const
{
    // A voice command on screen owns the keys; a card the panel does not show cannot be confirmed blind.
    const bool commandHidden = !m_presentation || m_presentation->command().kind == AssistantCommandPhase::Kind::hidden;
    const AgentTask *focused = commandHidden ? focusedTask() : nullptr;
    // Compares the newest waiting task with the focused one. If another task has the focus, the
    // request is skipped rather than the focus moved.
    const auto shown = [&](const AgentTask *task) { return focused && task && focused->id() == task->id(); };
    if (AgentTask *task = awaitingApproval(); shown(task) && isOldEnough(task->pendingApproval()->createdAt))
        return task;
    if (AgentTask *task = awaitingInput(); shown(task) && isOldEnough(task->pendingInput()->createdAt))
        return task;
    return nullptr;
}

bool AgentTaskManager::confirmPendingByKey(bool always)
{
    AgentTask *task = keyboardActionableTask();
    if (!task)
        return false;
    if (task->pendingApproval()) {
        resolveApproval(task, true, always);
        return true;
    }
    if (task->pendingInput()) {
        provideClipboard(task);
        return true;
    }
    return false;
}

// One press settles one thing, in this order: refuse an approval, decline a question, skip a file
// request, close the newest finished card. A running task with nothing pending is left alone, and
// false is returned if no finished card exists either.
bool AgentTaskManager::handleEscape()
{
    if (AgentTask *task = awaitingApproval()) {
        resolveApproval(task, false, false);
        return true;
    }
    if (AgentTask *task = awaitingAnswer()) {
        answerQuestion(task, std::nullopt);
        return true;
    }
    if (AgentTask *task = awaitingInput()) {
        completeInput(task, {});
        return true;
    }
    if (AgentTask *task = newest(isFinished)) {
        dismissTask(task);
        return true;
    }
    return false;
}

bool AgentTaskManager::dismissFinishedByKey()
{
    AgentTask *task = newest(isFinished);
    if (!task)
        return false;
    dismissTask(task);
    return true;
}

// Looks at the focused task only: if that one has ended, nothing is cancelled even while another
// task runs.
bool AgentTaskManager::cancelDisplayedTask()
{
    AgentTask *task = focusedTask();
    if (!task || !task->status().isRunning())
        return false;
    cancel(task);
    return true;
}

std::optional<QString> AgentTaskManager::taskAwaitingApproval() const
{
    const AgentTask *task = awaitingApproval();
    return task ? std::optional(task->id()) : std::nullopt;
}

std::optional<QString> AgentTaskManager::taskAwaitingAnswer() const
{
    const AgentTask *task = awaitingAnswer();
    return task ? std::optional(task->id()) : std::nullopt;
}

// The id is turned into an object pointer, which selects the other overload. An unknown or
// dismissed id arrives there as null.
void AgentTaskManager::resolveApproval(const QString &taskID, bool granted, bool always)
{
    resolveApproval(taskById(taskID), granted, always);
}

void AgentTaskManager::answerQuestion(const QString &taskID, const std::optional<QString> &answer)
{
    answerQuestion(taskById(taskID), answer);
}
