#pragma once

#include "agent/BrowserTaskSessions.h"

#include <QStringList>

// Records every ended browser session as "<task id> <reason>".
class FakeBrowserTaskSessions final : public BrowserTaskSessions {
public:
    QCoro::Task<void> endTask(QString taskID, QString reason) override
    {
        ended.append(taskID + u' ' + reason);
        co_return;
    }

    QStringList ended;
};
