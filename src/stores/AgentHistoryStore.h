#pragma once

#include "stores/AgentHistoryRow.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <optional>

class RunningAgentTasks;
class StoreIO;

// The list of past agent runs, one row per session log, rebuilt off the main thread on every load. Writes no file
// of its own; deleting a run deletes its log.
class AgentHistoryStore : public QObject {
    Q_OBJECT
public:
    AgentHistoryStore(StoreIO &io, RunningAgentTasks &runningTasks, QObject *parent = nullptr);

    const QList<AgentHistoryRow> &rows() const { return m_rows; }
    bool loading() const { return m_loading; }
    bool everLoaded() const { return m_everLoaded; }

    // Rebuilds the rows in the background; overlapping loads each publish their result as they finish.
    void load();
    // After a task ended: reloads behind the log lines queued so far, but only once the list was ever shown.
    void reloadIfLoaded();
    // Removes the rows and log files of these runs, except those of running tasks.
    void remove(const QSet<QString> &ids);
    void removeAll();

    // One log file to one row; none when the file cannot be read, is empty or its first line is not an object.
    // Safe on any thread.
    static std::optional<AgentHistoryRow> parseRunFile(const QUrl &url);
    static QList<AgentHistoryRow> scanRunFiles(const QString &sessionsDirectory);

Q_SIGNALS:
    void rowsChanged();
    void loadingChanged();

private:
    void setLoading(bool loading);

    StoreIO &m_io;
    RunningAgentTasks &m_runningTasks;
    QString m_sessionsDirectory;
    QList<AgentHistoryRow> m_rows;
    bool m_loading = false;
    bool m_everLoaded = false;
};
