/*
 * Answers questions about processes by reading the files and links under the root folder afresh on
 * each call. A process can end between two reads, so a lookup that fails gives nullopt. info()
 * supplies the terminal's device number, which terminalPath() turns back into a path by comparing
 * it with the device nodes under /dev.
 */
#include "platform/linux/ProcfsProcessTable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

std::optional<QByteArray> readWhole(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

std::optional<QString> readLink(const QString &path)
{
    const QByteArray link = QFile::encodeName(path);
    QByteArray target(4096, '\0');
    // readlink() adds no terminating NUL; it returns the length, to which the buffer is cut below.
    const ssize_t n = ::readlink(link.constData(), target.data(), size_t(target.size()));
    if (n <= 0)
        return std::nullopt;
    target.truncate(int(n));
    return QFile::decodeName(target);
}

bool isPid(const QString &name)
{
    if (name.isEmpty())
        return false;
    for (const QChar c : name)
        if (!c.isDigit())
            return false;
    return true;
}

} // namespace

QString ProcfsProcessTable::path(qint32 pid, const char *entry) const
{
    return m_root + QLatin1Char('/') + QString::number(pid) + QLatin1Char('/') + QLatin1String(entry);
}

QList<qint32> ProcfsProcessTable::allProcessIDs()
{
    QList<qint32> pids;
    const QStringList names = QDir(m_root).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QString &name : names) {
        bool ok = false;
        const qint32 pid = name.toInt(&ok);
        // toInt() alone would accept "+5"; isPid() admits digits only, and ok rejects numbers
        // beyond 32 bits.
        if (isPid(name) && ok && pid > 0)
            pids.append(pid);
    }
    // The folder is listed unsorted, and sorting the names as text would put "10" before "9".
    std::sort(pids.begin(), pids.end());
    return pids;
}

std::optional<ProcessInfo> ProcfsProcessTable::parseStat(qint32 pid, const QByteArray &stat)
{
    // "pid (comm) state ppid pgrp session tty_nr ...": the name may hold spaces and parentheses, so the fields
    // start after the last closing parenthesis.
    const int open = stat.indexOf('(');
    const int close = stat.lastIndexOf(')');
    if (open < 0 || close < open)
        return std::nullopt;
    const QList<QByteArray> fields = stat.mid(close + 1).simplified().split(' ');
    // Counted from after the name, field 0 is the state, 1 the parent and 4 the terminal. "42 (a)
    // b) S 1 42 42 34819" gives the name "a) b", parent 1 and terminal 34819.
    if (fields.size() < 5)
        return std::nullopt;
    bool parentOk = false;
    bool ttyOk = false;
    const qint32 parent = fields[1].toInt(&parentOk);
    const qint64 tty = fields[4].toLongLong(&ttyOk);
    if (!parentOk || !ttyOk)
        return std::nullopt;
    ProcessInfo info;
    info.pid = pid;
    info.parentPid = parent;
    // Goes through 32 bits so that a negative number is not sign-extended: -1 becomes 0xFFFFFFFF,
    // which terminalPath() rejects.
    info.terminalDevice = quint64(quint32(tty));
    info.name = QString::fromUtf8(stat.mid(open + 1, close - open - 1));
    return info;
}

std::optional<ProcessInfo> ProcfsProcessTable::info(qint32 pid)
{
    const auto stat = readWhole(path(pid, "stat"));
    if (!stat)
        return std::nullopt;
    auto parsed = parseStat(pid, *stat);
    if (!parsed)
        return std::nullopt;
    // The name from stat stays when comm cannot be read; comm ends with a newline, which is cut.
    if (const auto comm = readWhole(path(pid, "comm")))
        parsed->name = QString::fromUtf8(comm->endsWith('\n') ? comm->chopped(1) : *comm);
    return parsed;
}

std::optional<QString> ProcfsProcessTable::executablePath(qint32 pid)
{
    auto exe = readLink(path(pid, "exe"));
    // A program replaced while it runs reads "<path> (deleted)"; the name is still the program's.
    if (exe && exe->endsWith(QLatin1String(" (deleted)")))
        exe->chop(10);
    return exe && !exe->isEmpty() ? exe : std::nullopt;
}

std::optional<QString> ProcfsProcessTable::joinArguments(const QByteArray &cmdline)
{
    QStringList parts;
    qsizetype start = 0;
    for (;;) {
        // Each argument ends with a NUL, so "ls\0-l\0" gives "ls -l". An empty block, as a kernel
        // thread has, leaves no parts and gives nullopt.
        const qsizetype end = cmdline.indexOf('\0', start);
        if (end < 0)
            break; // an unterminated tail is dropped
        parts.append(QString::fromUtf8(cmdline.mid(start, end - start)));
        start = end + 1;
    }
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(QLatin1Char(' '));
}

std::optional<QString> ProcfsProcessTable::arguments(qint32 pid)
{
    const auto cmdline = readWhole(path(pid, "cmdline"));
    return cmdline ? joinArguments(*cmdline) : std::nullopt;
}

std::optional<QString> ProcfsProcessTable::workingDirectory(qint32 pid)
{
    return readLink(path(pid, "cwd"));
}

std::optional<QString> ProcfsProcessTable::terminalPath(quint64 device)
{
    // 0 stands for a process without a controlling terminal.
    if (device == 0 || device == 0xFFFFFFFFu)
        return std::nullopt;
    // The kernel's encoding of tty_nr: minor bits 0-7 and 20-31, major bits 8-19.
    const unsigned wantMajor = unsigned((device >> 8) & 0xfff);
    // The shift by 12 moves bits 20-31 down to 8-19, above the low byte. 0x8803 gives major 136,
    // minor 3; 0x108803 gives major 136 and minor 0x100 | 0x03 = 259.
    const unsigned wantMinor = unsigned((device & 0xff) | ((device >> 12) & 0xfff00));
    auto matches = [&](const QString &file) {
        struct stat st {};
        if (::stat(QFile::encodeName(file).constData(), &st) != 0 || !S_ISCHR(st.st_mode))
            return false;
        return major(st.st_rdev) == wantMajor && minor(st.st_rdev) == wantMinor;
    };
    // QDir lists device nodes only with the System filter. Pseudo-terminals have numeric names, so
    // isPid() skips entries such as ptmx.
    for (const QString &name : QDir(QStringLiteral("/dev/pts")).entryList(QDir::System | QDir::NoDotAndDotDot)) {
        const QString file = QStringLiteral("/dev/pts/") + name;
        if (isPid(name) && matches(file))
            return file;
    }
    const QStringList ttys = QDir(QStringLiteral("/dev")).entryList({QStringLiteral("tty*")}, QDir::System);
    for (const QString &name : ttys) {
        const QString file = QStringLiteral("/dev/") + name;
        if (matches(file))
            return file;
    }
    return std::nullopt;
}

QString ProcfsProcessTable::homeDirectory()
{
    return QDir::homePath();
}

bool ProcfsProcessTable::exists(qint32 pid)
{
    return pid > 0 && QFileInfo::exists(m_root + QLatin1Char('/') + QString::number(pid));
}
