#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

// A share of the processor for a group of processes, set as a service manager or a container sets it (systemd's
// CPUQuota=33%, docker's --cpus=0.33): the kernel gives the whole group `quota` of processor time in each `period`,
// whichever processors its threads run on, and holds every thread of it until the next period once that is spent (at
// a third, in blocks of up to two thirds of the period). A control group of its own under the cpu controller (cgroup
// v1's cpu hierarchy, or v2's where the cpu controller is on for new groups); when this goes, the processes still in
// it go back to the group above and the group is removed.
class CpuQuota {
public:
    CpuQuota(std::chrono::microseconds quota, std::chrono::microseconds period);
    ~CpuQuota();
    CpuQuota(const CpuQuota &) = delete;
    CpuQuota &operator=(const CpuQuota &) = delete;

    // Why the group could not be made (no cpu controller, not allowed to make groups); none when it holds.
    std::optional<QString> unavailable() const { return m_unavailable; }
    // Moves running processes, each with all its threads and every process it started so far, into the group; the
    // processes they start later are in it from their start. The reason when one could not be moved.
    std::optional<QString> add(const QList<qint64> &pids);
    // A command to put before a program's own: the process joins the group and then runs the program, so that all it
    // does from its first instruction on, and every process it starts, is held to the quota.
    QStringList wrapper() const;
    // The periods in which the group spent its quota and was held, so far.
    qint64 throttledPeriods() const;

private:
    QString m_group;
    // "cgroup.procs" of the group and of the group above.
    QString m_procs;
    QString m_parentProcs;
    std::optional<QString> m_unavailable;
};
