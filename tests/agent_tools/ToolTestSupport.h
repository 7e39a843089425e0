#pragma once

#include "TestUtil.h"
#include "agent/tools/MacToolRegistry.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <ostream>
#include <unistd.h>

// A tool's answer as a failed expectation shows it.
inline void PrintTo(const MacToolRegistry::ToolResult &result, std::ostream *os)
{
    *os << "{" << (result.ok ? "ok" : "failed") << ", \"" << result.output.left(300).toStdString() << "\""
        << (result.userCancelled ? ", user cancelled" : "") << "}";
}

// The eventual value of a call that never throws, started now and read once it has arrived.
template <typename T> using Eventual = std::shared_ptr<std::optional<T>>;

template <typename T> QCoro::Task<void> settleInto(QCoro::Task<T> task, Eventual<T> out)
{
    out->emplace(co_await std::move(task));
}

template <typename T> Eventual<T> begin(QCoro::Task<T> task)
{
    auto out = std::make_shared<std::optional<T>>();
    settleInto(std::move(task), out);
    return out;
}

// Pumps events until the value arrives (real-time limit in ms).
template <typename T> bool arrives(const Eventual<T> &value, int ms = 30000)
{
    return pumpUntil([&] { return value->has_value(); }, ms);
}

template <typename T> T finish(QCoro::Task<T> task, int ms = 30000)
{
    Eventual<T> value = begin(std::move(task));
    arrives(value, ms);
    return value->has_value() ? **value : T{};
}

// The processes of /proc that are neither gone nor zombies: their pid, parent, group and state letter.
struct ProcEntry {
    pid_t pid = 0;
    pid_t parent = 0;
    pid_t group = 0;
    char state = '?';
};

inline QList<ProcEntry> procEntries()
{
    QList<ProcEntry> entries;
    for (const QString &name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool numeric = false;
        const pid_t pid = name.toInt(&numeric);
        if (!numeric)
            continue;
        QFile file(QStringLiteral("/proc/") + name + QStringLiteral("/stat"));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray stat = file.readAll();
        const qsizetype close = stat.lastIndexOf(')');
        if (close < 0)
            continue;
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (fields.size() < 3)
            continue;
        entries.append({pid, fields[1].toInt(), fields[2].toInt(), fields[0].isEmpty() ? '?' : fields[0][0]});
    }
    return entries;
}

// Whether a live (non-zombie) process belongs to the group.
inline bool groupAlive(pid_t group)
{
    for (const ProcEntry &entry : procEntries())
        if (entry.group == group && entry.state != 'Z')
            return true;
    return false;
}

// Children of this process left as zombies.
inline int zombieChildren()
{
    int count = 0;
    for (const ProcEntry &entry : procEntries())
        if (entry.parent == ::getpid() && entry.state == 'Z')
            ++count;
    return count;
}

// Whether the process exists and has not ended (a zombie counts as ended).
inline bool processRunning(pid_t pid)
{
    for (const ProcEntry &entry : procEntries())
        if (entry.pid == pid)
            return entry.state != 'Z';
    return false;
}

// Whether /proc still lists the process (a zombie not yet reaped included).
inline bool processListed(pid_t pid)
{
    return QFile::exists(QStringLiteral("/proc/") + QString::number(pid));
}

// The reference ("e3") of the first line of an accessibility snapshot that holds the text; empty when none does.
inline QString refOf(const QString &snapshot, const QString &text)
{
    for (const QString &line : snapshot.split(u'\n'))
        if (line.contains(text)) {
            const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("@(e\\d+)")).match(line);
            if (m.hasMatch())
                return m.captured(1);
        }
    return QString();
}

// The desktop fixture's report of its field's text (lines are trimmed, so an empty field reports "text").
inline QString fixtureTextLine(const QString &text)
{
    return QString(QStringLiteral("text ") + QString::fromLatin1(text.toUtf8().toBase64())).trimmed();
}

// Points the application catalogue at empty folders under `dir`, which it reads at every call, so only the entries a
// test installs into "data/applications" are found.
inline void isolateApplicationFolders(const QDir &dir)
{
    qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_DATA_DIRS", dir.filePath(QStringLiteral("system")).toUtf8());
    QDir().mkpath(dir.filePath(QStringLiteral("data/applications")));
    QDir().mkpath(dir.filePath(QStringLiteral("system")));
}
