/*
 * Runs agent tasks from goal to dismissed card. Starting a task creates its object and log, checks
 * the settings, then launches a loop whose events a consumer coroutine applies to the task and its
 * log, while tool calls come back through an executor coroutine. Tasks, loops and consumers are
 * tied together by the task id. The task's status is the gate: once it is no longer running, later
 * events and tool calls are turned away. Coroutines and queued calls hold weak pointers, since a
 * task can be dismissed while they wait.
 */
#include "agent/AgentTaskManager.h"

#include "agent/AgentMemory.h"
#include "agent/AgentSystemPrompt.h"
#include "agent/AgentTask.h"
#include "agent/AssistantActivity.h"
#include "agent/AssistantFocus.h"
#include "agent/BrowserTaskSessions.h"
#include "agent/ExternalAgentRequest.h"
#include "agent/tools/AgentTools.h"
#include "agent/tools/ShellRunner.h"
#include "stores/StoreIO.h"
#include "support/Clock.h"
#include "support/Settings.h"
#include "support/Text.h"

#include <QCoreApplication>
#include <QJsonArray>

#include <stdexcept>

namespace {

const QString kEnabledKey = QStringLiteral("agent.enabled");
const QString kUseManagedKey = QStringLiteral("agent.useManaged");
const QString kTaskExecuteKey = QStringLiteral("cmd.execute");
const QString kMaxTurnsKey = QStringLiteral("agent.maxTurns");

// The second key varies with the outcome: a refused start gives {"status": "failed", "reason":
// ...}, a finished run {"status": "done", "summary": ...}.
QJsonObject statusPayload(const QString &status, const QString &key, const QString &text)
{
    return {{QStringLiteral("status"), status}, {key, text}};
}

} // namespace

AgentTaskManager::AgentTaskManager(AgentTaskManagerServices services, QObject *parent)
    : AgentTaskBoard(parent)
    , m_services(std::move(services))
    , m_external(std::make_unique<ExternalAgentRequest>(
          [this](QString goal) { return m_services.confirmExternalTask(std::move(goal)); },
          [self = QPointer<AgentTaskManager>(this)](const QString &goal) {
              // The request may be confirmed after the manager is gone, hence the weak pointer. An
              // external goal brings no dictation context.
              if (self)
                  self->start(goal, std::nullopt);
          }))
{
    // These functions are called later without a check, so an empty one is rejected here, before
    // any task can exist.
    if (!m_services.isConfigured || !m_services.agentConfig || !m_services.frontAppLine || !m_services.promptBlock ||
        !m_services.readClipboard || !m_services.reloadHistory || !m_services.killShells ||
        !m_services.confirmExternalTask)
        throw std::invalid_argument("AgentTaskManager needs every one of its functions");
    // Synchronous: the session-log lines of the tasks cancelled here must be on disk before the process ends.
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &AgentTaskManager::terminate);
    AgentSessionLog::prune(m_services.io, kKeptSessionFiles);
}

// Stops the consumers while the members still exist. Tasks and loops are children of this object,
// and QObject deletes them afterwards.
AgentTaskManager::~AgentTaskManager()
{
    for (TaskHandle &consumer : m_consumers)
        consumer.cancel();
}

void AgentTaskManager::attachPresentation(AssistantFocus *presentation)
{
    m_presentation = presentation;
}

void AgentTaskManager::setCommand(const AssistantCommandPhase &phase, std::optional<double> dismissAfter,
                                  const QString &result)
{
    if (m_presentation)
        m_presentation->setCommand(phase, dismissAfter, result);
    else
        AgentTasks::setCommand(phase, dismissAfter, result);
}

void AgentTaskManager::setCommandLevel(float level)
{
    if (m_presentation)
        m_presentation->setCommandLevel(level);
}

