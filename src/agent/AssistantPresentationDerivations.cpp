// What the face and the bubble say, derived from the command phase and the focused task; nothing here changes state.
#include "agent/AssistantPresentation.h"

namespace {

using Status = AgentTask::Status::Kind;
using Phase = AssistantCommandPhase::Kind;

// Callers in this file read step.activity without a further check once this returns true, so the
// has_value() test must stay part of it.
bool isActivityStep(const AgentTask::Step &step)
{
    return step.kind == AgentTask::Step::Kind::tool && step.activity.has_value();
}

// The limit is inclusive: a wait of exactly kSlowAfter already counts as slow. A start time later
// than now gives a negative span and so is not slow.
bool isSlow(const QDateTime &since, const QDateTime &now)
{
    return since.msecsTo(now) >= AssistantPresentation::kSlowAfter.count();
}

} // namespace

// A visible command phase decides the face alone; the focused task is consulted when the phase is
// hidden. With neither, the face is hidden.
AgentFaceExpression AssistantPresentation::avatarExpression() const
{
    switch (m_command.kind) {
    case Phase::listening:
        return AgentFaceExpression::listening;
    case Phase::working:
        return AgentFaceExpression::acting;
    case Phase::success:
        return AgentFaceExpression::happy;
    case Phase::error:
        return AgentFaceExpression::sad;
    case Phase::hidden:
        break;
    }
    const AgentTask *task = focusedTask();
    if (!task)
        return AgentFaceExpression::hidden;
    switch (task->status().kind) {
    case Status::running:
        // Approval, question and input are tested in the order focusedTask() ranks them, so the
        // face shows the request that won the task its focus.
        if (task->pendingApproval())
            return AgentFaceExpression::wide;
        if (task->pendingQuestion())
            return AgentFaceExpression::curious;
        if (task->pendingInput())
            return AgentFaceExpression::notify;
        return task->phase() == AgentTask::Phase::acting ? AgentFaceExpression::acting : AgentFaceExpression::thinking;
    case Status::cancelled:
        return AgentFaceExpression::sleep;
    case Status::failed:
        return AgentFaceExpression::sad;
    case Status::done:
        break;
    }
    // Just a done task gets this far: happy while its result is unfolded, idle once toggleBubble()
    // has stored its id as the folded result.
    return m_foldedResultID == task->id() ? AgentFaceExpression::idle : AgentFaceExpression::happy;
}

QString AssistantPresentation::stateLabel() const
{
    switch (m_command.kind) {
    case Phase::listening:
        return QStringLiteral("正在收音");
    case Phase::working:
        return QStringLiteral("正在执行");
    case Phase::success:
        return QStringLiteral("已完成");
    case Phase::error:
        // An error has no fixed wording; the label is the message the command phase carries.
        return m_command.message;
    case Phase::hidden:
        break;
    }
    const AgentTask *task = focusedTask();
    if (!task)
        return QStringLiteral("助理已收起");
    switch (task->status().kind) {
    case Status::cancelled:
        return QStringLiteral("已停止");
    case Status::failed:
        return QStringLiteral("需要处理");
    case Status::done:
        return QStringLiteral("已完成");
    case Status::running:
        break;
    }
    // A running task is named by its open request first, and by its acting or thinking phase when
    // it waits for nothing from the user.
    if (task->pendingApproval())
        return QStringLiteral("需要你确认");
    if (task->pendingQuestion())
        return QStringLiteral("想问你一下");
    if (task->pendingInput())
        return QStringLiteral("需要一份文件");
    return task->phase() == AgentTask::Phase::acting ? QStringLiteral("正在执行") : QStringLiteral("正在思考");
}

QList<AgentTask::Step> AssistantPresentation::activitySteps(const AgentTask &task)
{
    QList<AgentTask::Step> steps;
    for (const AgentTask::Step &step : task.steps()) {
        if (isActivityStep(step))
            steps.append(step);
    }
    return steps;
}

// Returns at most the two latest key actions, oldest first. Titles A, B, A, C shrink to B, A, C as
// the second A replaces the first, and the result is A, C.
QList<AgentTask::Step> AssistantPresentation::keyActionSteps(const AgentTask &task)
{
    QList<AgentTask::Step> kept;
    for (const AgentTask::Step &step : task.steps()) {
        if (!isActivityStep(step) || !step.activity->isKeyAction)
            continue;
        // One entry per title, at its latest place.
        kept.removeIf([&](const AgentTask::Step &earlier) { return earlier.activity->title == step.activity->title; });
        kept.append(step);
    }
    // With one entry the start would be -1 and with none -2; the clamp to 0 then returns the whole
    // list.
    return kept.mid(std::max<qsizetype>(0, kept.size() - 2));
}

std::optional<QString> AssistantPresentation::lastActivityTitle(const AgentTask &task)
{
    const QList<AgentTask::Step> &steps = task.steps();
    for (auto it = steps.crbegin(); it != steps.crend(); ++it) {
        if (isActivityStep(*it))
            return it->activity->title;
    }
    return std::nullopt;
}

// Looks for what the task is waiting on, newest step first: an unfinished activity, then the
// model's reply, and failing both a remark on how the last activity ended.
QString AssistantPresentation::waitingSentence(const AgentTask &task, const QDateTime &now)
{
    const QList<AgentTask::Step> &steps = task.steps();
    for (auto it = steps.crbegin(); it != steps.crend(); ++it) {
        // Finished activities are skipped, so an older step still running is reported even when a
        // later one is done.
        if (!isActivityStep(*it) || it->done)
            continue;
        const AssistantActivity &activity = *it->activity;
        if (!isSlow(it->startedAt, now))
            return AssistantActivity::narration(activity.title);
        if (activity.waiting == QStringLiteral("正在等待本机操作完成"))
            return QStringLiteral("这一步还在运行，我在等它完成。");
        if (activity.waiting == QStringLiteral("正在等待操作返回"))
            return QStringLiteral("这一步还没返回结果，我继续等一下。");
        // The stored phrase is reworded, not replaced: "正在等待网页" becomes "还在等网页，稍等一下。". A phrase
        // without "正在等待" keeps its words and gains just the ending.
        QString waiting = activity.waiting;
        return waiting.replace(QStringLiteral("正在等待"), QStringLiteral("还在等")) + QStringLiteral("，稍等一下。");
    }
    // No activity is open here, so a long wait is put down to the model and timed from the start
    // of the phase.
    if (isSlow(task.phaseStartedAt(), now))
        return QStringLiteral("还在等模型回复，稍等一下。");
    const QList<AgentTask::Step> activities = activitySteps(task);
    if (activities.isEmpty())
        return QStringLiteral("收到，我先看看怎么处理。");
    return activities.last().failed ? QStringLiteral("这一步没完成，我再看看。")
                                    : QStringLiteral("我在确认接下来怎么做。");
}
