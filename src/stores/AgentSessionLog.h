#pragma once

#include "stores/AgentEntry.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class Clock;
class StoreIO;

// The per-task session logs: one JSON Lines file per task, "<task id>.jsonl" in the folder "agent-sessions" of the
// data directory. A log object keeps every entry in memory and mirrors each appended one as a compact JSON line
// written on the store I/O queue, so appending never waits for the disk. The file is only ever extended by whole
// lines; readers elsewhere (the run list, the recent-tasks block) rely on that form. Main thread.
class AgentSessionLog {
public:
    // A new log for a task; its first entry, "session" with the task id and the goal, is appended at once.
    static std::unique_ptr<AgentSessionLog> open(StoreIO &io, Clock &clock, const QString &taskId, const QString &goal);
    // A read-only view of a file, for display; none when it cannot be read or holds no readable entry. Broken lines
    // are skipped one by one.
    static std::unique_ptr<AgentSessionLog> load(const QUrl &url);

    AgentSessionLog(const AgentSessionLog &) = delete;
    AgentSessionLog &operator=(const AgentSessionLog &) = delete;

    // Records the entry and queues its line; returns without waiting. A failed write is logged on the queue and
    // costs only that line of the file. A loaded view has no queue: its entries stay in memory.
    AgentEntry append(const QString &type, const QJsonObject &payload = {});

    const QString &taskId() const { return m_taskId; }
    const QUrl &url() const { return m_url; }
    const QList<AgentEntry> &entries() const { return m_entries; }
    // The newest entry (of a loaded file: the first with the greatest seq); none while empty.
    const std::optional<QString> &leafId() const { return m_leafId; }
    const QHash<QString, qsizetype> &byId() const { return m_byId; }
    qint64 nextSeq() const { return m_nextSeq; }

    static QString sessionsDirectory(const QString &dataDirectory);

    // The files with the extension "jsonl", newest modification first (an unreadable date counts as the distant
    // past); empty when the folder cannot be listed.
    static QList<QUrl> listSessionFiles(const QString &sessionsDirectory);

    // Keeps the newest keep files of the data directory's sessions folder: lists them now, deletes the rest on the
    // store I/O queue (failures ignored).
    static void prune(StoreIO &io, qsizetype keep);

private:
    AgentSessionLog(QString taskId, QUrl url, StoreIO *io, Clock *clock);

    void add(AgentEntry entry);

    QString m_taskId;
    QUrl m_url;
    QList<AgentEntry> m_entries;
    std::optional<QString> m_leafId;
    QHash<QString, qsizetype> m_byId;
    qint64 m_nextSeq = 0;
    StoreIO *m_io;
    Clock *m_clock;
};
