/*
 * Keeps the entries of one agent session in memory and mirrors them to a file with one JSON object
 * per line. A log from open() has a StoreIO and a clock: append() updates memory immediately and
 * queues the line for writing. A log from load() has neither, so further appends to it stay in
 * memory. Both maintain the next sequence number and the leaf id, which chain each new entry to
 * its predecessor. The static functions at the end list and thin out the files of the sessions
 * directory.
 */
#include "stores/AgentSessionLog.h"

#include "stores/StoreIO.h"
#include "support/Clock.h"
#include "support/FileUtil.h"
#include "support/Log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QUuid>

#include <algorithm>

namespace {

QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// One line onto the end of the file; runs on the store I/O queue.
void appendLine(const QString &path, const QByteArray &line)
{
    // A failed write is only logged, with the file name and error; the entry stays in the
    // in-memory log.
    const auto fail = [&](const QString &error) {
        Log::line(QStringLiteral("[AgentLog] %@ 追加失败: %@"), {QFileInfo(path).fileName(), error});
    };
    QString error;
    if (!FileUtil::makePrivateDirectory(QFileInfo(path).absolutePath(), &error))
        return fail(error);
    QFile file(path);
    // ExistingOnly makes the open fail on a missing file instead of creating it, which leaves
    // creation to the atomic write below.
    if (file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::ExistingOnly)) {
        // write() may merely fill QFile's buffer, so an error such as a full disk can first show
        // in flush().
        const bool written = file.write(line) == line.size() && file.flush();
        // Must be read before close(), which resets the error.
        const QString writeError = file.errorString();
        file.close();
        if (!written)
            fail(writeError);
        return;
    }
    // A file that exists but cannot be opened keeps its lines: only a missing file is created whole.
    if (file.exists())
        return fail(file.errorString());
    if (!FileUtil::writeAtomically(path, line, &error))
        fail(error);
}

} // namespace

AgentSessionLog::AgentSessionLog(QString taskId, QUrl url, StoreIO *io, Clock *clock)
    : m_taskId(std::move(taskId))
    , m_url(std::move(url))
    , m_io(io)
    , m_clock(clock)
{}

std::unique_ptr<AgentSessionLog> AgentSessionLog::open(StoreIO &io, Clock &clock, const QString &taskId,
                                                       const QString &goal)
{
    // The file is named after the task id, which load() and the history list recover from the base
    // name.
    const QString path = sessionsDirectory(io.directory()) + QLatin1Char('/') + taskId + QStringLiteral(".jsonl");
    std::unique_ptr<AgentSessionLog> log(new AgentSessionLog(taskId, QUrl::fromLocalFile(path), &io, &clock));
    // This has to be the first line, since the history list takes a run's goal and start time from
    // there.
    log->append(QStringLiteral("session"), {{QStringLiteral("taskId"), taskId}, {QStringLiteral("goal"), goal}});
    return log;
}

void AgentSessionLog::add(AgentEntry entry)
{
    // The size before the append is the index the entry is about to get: the third entry is stored
    // under 2.
    m_byId.insert(entry.id, m_entries.size());
    m_entries.append(std::move(entry));
}

AgentEntry AgentSessionLog::append(const QString &type, const QJsonObject &payload)
{
    AgentEntry entry;
    entry.id = newId();
    // Reads the old leaf before it is replaced below; the other way round, the entry would become
    // its own parent.
    entry.parentId = m_leafId;
    entry.seq = m_nextSeq;
    entry.ts = m_clock ? m_clock->now() : QDateTime::currentDateTimeUtc();
    entry.type = type;
    entry.payload = payload;
    ++m_nextSeq;
    m_leafId = entry.id;
    add(entry);

    if (m_io) {
        // Compact output has no line breaks, which keeps an entry on one line, and no spaces after
        // colons, which the history list's search for tool calls relies on. The lambda owns copies
        // of path and line, so it does not need the log to outlive the queue.
        QByteArray line = QJsonDocument(entry.jsonObject()).toJson(QJsonDocument::Compact);
        line.append('\n');
        m_io->submit([path = m_url.toLocalFile(), line] { appendLine(path, line); });
    }
    return entry;
}

std::unique_ptr<AgentSessionLog> AgentSessionLog::load(const QUrl &url)
{
    QFile file(url.toLocalFile());
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    const QByteArray bytes = file.readAll();
    file.close();

    std::unique_ptr<AgentSessionLog> log(
        new AgentSessionLog(QFileInfo(url.toLocalFile()).completeBaseName(), url, nullptr, nullptr));
    std::optional<qint64> greatestSeq;
    for (const QByteArray &line : bytes.split('\n')) {
        if (line.isEmpty())
            continue;
        const std::optional<QJsonObject> object = AgentEntry::parseLine(line);
        std::optional<AgentEntry> entry = object ? AgentEntry::fromJSONObject(*object) : std::nullopt;
        // A damaged line costs only itself; the entries around it are still loaded.
        if (!entry)
            continue;
        // The greatest seq decides, not the last line: with 0, 1, 5, 3 the entry numbered 5
        // becomes the leaf and the next number is 6. Among equal numbers the first stays the leaf.
        // The addition cannot overflow, since parsed numbers end at 2^53.
        log->m_nextSeq = std::max(log->m_nextSeq, entry->seq + 1);
        if (!greatestSeq || entry->seq > *greatestSeq) {
            greatestSeq = entry->seq;
            log->m_leafId = entry->id;
        }
        log->add(std::move(*entry));
    }
    if (log->m_entries.isEmpty())
        return nullptr;
    return log;
}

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
    // Compares the last suffix exactly, so "x.jsonl.tmp" is left out.
    for (const QFileInfo &info : items)
        if (info.suffix() == QLatin1String("jsonl"))
            files.append({info.absoluteFilePath(), info.lastModified()});
    // Newest first, with files of unknown time at the end. Two unknown times compare as equal,
    // which keeps the ordering consistent as the sort requires.
    std::stable_sort(files.begin(), files.end(), [](const Item &a, const Item &b) {
        if (!a.modified.isValid() || !b.modified.isValid())
            return a.modified.isValid() && !b.modified.isValid();
        return a.modified > b.modified;
    });
    QList<QUrl> urls;
    for (const Item &item : files)
        urls.append(QUrl::fromLocalFile(item.path));
    return urls;
}

void AgentSessionLog::prune(StoreIO &io, qsizetype keep)
{
    const QList<QUrl> files = listSessionFiles(sessionsDirectory(io.directory()));
    if (files.size() <= keep)
        return;
    QStringList doomed;
    // The list is newest first, so what lies past the first `keep` files is oldest: keeping 2 of 5
    // removes indices 2 to 4. A negative count acts like 0 and removes them all.
    for (qsizetype i = std::max<qsizetype>(keep, 0); i < files.size(); ++i)
        doomed.append(files[i].toLocalFile());
    io.submit([doomed] {
        for (const QString &path : doomed)
            QFile::remove(path);
    });
}
