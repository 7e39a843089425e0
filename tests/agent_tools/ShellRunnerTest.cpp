/*
 * Runs real shell commands through ShellRunner and checks the exit code, merged output and timeout
 * flag, as well as which processes survive. Deadlines follow the TestClock, while the commands run
 * in real time. Tests that interrupt a command first have it write its process id to a file, which
 * shows that it got that far and names the process group to inspect. A call ends when the output
 * is closed by all its holders, or earlier through a deadline, a cancel or killAll. After each
 * test the fixture checks that no zombie child remains.
 */
#include "agent/tools/ShellRunner.h"

#include "TestClock.h"
#include "ToolTestSupport.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <locale.h>
#include <pwd.h>
#include <signal.h>

// Shows at most 200 characters of output, since one test compares a string of 131073 characters
// and a failure would print it in full.
static void PrintTo(const ShellRunner::Result &result, std::ostream *os)
{
    *os << "{" << result.exitCode << ", \"" << result.output.left(200).toStdString() << "\", "
        << (result.timedOut ? "timed out" : "not timed out") << "}";
}

namespace {

using std::chrono::seconds;

class ShellRunnerTest : public ::testing::Test {
protected:
    // Runs before the members are destroyed, so each shell must already be reaped when the test
    // body ends, not merely when the runner goes away.
    ~ShellRunnerTest() override { EXPECT_EQ(zombieChildren(), 0); }

    QString path(const QString &name) const { return dir.filePath(name); }
    // The command's first line as a number, once the command wrote it.
    pid_t waitForPid(const QString &name) const
    {
        QByteArray text;
        pumpUntil([&] {
            text = readFileBytes(path(name));
            // The redirection creates the file empty before the number arrives; the newline shows
            // that the number is complete.
            return text.endsWith('\n');
        });
        return text.trimmed().toInt();
    }
    // Until the runner has reaped the shell.
    static bool waitUntilReaped(pid_t pid)
    {
        // A process that ended but was not waited for is still listed as a zombie, so its
        // disappearance means that it was reaped and not only that it exited.
        return pumpUntil([pid] { return !processListed(pid); });
    }

    TestClock clock;
    ShellRunner runner{clock};
    QTemporaryDir dir;
};

} // namespace

