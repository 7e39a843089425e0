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
