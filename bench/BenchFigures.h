#pragma once
// What both benchmarks print: percentiles of stamps on CLOCK_MONOTONIC and the machine they ran on.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>

double milliseconds(qint64 nanoseconds);
// Waits on the event loop (no spinning: this process must not take a core from the one it measures) until the
// predicate holds; a timer of pollMs wakes it for predicates that no event announces.
bool waitFor(const std::function<bool()> &pred, int timeoutMs, int pollMs = 50);
// Nearest rank.
double percentile(QList<double> values, double p);
void printFigure(const char *name, const QList<double> &values);
// A field of a /proc status file ("VmRSS:   1234 kB" gives 1234); 0 when absent.
qint64 statusField(const QString &path, const QByteArray &name);
QString cpuModel();
// /proc/loadavg as it stands.
QString loadAverage();
// A positive whole number from the environment, else the fallback (QUILLON_BENCH_RUNS and the like).
int benchSetting(const char *name, int fallback);
// Context switches of every thread of the process under /proc (/proc/self or /proc/<pid>): each is a wake-up
// after a wait or a preemption.
qint64 contextSwitches(const QString &proc);
// A counter of each thread of the process under /proc, by thread id: its CPU time in nanoseconds (the first field of
// its schedstat), or its context switches.
using ThreadCounters = QHash<QString, qint64>;
ThreadCounters threadCpuNanoseconds(const QString &proc);
ThreadCounters threadContextSwitches(const QString &proc);
// What the threads added between two readings: each thread alive at the second its own change (a thread new since
// the first all it has). A thread that ended between them is no longer under /proc, and a plain sum over the threads
// of each moment would drop its whole count (a pool's thread that expires while the application idles makes such a
// sum fall below zero): it is counted in ended, its last work is lost.
struct ThreadDelta {
    qint64 added = 0;
    int ended = 0;
};
ThreadDelta threadDelta(const ThreadCounters &before, const ThreadCounters &after);
