// The task side of the presentation: which task the panel is about, whether the panel and its bubble show, the
// attention and done cues, and when a finished task leaves.
#include "agent/AgentTaskBoard.h"
#include "agent/AssistantPresentation.h"
#include "support/Json.h"

#include <QSet>

namespace {

using StatusKind = AgentTask::Status::Kind;

// The newest task that matches: the list is oldest first.
AgentTask *newestWhere(const QList<AgentTask *> &tasks, const std::function<bool(const AgentTask *)> &matches)
{
    // Null entries are skipped before matches is called, which lets the predicates passed in
    // dereference their argument freely.
    for (auto it = tasks.crbegin(); it != tasks.crend(); ++it) {
        if (*it && matches(*it))
            return *it;
    }
    return nullptr;
}

bool hasPendingRequest(const AgentTask *task)
{
    return task->pendingApproval() || task->pendingQuestion() || task->pendingInput();
}

} // namespace

// Switches the presentation to another board, or to none. Old board connections go first,
// otherwise a board attached twice would deliver each change twice.
void AssistantPresentation::attach(AgentTaskBoard *manager)
{
    for (const QMetaObject::Connection &connection : std::as_const(m_subscriptions))
        disconnect(connection);
    m_subscriptions.clear();
    m_manager = manager;
    if (manager) {
        m_subscriptions.append(
            connect(manager, &AgentTaskBoard::tasksChanged, this, [this] { tasksChanged(m_manager->tasks()); }));
        m_subscriptions.append(
            connect(manager, &AgentTasks::answeringByVoiceChanged, this, &AssistantPresentation::scheduleRefresh));
        // The signal reports later changes only, so the tasks already on the board are taken over
        // by a direct call.
        tasksChanged(manager->tasks());
    }
    scheduleRefresh();
}

void AssistantPresentation::tasksChanged(const QList<AgentTask *> &tasks)
{
    subscribeToTasks(tasks);
    scheduleRefresh();
}

// Drops every task connection and builds the set anew from the given list, so a task that stays on
// the board does not collect duplicate connections with each change.
void AssistantPresentation::subscribeToTasks(const QList<AgentTask *> &tasks)
{
    for (const QMetaObject::Connection &connection : std::as_const(m_taskSubscriptions))
        disconnect(connection);
    m_taskSubscriptions.clear();
    for (AgentTask *task : tasks) {
        if (!task)
            continue;
        // These signals share one signature, so a single loop can tie them all to
        // scheduleRefresh(), which merges a burst of them into one pass.
        for (void (AgentTask::*signal)() :
             {&AgentTask::statusChanged, &AgentTask::phaseChanged, &AgentTask::phaseStartedAtChanged,
              &AgentTask::planChanged, &AgentTask::stepsChanged, &AgentTask::liveTextChanged,
              &AgentTask::finishedAtChanged, &AgentTask::turnChanged, &AgentTask::pendingApprovalChanged,
              &AgentTask::pendingInputChanged, &AgentTask::pendingQuestionChanged})
            m_taskSubscriptions.append(connect(task, signal, this, &AssistantPresentation::scheduleRefresh));
        // The done cue answers the moment a task finishes, not the coalesced refresh; a status set again to the
        // same value is no change.
        auto last = std::make_shared<AgentTask::Status>(task->status());
        // The last status sits behind a shared pointer because the lambda must update it between
        // calls. It starts from the status at subscription, so a task that is already done then
        // plays no cue; running to done plays it once.
        m_taskSubscriptions.append(connect(task, &AgentTask::statusChanged, this, [this, task, last] {
            if (task->status() == *last)
                return;
            *last = task->status();
            if (last->kind == StatusKind::done && m_playSound)
                m_playSound(AgentWakeSound::Cue::done);
        }));
    }
}

// Merges changes: three signals in a row queue a single taskChanged(), which then reads the state
// all of them left behind.
void AssistantPresentation::scheduleRefresh()
{
    if (m_refreshQueued)
        return;
    m_refreshQueued = true;
    // Queued on this object, so a presentation gone by then drops the call.
    QMetaObject::invokeMethod(this, &AssistantPresentation::taskChanged, Qt::QueuedConnection);
}

