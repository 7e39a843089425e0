#pragma once

#include "support/CancelToken.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// What a tool call knows of the task that made it. Every tool interleaves on the main thread, so there is no
// task-local storage to lean on: the task manager hands this value to each call. A voice command passes a context
// without a task: no id and no ways to ask, where an empty function means the way is absent.
struct AgentToolContext {
    using Approval = std::function<QCoro::Task<bool>(QString title, QString detail)>;

    std::optional<QString> taskID;
    // Files from the task's user; the empty list when the user declines.
    std::function<QCoro::Task<QList<QUrl>>(QString purpose)> requestFiles;
    // An answer from the task's user; none when skipped.
    std::function<QCoro::Task<std::optional<QString>>(QString question)> askUser;
    // Approval on the task card, which also offers to allow such actions for the rest of the task.
    Approval requestApproval;
    // Approval on the task card without that choice.
    Approval requestOneTimeApproval;
    // Fires when the task is cancelled.
    CancelToken cancel;
};
