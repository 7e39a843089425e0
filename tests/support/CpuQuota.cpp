#include "CpuQuota.h"

#include "TestUtil.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QUuid>

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace {

// Writes the line in one write (the kernel takes a control file's value from each write on its own); the error
// number when it is refused, 0 when written.
int writeLine(const QString &path, const QByteArray &line)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const QByteArray bytes = line + '\n';
    const int error = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size() ? 0 : errno;
    ::close(fd);
    return error;
}

// The processes and every process they started, as /proc lists them now.
QList<qint64> familyOf(QList<qint64> pids)
{
    QHash<qint64, QList<qint64>> children;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray stat = readFileBytes(QStringLiteral("/proc/%1/stat").arg(entry));
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && entry.toLongLong() > 0)
            children[fields[1].toLongLong()].append(entry.toLongLong());
    }
    for (qsizetype at = 0; at < pids.size(); ++at)
        for (const qint64 child : children.value(pids[at]))
            if (!pids.contains(child))
                pids.append(child);
    return pids;
}

// A kernel that schedules real-time threads by group (cgroup v1's cpu.rt_runtime_us) lets none join a group that has
// no real-time time of its own, and a sound server's threads are real-time: the group gets the same share of the
// processor for them. Where the kernel does not, they run as they would beside any quota.
bool takesRealtimeThreads(const QString &group, const QByteArray &quotaUs, const QByteArray &periodUs)
{
    const QString runtime = group + QStringLiteral("/cpu.rt_runtime_us");
    return !QFileInfo::exists(runtime) ||
           (writeLine(group + QStringLiteral("/cpu.rt_period_us"), periodUs) == 0 && writeLine(runtime, quotaUs) == 0);
}

} // namespace

CpuQuota::CpuQuota(std::chrono::microseconds quota, std::chrono::microseconds period)
{
    const QString name = QStringLiteral("quillon-test-%1").arg(QUuid::createUuid().toString(QUuid::Id128).left(12));
    // cgroup v1 names the hierarchy after its controllers; v2 has one, with the controllers it hands to new groups.
    QString parent;
    bool v2 = false;
    for (const QString &v1 : {QStringLiteral("/sys/fs/cgroup/cpu"), QStringLiteral("/sys/fs/cgroup/cpu,cpuacct")})
        if (parent.isEmpty() && QFileInfo::exists(v1 + QStringLiteral("/cpu.cfs_quota_us")))
            parent = v1;
    if (parent.isEmpty() &&
        readFileBytes(QStringLiteral("/sys/fs/cgroup/cgroup.subtree_control")).split(' ').contains("cpu")) {
        parent = QStringLiteral("/sys/fs/cgroup");
        v2 = true;
    }
    if (parent.isEmpty()) {
        m_unavailable = QStringLiteral("no cpu controller whose groups take a quota (cgroup v1 /sys/fs/cgroup/cpu, or "
                                       "cpu in v2's /sys/fs/cgroup/cgroup.subtree_control)");
        return;
    }
    if (!QDir(parent).mkdir(name)) {
        m_unavailable =
            QStringLiteral("could not make the control group %1/%2 (making one takes root)").arg(parent, name);
        return;
    }
    m_group = parent + u'/' + name;
    m_procs = m_group + QStringLiteral("/cgroup.procs");
    m_parentProcs = parent + QStringLiteral("/cgroup.procs");
    const QByteArray quotaUs = QByteArray::number(qint64(quota.count()));
    const QByteArray periodUs = QByteArray::number(qint64(period.count()));
    const bool set = v2 ? writeLine(m_group + QStringLiteral("/cpu.max"), quotaUs + ' ' + periodUs) == 0
                        : writeLine(m_group + QStringLiteral("/cpu.cfs_period_us"), periodUs) == 0 &&
                              writeLine(m_group + QStringLiteral("/cpu.cfs_quota_us"), quotaUs) == 0 &&
                              takesRealtimeThreads(m_group, quotaUs, periodUs);
    if (!set)
        m_unavailable = QStringLiteral("the control group %1 took no quota").arg(m_group);
}

CpuQuota::~CpuQuota()
{
    if (m_group.isEmpty())
        return;
    // A process that is ending leaves the group only once the kernel has let it go: the group is removed once empty,
    // waiting a few seconds at most.
    const QDeadlineTimer deadline(5000);
    while (!QDir().rmdir(m_group) && !deadline.hasExpired()) {
        for (const QByteArray &pid : readFileBytes(m_procs).split('\n'))
            if (!pid.isEmpty())
                writeLine(m_parentProcs, pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::optional<QString> CpuQuota::add(const QList<qint64> &pids)
{
    if (m_unavailable)
        return m_unavailable;
    for (const qint64 pid : familyOf(pids)) {
        const int error = writeLine(m_procs, QByteArray::number(pid));
        // One that ended meanwhile needs no quota.
        if (error != 0 && error != ESRCH)
            return QStringLiteral("process %1 (%2) could not join the control group %3: %4")
                .arg(pid)
                .arg(QString::fromUtf8(readFileBytes(QStringLiteral("/proc/%1/comm").arg(pid)).trimmed()), m_group,
                     QString::fromUtf8(std::strerror(error)));
    }
    return std::nullopt;
}

QStringList CpuQuota::wrapper() const
{
    return {QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("echo $$ > \"$0\" && exec \"$@\""), m_procs};
}

qint64 CpuQuota::throttledPeriods() const
{
    for (const QByteArray &line : readFileBytes(m_group + QStringLiteral("/cpu.stat")).split('\n'))
        if (line.startsWith("nr_throttled "))
            return line.mid(line.indexOf(' ') + 1).toLongLong();
    return 0;
}