// The deferred half of scheduleRefresh(). It plays attention cues, resets the bubble if the focus
// moved, then settles departures and raises the revision.
void AssistantPresentation::taskChanged()
{
    // The flag is lowered first so that a manager attached later can queue its own refresh.
    m_refreshQueued = false;
    if (!m_manager)
        return;
    const QList<AgentTask *> tasks = m_manager->tasks();

    // Built from scratch on every pass. A task whose request was answered has no token and drops
    // out, so its next request or failure counts as new.
    QHash<QString, QString> tokens;
    for (const AgentTask *task : tasks) {
        if (!task)
            continue;
        const std::optional<QString> token = attentionToken(task);
        if (!token)
            continue;
        const auto known = m_attentionTokens.constFind(task->id());
        // A cue sounds for a task without a remembered token or with a different one. A request
        // that stays open keeps its token and is silent on later passes.
        if ((known == m_attentionTokens.cend() || *known != *token) && m_playSound)
            m_playSound(AgentWakeSound::Cue::attention);
        tokens.insert(task->id(), *token);
    }
    m_attentionTokens = tokens;

    const AgentTask *focused = focusedTask();
    const std::optional<QString> focusedID = focused ? std::optional<QString>(focused->id()) : std::nullopt;
    // Done before refresh(), because the hold flags belong to the previous task; left set, they
    // would keep the newly focused one from departing.
    if (focusedID != m_lastTaskID) {
        // Another task took the panel: its bubble starts closed and unheld.
        setExpanded(false);
        m_holdingBubble = false;
        m_readingDetails = false;
        m_lastTaskID = focusedID;
    }
    refresh();
    bumpRevision();
}

// Names what the task currently wants from the user. The prefix and the request's id make two
// successive approvals differ; a failure is told apart by its message, so the same failure seen
// again yields the same token.
std::optional<QString> AssistantPresentation::attentionToken(const AgentTask *task)
{
    if (const auto &approval = task->pendingApproval())
        return QStringLiteral("approval:") + Json::uuidToJson(approval->id);
    if (const auto &question = task->pendingQuestion())
        return QStringLiteral("question:") + Json::uuidToJson(question->id);
    if (const auto &input = task->pendingInput())
        return QStringLiteral("input:") + Json::uuidToJson(input->id);
    if (task->status().kind == StatusKind::failed)
        return QStringLiteral("failed:") + task->status().message;
    return std::nullopt;
}

// Picks the task the panel is about: a pending approval beats a question, a question beats an
// input, then come the user's selection, a running task, and finally the newest of all. Within
// each rank the newest wins.
AgentTask *AssistantPresentation::focusedTask() const
{
    if (!m_manager)
        return nullptr;
    const QList<AgentTask *> tasks = m_manager->tasks();
    if (AgentTask *task = newestWhere(tasks, [](const AgentTask *t) { return t->pendingApproval().has_value(); }))
        return task;
    if (AgentTask *task = newestWhere(tasks, [](const AgentTask *t) { return t->pendingQuestion().has_value(); }))
        return task;
    if (AgentTask *task = newestWhere(tasks, [](const AgentTask *t) { return t->pendingInput().has_value(); }))
        return task;
    // The selection is honoured while its task is still on the board; a stale id falls through to
    // the next ranks.
    if (m_selectedTaskID) {
        if (AgentTask *task = newestWhere(tasks, [&](const AgentTask *t) { return t->id() == *m_selectedTaskID; }))
            return task;
    }
    if (AgentTask *task = newestWhere(tasks, [](const AgentTask *t) { return t->status().isRunning(); }))
        return task;
    // The predicate accepts everything, yet newestWhere() still passes over null entries.
    return newestWhere(tasks, [](const AgentTask *) { return true; });
}

bool AssistantPresentation::showsPanel() const
{
    if (m_command.kind != CommandPhase::Kind::hidden)
        return true;
    return m_manager && !m_manager->tasks().isEmpty();
}

// Whatever is not done keeps its bubble open. A done task shows it until its result is folded,
// unless a request or an explicit expansion brings it back.
bool AssistantPresentation::showsBubble() const
{
    if (showsCommand())
        return true;
    // A command that shows no bubble of its own also hides the task's, except while it is the
    // spoken answer to the task's question.
    if (m_command.kind != CommandPhase::Kind::hidden && !isAnsweringQuestion())
        return false;
    const AgentTask *task = focusedTask();
    if (!task)
        return false;
    const StatusKind status = task->status().kind;
    if (status != StatusKind::done || hasPendingRequest(task) || m_expanded)
        return true;
    return m_foldedResultID != task->id();
}

