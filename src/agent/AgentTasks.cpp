#include "agent/AgentTasks.h"

#include "support/Log.h"

bool AgentTasks::confirmPendingByKey(bool shift)
{
    Q_UNUSED(shift)
    return false;
}

void AgentTasks::handleExternalRequest(const QString &url)
{
    // The goal may be private: only its size goes to the journal.
    Log::line(QStringLiteral("[Agent] 外部链接任务未执行 (Agent 尚不可用), 链接长度 %@"),
              {QString::number(url.size())});
}

void AgentTasks::resolveApproval(const QString &taskID, bool granted, bool always)
{
    Q_UNUSED(taskID)
    Q_UNUSED(granted)
    Q_UNUSED(always)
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