// Zero means not set and gives kDefaultTurns. Negative and small values rise to kMinimumTurns, and
// values beyond int are capped: 5000000000 becomes 2147483647 instead of wrapping in the cast.
int AgentTaskManager::turnLimit(qint64 stored)
{
    if (stored == 0)
        return kDefaultTurns;
    return stored > kMinimumTurns ? int(std::min<qint64>(stored, std::numeric_limits<int>::max())) : kMinimumTurns;
}

// Returns a task even when the start is refused: it is listed before the checks, so the user gets
// a card that shows the reason. Callers must look at the status to know whether it runs.
AgentTask *AgentTaskManager::start(const QString &goal, const std::optional<DictationContext> &context)
{
    auto *task = new AgentTask(goal, m_services.io, m_services.clock, this);
    watch(task);
    m_tasks.append(task);
    Q_EMIT tasksChanged();

    if (!m_services.settings.boolOr(kEnabledKey, false)) {
        refuse(task, QStringLiteral("Agent 未开启：请到 设置 › Agent 打开「启用 Agent」"));
        return task;
    }
    if (!m_services.isConfigured(ModelSlot::agent)) {
        refuse(task, m_services.settings.boolOr(kUseManagedKey, false)
                         ? QStringLiteral("官方托管服务需要先登录：点侧栏左下角头像登录后再试")
                         : QStringLiteral("Agent 模型未配置：请到 设置 › Agent 选择服务商与模型并填写 API Key"));
        return task;
    }

    const QString message = composeMessage(goal, context);
    // Rehearsal mode, prompt, tools, model config and turn limit are read once here. Changing a
    // setting later affects the next task, not this one.
    const bool rehearsal = rehearsalMode();
    const QString systemPrompt = m_services.systemPrompt.build(task->id());
    const QByteArray tools = m_services.tools.toolsJSON();
    const LLMClient::Config config = m_services.agentConfig();
    const int maxTurns = turnLimit(m_services.settings.intOr(kMaxTurnsKey, 0));

    const QPointer<AgentTaskManager> self(this);
    const QPointer<AgentTask> weakTask(task);
    AgentLoop::Executor executor = [self, weakTask, rehearsal](QString name, QString arguments) {
        return executeToolCall(self, weakTask, rehearsal, std::move(name), std::move(arguments));
    };
    auto *loop = new AgentLoop(m_services.llm, m_services.clock, systemPrompt, tools, config, maxTurns,
                               std::move(executor), this);
    // Must be registered before a tool call runs: executeToolCall finds the loop by task id and
    // answers kFinishedText when there is none.
    m_loops.insert(task->id(), loop);
    const AsyncStream<AgentLoopEvent>::Ptr stream = loop->start(message);
    // The handle is kept so that dismissing the task, or destroying the manager, can stop the
    // consumer while it waits for an event.
    m_consumers.insert(task->id(), TaskHandle::start([self, weakTask, stream](CancelToken token) {
                           return consumeEvents(self, weakTask, stream, std::move(token));
                       }));
    Q_EMIT runningChanged();
    return task;
}

// Used before a loop or consumer exists, so there is nothing to stop: only the status and the log
// change.
void AgentTaskManager::refuse(AgentTask *task, const QString &reason)
{
    task->setStatus(AgentTask::Status::failed(reason));
    task->log().append(QStringLiteral("status"),
                       statusPayload(QStringLiteral("failed"), QStringLiteral("reason"), reason));
}

// Adds each non-empty part after a blank line. Goal "Reply" with front line "Mail" gives "Reply",
// a blank line, then "(Mail)"; the prompt block would follow in the same way. With both empty the
// goal goes out unchanged.
QString AgentTaskManager::composeMessage(const QString &goal, const std::optional<DictationContext> &context) const
{
    QString message = goal;
    const QString frontApp = m_services.frontAppLine(context);
    if (!frontApp.isEmpty())
        message += QStringLiteral("\n\n(") + frontApp + u')';
    const QString block = m_services.promptBlock(context);
    if (!block.isEmpty())
        message += QStringLiteral("\n\n") + block;
    return message;
}

