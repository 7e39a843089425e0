#pragma once

#include <QList>
#include <QString>

#include <optional>

// What the process table says of one process: its parent, its controlling terminal and its short name.
struct ProcessInfo {
    qint32 pid = 0;
    qint32 parentPid = 0;
    quint64 terminalDevice = 0; // 0 without a controlling terminal
    QString name;               // the kernel's short command name

    bool operator==(const ProcessInfo &) const = default;
};

// The processes of the machine. Every read answers afresh; a process that vanished or that we may not read gives
// none. Safe from any thread.
class ProcessTable {
public:
    virtual ~ProcessTable() = default;

    // Every process id, in the table's order.
    virtual QList<qint32> allProcessIDs() = 0;
    virtual std::optional<ProcessInfo> info(qint32 pid) = 0;
    // The program file; none for other users' processes.
    virtual std::optional<QString> executablePath(qint32 pid) = 0;
    // The argument line, argv[0] included, joined with single spaces.
    virtual std::optional<QString> arguments(qint32 pid) = 0;
    virtual std::optional<QString> workingDirectory(qint32 pid) = 0;
    // The device path ("/dev/pts/3") of a terminal device number; none for 0 or an unknown device.
    virtual std::optional<QString> terminalPath(quint64 device) = 0;
    virtual QString homeDirectory() = 0;
    virtual bool exists(qint32 pid) = 0;
};
