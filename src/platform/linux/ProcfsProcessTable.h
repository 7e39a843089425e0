#pragma once

#include "platform/ProcessTable.h"

#include <QByteArray>

// The process table as /proc shows it. Stateless, so any thread may read it.
class ProcfsProcessTable final : public ProcessTable {
public:
    // The root of the table; another folder serves tests that lay out their own.
    explicit ProcfsProcessTable(QString root = QStringLiteral("/proc"))
        : m_root(std::move(root))
    {}

    QList<qint32> allProcessIDs() override;
    std::optional<ProcessInfo> info(qint32 pid) override;
    std::optional<QString> executablePath(qint32 pid) override;
    std::optional<QString> arguments(qint32 pid) override;
    std::optional<QString> workingDirectory(qint32 pid) override;
    std::optional<QString> terminalPath(quint64 device) override;
    QString homeDirectory() override;
    bool exists(qint32 pid) override;

    // The fields after the command name of a stat line; none when the line is malformed.
    static std::optional<ProcessInfo> parseStat(qint32 pid, const QByteArray &stat);
    // The NUL-separated argument block joined with spaces; an unterminated tail is dropped.
    static std::optional<QString> joinArguments(const QByteArray &cmdline);

private:
    QString path(qint32 pid, const char *entry) const;

    QString m_root;
};