bool AgentTaskManager::rehearsalMode() const
{
    // Only a stored bool false rehearses: a text "false" or any other value runs for real.
    return m_services.settings.boolValue(kTaskExecuteKey) == std::optional<bool>(false);
}

// Static with parameters held by value, so the waiting coroutine does not depend on the manager
// staying alive. Everything is checked again after each wait, because the manager or task may have
// gone meanwhile; an empty event means the stream has ended.
QCoro::Task<void> AgentTaskManager::consumeEvents(QPointer<AgentTaskManager> self, QPointer<AgentTask> task,
                                                  AsyncStream<AgentLoopEvent>::Ptr stream, CancelToken token)
{
    for (;;) {
        std::optional<AgentLoopEvent> event = co_await stream->next(token);
        if (!event || !self || !task || token.isCancelled())
            co_return;
        self->consume(*event, task);
    }
}

QCoro::Task<AgentLoop::ToolOutcome> AgentTaskManager::executeToolCall(QPointer<AgentTaskManager> self,
                                                                      QPointer<AgentTask> task, bool rehearsal,
                                                                      QString name, QString arguments)
{
    // Events the loop reported before this call (its tool_call among them) reach the task and its log first.
    co_await yieldToEventLoop();
    // The yield above lets other code run, so the task may by now be cancelled or deleted. The
    // model then gets a failed outcome and the tool does not start.
    if (!self || !task || !task->status().isRunning())
        co_return AgentLoop::ToolOutcome{false, kFinishedText};
    const AgentLoop *loop = self->loopOf(task);
    if (!loop || loop->isCancelled())
        co_return AgentLoop::ToolOutcome{false, kFinishedText};
    const AgentToolContext context = self->toolContext(task);
    AgentTools &tools = self->m_services.tools;
    // The name, arguments and context live in this coroutine's frame, so they stay valid while the
    // tool waits. Neither the manager nor the task is touched after the wait, as both may be gone.
    QCoro::Task<MacToolRegistry::ToolResult> running = tools.execute(name, arguments, rehearsal, context);
    const MacToolRegistry::ToolResult result = co_await std::move(running);
    // A refusal by the user replaces the tool's own output with one fixed text, so the model can
    // tell it from an ordinary failure.
    if (result.userCancelled)
        co_return AgentLoop::ToolOutcome{false, kRefusedText};
    co_return AgentLoop::ToolOutcome{result.ok, result.output};
}

// Builds the callbacks through which a tool reaches the user. If the manager has gone, they answer
// at once with the negative result: not approved, no files, no answer.
AgentToolContext AgentTaskManager::toolContext(AgentTask *task) const
{
    const QPointer<AgentTaskManager> self(const_cast<AgentTaskManager *>(this));
    const QPointer<AgentTask> weakTask(task);
    AgentToolContext context;
    const auto approval = [self, weakTask](bool allowAlways) {
        return [self, weakTask, allowAlways](QString title, QString detail) -> QCoro::Task<bool> {
            // The outer lambda is deliberately no coroutine. A coroutine lambda reads its captures
            // from the closure object, which may be destroyed while it is suspended; this inner
            // one captures nothing and takes its value as a parameter.
            if (!self)
                return [](bool value) -> QCoro::Task<bool> { co_return value; }(false);
            return self->requestApproval(weakTask, std::move(title), std::move(detail), allowAlways);
        };
    };
    context.requestApproval = approval(true);
    context.requestOneTimeApproval = approval(false);
    context.taskID = task->id();
    context.requestFiles = [self, weakTask](QString purpose) -> QCoro::Task<QList<QUrl>> {
        if (!self)
            return []() -> QCoro::Task<QList<QUrl>> { co_return QList<QUrl>(); }();
        return self->requestInput(weakTask, std::move(purpose));
    };
    context.askUser = [self, weakTask](QString question) -> QCoro::Task<std::optional<QString>> {
        if (!self)
            return []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; }();
        return self->requestQuestion(weakTask, std::move(question));
    };
    if (const AgentLoop *loop = loopOf(task))
        context.cancel = loop->cancelToken();
    return context;
}

