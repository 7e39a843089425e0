#pragma once

#include "support/CancelToken.h"
#include "support/Clock.h"

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

// Runs one command line through the Z shell in a process group of its own, with a fixed environment, the home
// folder as working folder and no standard input, and reports the exit code and the combined output. The blocking
// work runs on a thread of its own; the caller's thread only suspends. Every live group is recorded process-wide, so
// that killAll can end them all when the application quits.
class ShellRunner {
public:
    struct Result {
        // 0 to 255 when the shell exited; 128 + the signal when one ended it; -1 at the deadline or when nothing
        // could be started.
        int exitCode = -1;
        // Standard output and error as written, at most kOutputCap bytes, decoded as UTF-8 and trimmed; or the
        // failure message when nothing could be started.
        QString output;
        bool timedOut = false;

        bool operator==(const Result &) const = default;
    };

    static constexpr qsizetype kOutputCap = 262144;
    static constexpr qsizetype kReadChunk = 16384;
    static constexpr int kPollMilliseconds = 50;

    explicit ShellRunner(Clock &clock, QString shell = QStringLiteral("/bin/zsh"));

    // Cancelling the token kills the process group at once (exit code 137, not timed out). The deadline runs on the
    // clock. A command whose shell has ended while something it started still holds the output open returns at the
    // deadline with the shell's own exit code (that holder's group is killed and its output no longer read).
    QCoro::Task<Result> run(QString command, Clock::Duration timeout, CancelToken token = {});

    // Sends SIGKILL to every live process group. Any thread.
    static void killAll();

    // The environment a command gets: the fixed entries, then the display and session variables the application
    // itself has.
    static QStringList environment();

private:
    Clock &m_clock;
    QString m_shell;
};
