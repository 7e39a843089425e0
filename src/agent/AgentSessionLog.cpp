/*
 * Locates the session logs and lists them by modification time, reading only directory data and
 * never the content of a log.
 */
#include "agent/AgentSessionLog.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

QString AgentSessionLog::sessionsDirectory(const QString &dataDirectory)
{
    return dataDirectory + QStringLiteral("/agent-sessions");
}

QList<QUrl> AgentSessionLog::listSessionFiles(const QString &sessionsDirectory)
{
    const QFileInfoList items =
        QDir(sessionsDirectory).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    struct Item {
        QString path;
        QDateTime modified;
    };
    QList<Item> files;
    // The comparison is case-sensitive, so "a.JSONL" is left out.
    for (const QFileInfo &info : items)
        if (info.suffix() == QLatin1String("jsonl"))
            files.append({info.absoluteFilePath(), info.lastModified()});
    std::stable_sort(files.begin(), files.end(), [](const Item &a, const Item &b) {
        // Two files without a valid date compare as equal, which gives std::stable_sort the
        // consistent order it needs and leaves them in listing order.
        if (!a.modified.isValid() || !b.modified.isValid())
            return a.modified.isValid() && !b.modified.isValid();
        return a.modified > b.modified;
    });
    QList<QUrl> urls;
    for (const Item &item : files)
        urls.append(QUrl::fromLocalFile(item.path));
    return urls;
}