void AgentTaskManager::consume(const AgentLoopEvent &event, AgentTask *task)
{
    // Cancelling changes the status at once but stops the loop later. Events still arriving in
    // between, the run's end included, are dropped here, so the log gets no second status line.
    if (!task->status().isRunning())
        return;
    AgentSessionLog &log = task->log();
    const QDateTime now = m_services.clock.now();
    if (const auto *e = event.as<AgentLoopEvent::TurnStart>()) {
        task->setTurn(e->turn);
        task->setPhase(AgentTask::Phase::thinking);
        task->setPhaseStartedAt(now);
    } else if (const auto *e = event.as<AgentLoopEvent::Assistant>()) {
        log.append(QStringLiteral("assistant"), {{QStringLiteral("text"), e->text}});
        // The log keeps the full text, the card only its last kLiveTextLength graphemes. An empty
        // text, as in a turn with only tool calls, leaves the earlier one standing.
        if (!e->text.isEmpty())
            task->setLiveText(Text::lastGraphemes(e->text, kLiveTextLength));
    } else if (const auto *e = event.as<AgentLoopEvent::ToolStart>()) {
        // Remembered because the end event is matched by call id, and the name is needed then to
        // compact the output for the log.
        task->toolNamesByCallID().insert(e->id, e->name);
        log.append(QStringLiteral("tool_call"),
                   {{QStringLiteral("id"), e->id},
                    {QStringLiteral("name"), e->name},
                    {QStringLiteral("args"), m_services.tools.redactBrowserResult(e->name, e->args)}});
        // The first plan step marked "doing" gives the activity its context; without one it stays
        // empty.
        std::optional<QString> doing;
        for (const AgentPlanStep &step : task->plan()) {
            if (step.status == QLatin1String("doing")) {
                doing = step.text;
                break;
            }
        }
        const QString label = m_services.tools.describeCall(e->name, e->args);
        task->addStep(AgentTask::Step::Kind::tool, label, e->id,
                      AssistantActivity::forToolCall(e->name, e->args, doing));
        task->setPhase(AgentTask::Phase::acting);
        task->setPhaseStartedAt(now);
    } else if (const auto *e = event.as<AgentLoopEvent::ToolEnd>()) {
        task->setPhase(AgentTask::Phase::thinking);
        task->setPhaseStartedAt(now);
        // Taking the entry removes it, so the table holds only calls in progress. An unknown id
        // yields an empty name.
        const QString name = task->toolNamesByCallID().take(e->id);
        log.append(QStringLiteral("tool_result"),
                   {{QStringLiteral("id"), e->id},
                    {QStringLiteral("ok"), e->ok},
                    {QStringLiteral("output"), AgentTools::compactOldResults(name, e->output)}});
        // Works on a copy and publishes it whole, so both flags change in one signal. The search
        // runs from the newest step; if the step was already trimmed from the list, nothing is
        // published. A call that ended with ok false becomes done and failed.
        QList<AgentTask::Step> steps = task->steps();
        for (qsizetype i = steps.size() - 1; i >= 0; --i) {
            if (steps[i].callId == e->id) {
                steps[i].done = true;
                steps[i].failed = !e->ok;
                task->setSteps(steps);
                break;
            }
        }
    } else if (const auto *e = event.as<AgentLoopEvent::Plan>()) {
        QJsonArray steps;
        for (const AgentPlanStep &step : e->steps)
            steps.append(step.toJson());
        log.append(QStringLiteral("plan"), {{QStringLiteral("steps"), steps}});
        task->setPlan(e->steps);
    } else if (const auto *e = event.as<AgentLoopEvent::Learned>()) {
        // The log and the card use the text that remember returned, not the one the model sent.
        // When it returns nothing, neither gets an entry.
        if (const std::optional<QString> stored = m_services.memory.remember(e->text)) {
            log.append(QStringLiteral("lesson"), {{QStringLiteral("text"), *stored}});
            task->addStep(AgentTask::Step::Kind::note, QStringLiteral("已记住：") + *stored);
        }
    } else if (const auto *e = event.as<AgentLoopEvent::UserInjected>()) {
        // Only logged: for text sent through steer, the card's step was added there.
        log.append(QStringLiteral("user"), {{QStringLiteral("text"), e->text}});
    } else if (const auto *e = event.as<AgentLoopEvent::RunEnd>()) {
        endRun(e->outcome, task);
    }
}

