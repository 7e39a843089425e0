#pragma once

#include <QSet>
#include <QString>

// The ids of the agent tasks that are running now; their logs are still being written and are never deleted.
class RunningAgentTasks {
public:
    virtual ~RunningAgentTasks() = default;
    virtual QSet<QString> runningTaskIds() const = 0;
};
