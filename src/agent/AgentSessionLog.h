#pragma once

#include <QList>
#include <QString>
#include <QUrl>

// The per-task session logs: one JSON Lines file per task, "<task id>.jsonl" in the folder "agent-sessions" of the
// data directory.
class AgentSessionLog {
public:
    static QString sessionsDirectory(const QString &dataDirectory);

    // The files with the extension "jsonl", newest modification first (an unreadable date counts as the distant
    // past); empty when the folder cannot be listed.
    static QList<QUrl> listSessionFiles(const QString &sessionsDirectory);
};
