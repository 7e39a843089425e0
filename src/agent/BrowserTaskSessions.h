#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

// What the agent task manager needs of the browser side: giving the browser back when a task is over. The
// browser-use coordinator answers it.
class BrowserTaskSessions {
public:
    virtual ~BrowserTaskSessions() = default;
    // reason: "dismissed", "cancelled", "finished", "failed" or "max_turns". Ends the task's browser session and
    // revokes its permissions; never throws, and the caller need not wait for it. Main thread.
    virtual QCoro::Task<void> endTask(QString taskID, QString reason) = 0;
};
