/*
 * Reads counters and machine details from /proc, reduces lists of timings to printed percentiles,
 * and offers a wait that keeps the event loop running. Per-thread figures take one path: a reader
 * for a single thread is run over the task directory, and two such snapshots are then compared by
 * threadDelta. Nothing is kept between calls, so the caller holds the earlier snapshot. A file
 * that cannot be opened gives zero, an empty string or "unknown", not an error.
 */
#include "BenchFigures.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

double milliseconds(qint64 nanoseconds)
{
    return double(nanoseconds) / 1e6;
}

double percentile(QList<double> values, double p)
{
    std::sort(values.begin(), values.end());
    // Ranks count from 1, hence the step back below: ten values at p 0.95 give 9.5, rank 10, index
    // 9, the largest; at 0.5 they give index 4.
    const qsizetype rank = qsizetype(std::ceil(p * double(values.size())));
    return values.value(std::clamp<qsizetype>(rank - 1, 0, values.size() - 1));
}

void printFigure(const char *name, const QList<double> &values)
{
    std::printf("  %-58s p50 %7.1f ms   p95 %7.1f ms   (n=%lld)\n", name, percentile(values, 0.5),
                percentile(values, 0.95), static_cast<long long>(values.size()));
    std::fflush(stdout);
}

qint64 statusField(const QString &path, const QByteArray &name)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // The colon is part of the match, so a name cannot hit a longer field that begins with it.
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith(QByteArray(name + ':')))
            return line.mid(name.size() + 1).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

QString cpuModel()
{
    QFile file(QStringLiteral("/proc/cpuinfo"));
    if (file.open(QIODevice::ReadOnly))
        for (const QByteArray &line : file.readAll().split('\n'))
            if (line.startsWith("model name"))
                return QString::fromUtf8(line.mid(line.indexOf(':') + 1).trimmed());
    return QStringLiteral("unknown");
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll().trimmed()) : QString();
}

int benchSetting(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

qint64 contextSwitches(const QString &proc)
{
    const ThreadCounters switches = threadContextSwitches(proc);
    return std::accumulate(switches.cbegin(), switches.cend(), qint64(0));
}

bool waitFor(const std::function<bool()> &pred, int timeoutMs, int pollMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QTimer tick;
    // The wait below blocks until some event arrives, so without this tick a quiet loop would
    // check neither the predicate nor the deadline again.
    tick.start(pollMs);
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

namespace {

ThreadCounters perThread(const QString &proc, const std::function<qint64(const QString &)> &read)
{
    ThreadCounters counters;
    const QString tasks = proc + QStringLiteral("/task/");
    // A thread can end between this listing and its read; it then stays in the result with 0.
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        counters.insert(task, read(tasks + task));
    return counters;
}

} // namespace

ThreadCounters threadCpuNanoseconds(const QString &proc)
{
    return perThread(proc, [](const QString &task) {
        QFile file(task + QStringLiteral("/schedstat"));
        return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').value(0).toLongLong() : 0;
    });
}

ThreadCounters threadContextSwitches(const QString &proc)
{
    return perThread(proc, [](const QString &task) {
        const QString status = task + QStringLiteral("/status");
        return statusField(status, "voluntary_ctxt_switches") + statusField(status, "nonvoluntary_ctxt_switches");
    });
}

ThreadDelta threadDelta(const ThreadCounters &before, const ThreadCounters &after)
{
    ThreadDelta delta;
    // The floor at 0 keeps a thread whose second read failed from subtracting its earlier count.
    // With before {a: 100, b: 50} and after {a: 130, c: 20}, added is 30 + 20 = 50 and ended is 1.
    for (auto it = after.begin(); it != after.end(); ++it)
        delta.added += std::max<qint64>(0, it.value() - before.value(it.key(), 0));
    for (auto it = before.begin(); it != before.end(); ++it)
        delta.ended += after.contains(it.key()) ? 0 : 1;
    return delta;
}