// The click acts on the command's details if those are showing, on the folded result if the
// focused task is done, and otherwise on the plain expanded flag.
void AssistantPresentation::toggleBubble()
{
    if (showsCommand()) {
        setCommandDetailsExpanded(!m_commandDetailsExpanded);
        return;
    }
    const AgentTask *task = focusedTask();
    if (task && task->status().kind == StatusKind::done) {
        if (showsBubble()) {
            // The result folds away; the face stays.
            publish(m_foldedResultID, std::optional<QString>(task->id()),
                    &AssistantPresentation::foldedResultIDChanged);
            setExpanded(false);
        } else {
            // Clearing the folded id alone would show the bubble; expanding it as well makes
            // shouldHold() keep the task on the board while it is read.
            publish(m_foldedResultID, std::optional<QString>(), &AssistantPresentation::foldedResultIDChanged);
            setExpanded(true);
        }
    } else {
        setExpanded(!m_expanded);
    }
    // Expanding or folding changes shouldHold(), so departures are started or cancelled at once.
    refresh();
}

// An open request holds any task. The user's reading, holding, expanding or commanding holds just
// the focused one, so other finished tasks still leave meanwhile.
bool AssistantPresentation::shouldHold(const AgentTask *task) const
{
    if (hasPendingRequest(task))
        return true;
    const AgentTask *focused = focusedTask();
    if (!focused || focused != task)
        return false;
    if (m_holdingBubble || m_readingDetails || m_expanded)
        return true;
    return m_command.kind != CommandPhase::Kind::hidden;
}

// Brings the departure countdowns in line with the board: one for each finished task that is not
// held, none for the others. It may be called at any time and any number of times.
void AssistantPresentation::refresh()
{
    QList<AgentTask *> finished;
    if (m_manager) {
        for (AgentTask *task : m_manager->tasks()) {
            if (task && !task->status().isRunning())
                finished.append(task);
        }
    }
    // Countdowns are keyed by task id, so the finished tasks are looked up by id as well.
    QSet<QString> finishedIDs;
    for (const AgentTask *task : std::as_const(finished))
        finishedIDs.insert(task->id());
    for (auto it = m_departureTasks.begin(); it != m_departureTasks.end();) {
        if (finishedIDs.contains(it.key())) {
            ++it;
            continue;
        }
        // Running again, or gone.
        it->cancel();
        it = m_departureTasks.erase(it);
    }
    for (AgentTask *task : std::as_const(finished)) {
        if (shouldHold(task)) {
            if (const auto it = m_departureTasks.find(task->id()); it != m_departureTasks.end()) {
                // Cancelling and erasing, instead of pausing, means the task gets the full delay
                // again once nothing holds it.
                it->cancel();
                m_departureTasks.erase(it);
            }
        } else if (!m_departureTasks.contains(task->id())) {
            // A countdown already under way is left alone, so frequent refreshes do not push the
            // departure back.
            startDeparture(task);
        }
    }
}

void AssistantPresentation::startDeparture(AgentTask *task)
{
    // The done delay is the default; cancelled and failed tasks replace it with their own.
    Clock::Duration delay = kDoneDeparture;
    if (task->status().kind == StatusKind::cancelled)
        delay = kCancelledDeparture;
    else if (task->status().kind == StatusKind::failed)
        delay = kFailedDeparture;
    QPointer<AssistantPresentation> self(this);
    QPointer<AgentTask> weakTask(task);
    Clock *clock = &m_clock;
    // The id is copied because it must still name the map entry after the sleep, without asking
    // the task for it.
    const QString id = task->id();
    m_departureTasks.insert(id, TaskHandle::start([self, weakTask, id, clock, delay](CancelToken token) {
                                return departure(self, weakTask, id, clock, delay, token);
                            }));
}

// Every countdown is told to stop before its handle is dropped, so none of them dismisses a task
// afterwards.
void AssistantPresentation::cancelDepartures()
{
    for (const TaskHandle &handle : std::as_const(m_departureTasks))
        handle.cancel();
    m_departureTasks.clear();
}

// Takes guarded pointers instead of using this, since the presentation or the task may be
// destroyed during the sleep.
QCoro::Task<void> AssistantPresentation::departure(QPointer<AssistantPresentation> self, QPointer<AgentTask> task,
                                                   QString taskID, Clock *clock, Clock::Duration delay,
                                                   CancelToken token)
{
    co_await sleepThroughCancel(*clock, delay, token);
    // Cancellation is checked before the map is touched: refresh() may have cancelled this
    // countdown and started another under the same id, and removing that entry would lose the
    // newer handle.
    if (token.isCancelled() || !self || !task)
        co_return;
    // Removed before the checks below, so that whichever way this ends, a later refresh() finds no
    // entry and can start a new countdown.
    self->m_departureTasks.remove(taskID);
    if (task->status().isRunning())
        co_return;
    // Held meanwhile without a refresh: the refresh after the hold ends starts a new, full delay.
    if (self->shouldHold(task))
        co_return;
    if (AgentTaskBoard *manager = self->m_manager)
        manager->dismissTask(task);
}
