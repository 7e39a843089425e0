#pragma once

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QString>

#include "QtPrinters.h"

#include <functional>

// How many times slower a sanitizer's build runs what a bound on wall time measures (a start, a load, a layout). A
// bound that is there to catch a wait of seconds, or work on the wrong thread, is scaled by it: it still catches
// that, and not the instrumentation.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr int kSanitizerSlowdown = 4;
#else
inline constexpr int kSanitizerSlowdown = 1;
#endif

// Processes events until pred holds or the real-time limit passes; returns pred's last value. The default limit is
// for waits on something that must happen: it holds on a loaded two-core machine, and a passing test never waits it
// out.
inline bool pumpUntil(const std::function<bool()> &pred, int timeoutMs = 20000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Runs posted events (coroutine resumptions) a few times.
inline void drainEvents()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Runs events until a pass finds nothing to do: a long chain of queued work (a firmware transfer's reports) ends.
inline void settleEvents()
{
    auto *dispatcher = QAbstractEventDispatcher::instance();
    for (int i = 0; i < 100'000 && dispatcher->processEvents(QEventLoop::AllEvents); ++i) {
    }
}

// Reads a whole file; empty when missing.
QByteArray readFileBytes(const QString &path);
// A path inside the source tree, for tests that read the sources or golden files. Never from Qt's test-case source
// folder: the build leaves that macro out of the compiler cache's key, so a cached object can name another clone.
QString sourcePath(const QString &relative);
// Writes a whole file, creating its folder.
void writeFileBytes(const QString &path, const QByteArray &bytes);
