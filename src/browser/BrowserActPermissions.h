#pragma once

#include <QSet>
#include <QString>

// The agent tasks whose user allowed clicking and pressing keys in web pages. In memory only, main thread. The
// acting tool adds and tests; the browser-use coordinator removes a task when its browser session is discarded.
class BrowserActPermissions {
public:
    void allow(const QString &taskID) { m_tasks.insert(taskID); }
    bool isAllowed(const QString &taskID) const { return m_tasks.contains(taskID); }
    void revoke(const QString &taskID) { m_tasks.remove(taskID); }

private:
    QSet<QString> m_tasks;
};
