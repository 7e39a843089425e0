#pragma once
// What both benchmarks print: percentiles of stamps on CLOCK_MONOTONIC and the machine they ran on.

#include <QByteArray>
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