// Turns the loop's outcome into the task's final state. The end time is set before the status, so
// slots on statusChanged already find it. A cancelled outcome takes the same path as the user's
// own cancel.
void AgentTaskManager::endRun(const AgentRunOutcome &outcome, AgentTask *task)
{
    task->setFinishedAt(m_services.clock.now());
    if (outcome.kind == AgentRunOutcome::Kind::cancelled) {
        markCancelled(task);
        return;
    }
    QJsonObject payload;
    QString reason;
    switch (outcome.kind) {
    case AgentRunOutcome::Kind::finished:
    case AgentRunOutcome::Kind::stopped:
        // Without a closing text the card keeps the last live text; the log still records the
        // empty summary.
        if (!outcome.text.isEmpty())
            task->setLiveText(outcome.text);
        task->setStatus(AgentTask::Status::done());
        payload = statusPayload(QStringLiteral("done"), QStringLiteral("summary"), outcome.text);
        reason = QStringLiteral("finished");
        break;
    case AgentRunOutcome::Kind::failed:
        task->setStatus(AgentTask::Status::failed(outcome.text));
        payload = statusPayload(QStringLiteral("failed"), QStringLiteral("reason"), outcome.text);
        reason = QStringLiteral("failed");
        break;
    case AgentRunOutcome::Kind::maxTurns:
    // Cancelled has returned above, so only maxTurns gets here. The card shows kMaxTurnsText while
    // the log stores the fixed word "max_turns".
    case AgentRunOutcome::Kind::cancelled:
        task->setStatus(AgentTask::Status::failed(kMaxTurnsText));
        payload = statusPayload(QStringLiteral("failed"), QStringLiteral("reason"), QStringLiteral("max_turns"));
        reason = QStringLiteral("max_turns");
        break;
    }
    task->log().append(QStringLiteral("status"), payload);
    endBrowserSession(task->id(), reason);
    reloadHistory();
    Q_EMIT runningChanged();
}

// Shared by cancel, terminate and a run that ends as cancelled. It settles the task's side only:
// open requests, status, log and browser session. It does not stop the loop, which is left to the
// caller.
void AgentTaskManager::markCancelled(AgentTask *task)
{
    abandonApproval(task);
    abandonInput(task);
    abandonQuestion(task);
    task->setStatus(AgentTask::Status::cancelled());
    task->setFinishedAt(m_services.clock.now());
    task->log().append(QStringLiteral("status"), {{QStringLiteral("status"), QStringLiteral("cancelled")}});
    endBrowserSession(task->id(), QStringLiteral("cancelled"));
    reloadHistory();
    Q_EMIT runningChanged();
}

void AgentTaskManager::cancel(AgentTask *task)
{
    if (!task || !task->status().isRunning())
        return;
    markCancelled(task);
    // Later: the loop's cancellation may resume its waiting run, which must not run inside our caller.
    QMetaObject::invokeMethod(
        this,
        [loop = QPointer<AgentLoop>(loopOf(task))] {
            // The task may be dismissed before this queued call runs, which deletes its loop; the
            // weak pointer is then null.
            if (loop)
                loop->cancel();
        },
        Qt::QueuedConnection);
}

