/*
 * Answers process queries from a map the test fills, keyed by pid. An unknown pid gives no value,
 * and so does a known one whose exe, args or cwd was left unset, so a caller sees both cases
 * alike. Reads of arguments are also logged, which lets a test check which processes were
 * inspected that closely.
 */
#pragma once

#include "platform/ProcessTable.h"

#include <QHash>
#include <QMap>

// A process table the test lays out. Read-only once the scan runs, so the scanner's worker may read it.
class FakeProcessTable final : public ProcessTable {
public:
    struct Process {
        qint32 parent = 1;
        QString name;
        std::optional<QString> exe;
        std::optional<QString> args;
        std::optional<QString> cwd;
        quint64 tty = 0;
    };

    QList<qint32> allProcessIDs() override { return processes.keys(); }
    std::optional<ProcessInfo> info(qint32 pid) override
    {
        if (!processes.contains(pid))
            return std::nullopt;
        // On a non-const map, operator[] would insert a default entry for a missing pid; the check
        // above keeps a lookup from adding processes.
        const Process &p = processes[pid];
        return ProcessInfo{pid, p.parent, p.tty, p.name};
    }
    std::optional<QString> executablePath(qint32 pid) override { return field(pid, &Process::exe); }
    std::optional<QString> arguments(qint32 pid) override
    {
        // Logged before the lookup, so asking about an unknown pid counts as well.
        argumentReads.append(pid);
        return field(pid, &Process::args);
    }
    std::optional<QString> workingDirectory(qint32 pid) override { return field(pid, &Process::cwd); }
    std::optional<QString> terminalPath(quint64 device) override
    {
        if (ttys.contains(device))
            return ttys.value(device);
        return std::nullopt;
    }
    QString homeDirectory() override { return home; }
    bool exists(qint32 pid) override { return processes.contains(pid); }

    QMap<qint32, Process> processes; // in pid order, as /proc lists them
    QHash<quint64, QString> ttys;
    QString home = QStringLiteral("/home/user");
    QList<qint32> argumentReads;

private:
    // The pointer to member selects which optional to return, so the three callers share one check
    // for a missing pid.
    std::optional<QString> field(qint32 pid, std::optional<QString> Process::*member) const
    {
        if (!processes.contains(pid))
            return std::nullopt;
        return processes[pid].*member;
    }
};
