/*
 * Builds the list of past runs from the session logs and deletes runs on request. A load passes
 * the directory to a pool thread, where static functions parse each file into a row without
 * touching the object; the finished list is posted back to the main context, which swaps the rows
 * and emits the signals. File deletions, and reloads after a task ended, go through the StoreIO
 * queue, so they take their turn behind log lines already waiting there.
 */
#include "stores/AgentHistoryStore.h"

#include "stores/AgentSessionLog.h"
#include "stores/RunningAgentTasks.h"
#include "stores/StoreIO.h"
#include "support/QueueFuture.h"
#include "support/ThreadContext.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>

namespace {

const QString kNoGoal = QStringLiteral("(无目标)");
const QString kRunning = QStringLiteral("running");
// The agent log writes compact JSON, so a tool call line always holds these bytes; lines are not parsed to count.
const QByteArray kToolCallMarker = QByteArrayLiteral("\"type\":\"tool_call\"");

} // namespace

AgentHistoryStore::AgentHistoryStore(StoreIO &io, RunningAgentTasks &runningTasks, QObject *parent)
    : QObject(parent)
    , m_io(io)
    , m_runningTasks(runningTasks)
    , m_sessionsDirectory(AgentSessionLog::sessionsDirectory(io.directory()))
{}

std::optional<AgentHistoryRow> AgentHistoryStore::parseRunFile(const QUrl &url)
{
    const QString path = url.toLocalFile();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    file.close();
    QList<QByteArray> lines = bytes.split('\n');
    // A log ends with a newline, so the split leaves an empty last piece; without it, the first
    // and last elements are real lines.
    lines.removeIf([](const QByteArray &line) { return line.isEmpty(); });
    if (lines.isEmpty())
        return std::nullopt;
    const auto first = AgentEntry::parseLine(lines.first());
    if (!first)
        return std::nullopt;

    AgentHistoryRow row;
    const QJsonValue payload = first->value(QStringLiteral("payload"));
    const QJsonValue goal = payload.toObject().value(QStringLiteral("goal"));
    // A missing or non-string goal gets the placeholder, but an empty string counts as a goal and
    // is kept.
    row.goal = payload.isObject() && goal.isString() ? goal.toString() : kNoGoal;
    row.date = AgentEntry::dateFromUnixSeconds(first->value(QStringLiteral("ts")));

    // Stays in place when the log holds no status line, or when its last one has no usable status.
    row.status = kRunning;
    // Searches from the end so that the latest status line decides and older ones are never
    // parsed. Lines that do not parse, such as a half-written tail, are passed over.
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const auto entry = AgentEntry::parseLine(*it);
        if (!entry || entry->value(QStringLiteral("type")) != QJsonValue(QStringLiteral("status")))
            continue;
        const QJsonValue statusPayload = entry->value(QStringLiteral("payload"));
        if (statusPayload.isObject()) {
            const QJsonObject p = statusPayload.toObject();
            const QJsonValue status = p.value(QStringLiteral("status"));
            const QJsonValue summary = p.value(QStringLiteral("summary"));
            const QJsonValue reason = p.value(QStringLiteral("reason"));
            row.status = status.isString() ? status.toString() : kRunning;
            // The summary wins over the reason, even when it is an empty string; with neither the
            // text stays empty.
            row.summary = summary.isString() ? summary.toString() : reason.isString() ? reason.toString() : QString();
        }
        break;
    }

    // Counts lines, not occurrences. A marker quoted inside a JSON string does not match, because
    // its quotes are escaped there.
    for (const QByteArray &line : lines)
        if (line.contains(kToolCallMarker))
            ++row.steps;

    const QFileInfo info(path);
    const QDateTime modified = info.lastModified();
    // The last write to the file stands for the end of the run: a first line at 10:00:00 and a
    // modification at 10:01:30.5 give 90.5 seconds. A file time before the start gives 0 instead
    // of a negative duration.
    const QDateTime end = modified.isValid() ? modified : row.date;
    row.durationSec = std::max(0.0, double(row.date.msecsTo(end)) / 1000.0);
    // Drops only the last extension, so "a.b.jsonl" gives "a.b". The result must equal the task
    // id, as remove() compares it with the ids of running tasks.
    row.id = info.completeBaseName();
    row.url = url;
    return row;
}

QList<AgentHistoryRow> AgentHistoryStore::scanRunFiles(const QString &sessionsDirectory)
{
    QList<AgentHistoryRow> rows;
    for (const QUrl &url : AgentSessionLog::listSessionFiles(sessionsDirectory))
        if (auto row = parseRunFile(url))
            rows.append(std::move(*row));
    return rows;
}

void AgentHistoryStore::setLoading(bool loading)
{
    if (m_loading == loading)
        return;
    m_loading = loading;
    Q_EMIT loadingChanged();
}

void AgentHistoryStore::load()
{
    // Set before the scan finishes, so a task that ends during the first load still triggers a
    // reload.
    m_everLoaded = true;
    setLoading(true);
    // Fetched on the calling thread, because the lambda below runs on a pool thread.
    QObject *mainContext = threadContext();
    workerPool().start(
        [directory = m_sessionsDirectory, mainContext, self = QPointer<AgentHistoryStore>(this)] {
            QList<AgentHistoryRow> rows = scanRunFiles(directory);
            // The pointer is tested only inside the posted call: on the pool thread the store
            // could be destroyed between the test and its use.
            postTo(mainContext, [self, rows = std::move(rows)] {
                if (!self)
                    return;
                self->m_rows = rows;
                // The rows are announced before loading ends, so whoever reacts to loadingChanged
                // already finds the new list.
                Q_EMIT self->rowsChanged();
                self->setLoading(false);
            });
        },
        int(QThread::LowPriority));
}

void AgentHistoryStore::reloadIfLoaded()
{
    if (!m_everLoaded)
        return;
    // Behind every log line queued so far, so the reload sees the task's final status line.
    m_io.submit([mainContext = threadContext(), self = QPointer<AgentHistoryStore>(this)] {
        postTo(mainContext, [self] {
            if (self)
                self->load();
        });
    });
}

void AgentHistoryStore::remove(const QSet<QString> &ids)
{
    const QSet<QString> running = m_runningTasks.runningTaskIds();
    QList<QUrl> files;
    QSet<QString> removed;
    for (const auto &row : m_rows) {
        // A running task keeps its log: if the file vanished, the task's next append would create
        // it anew with that one line, losing the goal and all earlier entries.
        if (ids.contains(row.id) && !running.contains(row.id)) {
            files.append(row.url);
            removed.insert(row.id);
        }
    }
    if (removed.isEmpty())
        return;
    // The rows go at once, while the files follow on the I/O queue.
    m_rows.removeIf([&](const AgentHistoryRow &row) { return removed.contains(row.id); });
    Q_EMIT rowsChanged();
    m_io.submit([files] {
        for (const QUrl &url : files)
            QFile::remove(url.toLocalFile());
    });
}

void AgentHistoryStore::removeAll()
{
    // Collects the ids first and leaves the sparing of running tasks to remove().
    QSet<QString> ids;
    for (const auto &row : m_rows)
        ids.insert(row.id);
    remove(ids);
}

#include "moc_AgentHistoryStore.cpp"