void AgentTaskManager::dismissTask(AgentTask *task)
{
    if (!task)
        return;
    abandonApproval(task);
    abandonInput(task);
    abandonQuestion(task);
    // Everything below is keyed by this copy of the id. A task refused at the start has no
    // consumer or loop, and the lookups then simply find nothing.
    const QString id = task->id();
    endBrowserSession(id, QStringLiteral("dismissed"));
    if (auto consumer = m_consumers.constFind(id); consumer != m_consumers.constEnd())
        consumer->cancel();
    m_consumers.remove(id);
    if (AgentLoop *loop = m_loops.take(id))
        loop->deleteLater();
    const qsizetype before = m_tasks.size();
    QList<AgentTask *> removed;
    m_tasks.removeIf([&](AgentTask *t) {
        if (t->id() != id)
            return false;
        removed.append(t);
        return true;
    });
    // A second dismissal before the object is deleted ends here, without repeated signals or
    // another deleteLater.
    if (m_tasks.size() == before)
        return;
    Q_EMIT tasksChanged();
    // The task may have left the list with a request open, so listeners must look again at what is
    // pending.
    pendingChanged();
    // Observers may still hold the object from the list they had; it goes on a later turn.
    for (AgentTask *t : removed)
        t->deleteLater();
}

void AgentTaskManager::steer(AgentTask *task, const QString &text)
{
    if (!task || !task->status().isRunning())
        return;
    AgentLoop *loop = loopOf(task);
    if (!loop)
        return;
    // The card shows the user's text at once, while the loop gets it on a later turn. Qt delivers
    // queued calls to one receiver in order, so several texts arrive as they were sent.
    task->addStep(AgentTask::Step::Kind::user, text);
    QMetaObject::invokeMethod(
        this,
        [loop = QPointer<AgentLoop>(loop), text] {
            if (loop)
                loop->steer(text);
        },
        Qt::QueuedConnection);
}

void AgentTaskManager::terminate()
{
    // Iterates over a copy, because markCancelled emits signals whose slots could change m_tasks.
    for (AgentTask *task : QList<AgentTask *>(m_tasks)) {
        if (task->status().isRunning())
            markCancelled(task);
    }
    m_services.killShells();
    // Comes last, so that the status lines appended above are included in the flush.
    m_services.io.flush();
}

void AgentTaskManager::endBrowserSession(const QString &taskID, const QString &reason)
{
    // Not awaited: the browser side reports its own failures.
    BrowserTaskSessions &browser = m_services.browser;
    QMetaObject::invokeMethod(
        this,
        [&browser, taskID, reason] {
            // Let go of at once: the coroutine finishes on its own.
            QCoro::Task<void> ending = browser.endTask(taskID, reason);
            Q_UNUSED(ending)
        },
        Qt::QueuedConnection);
}

void AgentTaskManager::reloadHistory()
{
    m_services.reloadHistory();
}

// Null for a null task, for one refused at the start and for one already dismissed. A finished
// task keeps its loop until dismissal.
AgentLoop *AgentTaskManager::loopOf(const AgentTask *task) const
{
    return task ? m_loops.value(task->id()) : nullptr;
}

// Three kinds of request end in one signal, so a listener has to query which one changed. Qt
// removes the connections when the task is deleted.
void AgentTaskManager::watch(AgentTask *task)
{
    for (auto signal :
         {&AgentTask::pendingApprovalChanged, &AgentTask::pendingInputChanged, &AgentTask::pendingQuestionChanged})
        connect(task, signal, this, &AgentTaskManager::pendingChanged);
}

void AgentTaskManager::pendingChanged()
{
    Q_EMIT pendingRequestsChanged();
}

QSet<QString> AgentTaskManager::runningTaskIds() const
{
    QSet<QString> ids;
    // Finished tasks stay in the list until their card is dismissed, so the status decides here,
    // not membership.
    for (const AgentTask *task : m_tasks) {
        if (task->status().isRunning())
            ids.insert(task->id());
    }
    return ids;
}

void AgentTaskManager::handleExternalRequest(const QString &url)
{
    m_external->handle(url);
}

#include "moc_AgentTaskManager.cpp"
