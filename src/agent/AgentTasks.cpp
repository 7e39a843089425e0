/*
 * Gives the task interface its behaviour where no manager overrides it: starting yields no task,
 * keys confirm nothing, and answers and links are dropped. Two methods do more: the
 * answering-by-voice flag is really kept here, and a command line in the error phase is logged.
 */
#include "agent/AgentTasks.h"

#include "support/Log.h"

AgentTask *AgentTasks::start(const QString &goal, const std::optional<DictationContext> &context)
{
    Q_UNUSED(goal)
    Q_UNUSED(context)
    return nullptr;
}

void AgentTasks::setAnsweringByVoice(bool on)
{
    // Setting the same value again emits nothing, so listeners hear only real changes.
    if (m_answeringByVoice == on)
        return;
    m_answeringByVoice = on;
    Q_EMIT answeringByVoiceChanged();
}

bool AgentTasks::confirmPendingByKey(bool always)
{
    Q_UNUSED(always)
    return false;
}

void AgentTasks::handleExternalRequest(const QString &url)
{
    Q_UNUSED(url)
}

void AgentTasks::resolveApproval(const QString &taskID, bool granted, bool always)
{
    Q_UNUSED(taskID)
    Q_UNUSED(granted)
    Q_UNUSED(always)
}

void AgentTasks::answerQuestion(const QString &taskID, const std::optional<QString> &answer)
{
    Q_UNUSED(taskID)
    Q_UNUSED(answer)
}

void AgentTasks::setCommand(const AssistantCommandPhase &phase, std::optional<double> dismissAfter,
                            const QString &result)
{
    // Until the assistant panel exists, a refusal meant for it still reaches the journal.
    Q_UNUSED(dismissAfter)
    Q_UNUSED(result)
    if (phase.kind == AssistantCommandPhase::Kind::error)
        Log::line(QStringLiteral("[Command] %@"), {phase.message});
}

#include "moc_AgentTasks.cpp"