TEST_F(ShellRunnerTest, ExitCodesSignalsAndOutput)
{
    struct Case {
        const char *command;
        ShellRunner::Result expected;
    };
    // Death by a signal is reported as 128 plus its number: 137 for KILL (9), 143 for TERM (15).
    // Whitespace is trimmed at both ends but kept inside the text. Standard error joins standard
    // output in the order written. Reading input meets its end at once, so a command that asks a
    // question cannot hang the call.
    const Case cases[] = {
        {"exit 3", {3, "", false}},
        {"print done", {0, "done", false}},
        {"kill -KILL $$", {137, "", false}},
        {"kill -TERM $$", {143, "", false}},
        {"printf '  \\n lead\\n\\n inner \\n\\n\\t'", {0, "lead\n\n inner", false}},
        {"print out; print err >&2; exit 2", {2, "out\nerr", false}},
        {"read line || print -r \"eof [$line]\"", {0, "eof []", false}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(finish(runner.run(c.command, seconds(60))), c.expected) << c.command;
}

TEST_F(ShellRunnerTest, OutputIsCutAtTheCapAndAnInvalidTailBecomesAReplacement)
{
    // The command writes 1048577 bytes. The cap is 1 + 131071 * 2 + 1 = 262144 bytes, and the
    // leading single byte shifts the pairs so that it falls inside a character. Exit code 0 shows
    // that head could write everything: output past the cap is still read, or head would block or
    // die of a broken pipe.
    const ShellRunner::Result result =
        finish(runner.run("printf a; yes é | tr -d '\\n' | head -c 1048576", seconds(60)));
    EXPECT_EQ(result.exitCode, 0);
    // One byte, then 131071 two-byte characters, then the first byte of the next one.
    EXPECT_EQ(result.output, QStringLiteral("a") + QStringLiteral("é").repeated(131071) + QChar(0xFFFD));
}

TEST_F(ShellRunnerTest, RunsInTheHomeFolderAndNotAtAllWhenItIsMissing)
{
    // pwd -P resolves symbolic links, so the expected path has to be canonical too.
    EXPECT_EQ(finish(runner.run("pwd -P", seconds(60))).output, QFileInfo(QDir::homePath()).canonicalFilePath());

    const QByteArray home = qgetenv("HOME");
    // HOME belongs to the whole test process, so it is put back straight after the run, before
    // anything is checked.
    qputenv("HOME", path("missing").toUtf8());
    const ShellRunner::Result result = finish(runner.run("touch " + path("ran"), seconds(60)));
    qputenv("HOME", home);
    EXPECT_NE(result.exitCode, 0);
    EXPECT_FALSE(result.timedOut);
    EXPECT_FALSE(QFile::exists(path("ran")));
}

TEST_F(ShellRunnerTest, EnvironmentIsExactlyTheAgreedSet)
{
    // The expected locale depends on the machine: en_US.UTF-8 where it is installed, otherwise
    // C.UTF-8.
    const bool english = [] {
        locale_t locale = ::newlocale(LC_ALL_MASK, "en_US.UTF-8", locale_t(nullptr));
        if (locale)
            ::freelocale(locale);
        return locale != nullptr;
    }();
    const QString locale = english ? "en_US.UTF-8" : "C.UTF-8";
    const QString home = QDir::homePath();
    const QByteArray display = qgetenv("DISPLAY");
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    const bool hadDisplay = qEnvironmentVariableIsSet("DISPLAY");
    const bool hadWayland = qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
    // One display variable is set and the other removed, to show that a set one is passed on and a
    // missing one is left out rather than passed empty. QUILLON_PRIVATE stands for whatever else
    // the parent holds and must not reach the command.
    qputenv("DISPLAY", ":42");
    qunsetenv("WAYLAND_DISPLAY");
    qputenv("QUILLON_PRIVATE", "secret");

    QStringList expected{
        "HOME=" + home,
        "PATH=/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin:" + home +
            "/.local/bin",
        "LANG=" + locale,
        "LC_ALL=" + locale,
        "TERM=dumb",
        "USER=" + QString::fromLocal8Bit(getpwuid(getuid())->pw_name),
        "TMPDIR=" + QDir::tempPath() + "/",
        "HOMEBREW_NO_AUTO_UPDATE=1",
        "HOMEBREW_NO_ENV_HINTS=1",
        "DISPLAY=:42",
    };
    for (const char *name : {"XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"})
        if (qEnvironmentVariableIsSet(name))
            expected.append(QString::fromLatin1(name) + "=" + qEnvironmentVariable(name));
    // This comparison includes the order of the entries; the one against the output of env sorts
    // both sides first.
    EXPECT_EQ(ShellRunner::environment(), expected);

    const ShellRunner::Result result = finish(runner.run("env", seconds(60)));
    qunsetenv("QUILLON_PRIVATE");
    // The separate flags are needed because qgetenv gives an empty array both for an unset
    // variable and for an empty one.
    hadDisplay ? qputenv("DISPLAY", display) : qunsetenv("DISPLAY");
    if (hadWayland)
        qputenv("WAYLAND_DISPLAY", wayland);

    QStringList seen;
    // The shell adds its own bookkeeping variables (zsh exports LOGNAME itself).
    static const QSet<QString> shellOwn{"PWD", "OLDPWD", "SHLVL", "_", "LOGNAME"};
    for (const QString &line : result.output.split('\n'))
        if (!shellOwn.contains(line.section('=', 0, 0)))
            seen.append(line);
    seen.sort();
    expected.sort();
    EXPECT_EQ(seen, expected);
}

TEST_F(ShellRunnerTest, DeadlineKillsTheGroupAndKeepsEarlierOutput)
{
    // The output comes before the process id, so once the file is complete "before" has already
    // been written and must survive the kill.
    auto result = begin(runner.run("print before; print $$ > " + path("pid") + "; sleep 100", seconds(2)));
    const pid_t shell = waitForPid("pid");
    clock.advance(std::chrono::milliseconds(1999));
    EXPECT_FALSE(arrives(result, 150));
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(arrives(result));
    // -1 together with the timeout flag marks a shell stopped by the deadline; start failures also
    // give -1, but without the flag.
    EXPECT_EQ(**result, (ShellRunner::Result{-1, "before", true}));
    EXPECT_FALSE(groupAlive(shell));
}

TEST_F(ShellRunnerTest, CancelKillsTheGroupAtOnce)
{
    CancelToken token;
    auto result = begin(runner.run("print started; print $$ > " + path("pid") + "; sleep 100", seconds(60), token));
    const pid_t shell = waitForPid("pid");
    token.cancel();
    ASSERT_TRUE(arrives(result, 20000));
    // A cancel looks like death by SIGKILL, 128 + 9 = 137, and is not flagged as a timeout.
    EXPECT_EQ(**result, (ShellRunner::Result{137, "started", false}));
    EXPECT_FALSE(groupAlive(shell));
}

TEST_F(ShellRunnerTest, StartFailuresStartNothing)
{
    CancelToken cancelled;
    cancelled.cancel();
    // A token cancelled beforehand is reported like a failed start, with the system's text for
    // ECANCELED; a missing shell gives the text for ENOENT in the same form.
    EXPECT_EQ(finish(runner.run("touch " + path("ran"), seconds(60), cancelled)),
              (ShellRunner::Result{-1, "spawn 失败: " + QString::fromLocal8Bit(strerror(ECANCELED)), false}));
    EXPECT_FALSE(QFile::exists(path("ran")));

    ShellRunner missing(clock, path("no-shell"));
    EXPECT_EQ(finish(missing.run("true", seconds(60))),
              (ShellRunner::Result{-1, "spawn 失败: " + QString::fromLocal8Bit(strerror(ENOENT)), false}));
}

TEST_F(ShellRunnerTest, BackgroundJobHoldsTheCallUntilItClosesTheOutput)
{
    QElapsedTimer timer;
    timer.start();
    const ShellRunner::Result result = finish(runner.run("(sleep 0.4; print late) & print early; exit 4", seconds(60)));
    // The shell exits at once, but the background job keeps the output open for 0.4 s. The bound
    // of 350 ms leaves some slack for timing. The exit code remains the shell's own 4, and the
    // late line is included.
    EXPECT_GE(timer.elapsed(), 350);
    EXPECT_EQ(result, (ShellRunner::Result{4, "early\nlate", false}));
}

TEST_F(ShellRunnerTest, ShellThatEndedReturnsItsCodeAtTheDeadlineAndItsGroupIsKilled)
{
    auto result = begin(runner.run("print $$ > " + path("pid") + "; print hi; sleep 100 &", seconds(2)));
    const pid_t shell = waitForPid("pid");
    // Without this wait the deadline could strike while the shell still runs, which would be a
    // timeout instead of exit code 0.
    ASSERT_TRUE(waitUntilReaped(shell));
    EXPECT_FALSE(arrives(result, 100));
    clock.advance(seconds(2));
    ASSERT_TRUE(arrives(result, 20000));
    EXPECT_EQ(**result, (ShellRunner::Result{0, "hi", false}));
    // The killed sleep is no longer a child of this process, so its new parent reaps it at some
    // later moment; hence the polling instead of a single check.
    EXPECT_TRUE(pumpUntil([&] { return !groupAlive(shell); }, 20000));
}

TEST_F(ShellRunnerTest, CancelAfterTheShellEndedKillsWhatItLeftRunning)
{
    CancelToken token;
    auto result = begin(runner.run("print $$ > " + path("pid") + "; sleep 100 &", seconds(60), token));
    const pid_t shell = waitForPid("pid");
    ASSERT_TRUE(waitUntilReaped(shell));
    token.cancel();
    ASSERT_TRUE(arrives(result, 20000));
    // The shell itself had ended normally, yet a cancel reports 137, unlike the deadline, which
    // keeps the shell's own code.
    EXPECT_EQ(**result, (ShellRunner::Result{137, "", false}));
    EXPECT_TRUE(pumpUntil([&] { return !groupAlive(shell); }, 20000));
}

TEST_F(ShellRunnerTest, DetachedHolderNoLongerHoldsThePastDeadline)
{
    // setsid moves the job into a session and group of its own, so killing the shell's group
    // misses it while it still holds the output open. The single quotes leave $$ to the inner sh,
    // and exec keeps that process id for sleep.
    auto result = begin(runner.run("print $$ > " + path("pid") + "; setsid sh -c 'echo $$ > " + path("detached") +
                                       "; exec sleep 100' &",
                                   seconds(2)));
    const pid_t shell = waitForPid("pid");
    const pid_t detached = waitForPid("detached");
    ASSERT_TRUE(waitUntilReaped(shell));
    clock.advance(seconds(2));
    // The answer is stored and checked after the kill, because a failing ASSERT_TRUE leaves the
    // test at once and would let the sleep run on.
    const bool returned = arrives(result, 2000);
    ::kill(detached, SIGKILL);
    ASSERT_TRUE(returned);
    EXPECT_EQ(**result, (ShellRunner::Result{0, "", false}));
}

TEST_F(ShellRunnerTest, KillAllEndsLiveGroupsAndIsHarmlessTwice)
{
    // With no command running, the call must do nothing and must not disturb the run started next.
    ShellRunner::killAll();
    auto result = begin(runner.run("print $$ > " + path("pid") + "; sleep 100", seconds(60)));
    const pid_t shell = waitForPid("pid");
    ShellRunner::killAll();
    ShellRunner::killAll();
    ASSERT_TRUE(arrives(result, 20000));
    EXPECT_EQ(**result, (ShellRunner::Result{137, "", false}));
    EXPECT_FALSE(groupAlive(shell));
}
