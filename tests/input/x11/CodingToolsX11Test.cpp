/*
 * Runs the coding-tool scanner against a real X server, a window manager and a helper process that
 * plays a terminal with two windows and an agent on its pty. The fixture starts the helper, waits
 * for its report and then for both windows to show up in the scanner's view of the desktop. One
 * test checks what a scan reports for the windows and the agent, the other that activating a
 * scanned target brings its window forward from three starting states. Both keep only results
 * owned by the helper's pid, so other windows on the display do not disturb them.
 */
#include "input/CodingToolScanner.h"
#include "platform/linux/LinuxAppCatalog.h"
#include "platform/linux/ProcfsProcessTable.h"
#include "platform/linux/X11Connection.h"
#include "platform/linux/X11WindowSystem.h"
#include "support/Clock.h"

#include "TaskOutcome.h"
#include "TestUtil.h"
#include "X11TestDesktop.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// After gtest: Xlib's macros (None, Bool) clash with its names.
#include <X11/Xlib.h>

namespace {

// Titles outside ASCII also check that window titles survive the way through the X properties
// undamaged.
const QString kFirst = QStringLiteral("终端 甲");
const QString kSecond = QStringLiteral("终端 乙");

// A terminal (WM_CLASS "xterm") with two windows, running "claude" on a pty inside a folder named "proj".
class CodingToolsX11Test : public ::testing::Test {
protected:
    // One window manager serves the whole suite, so a test must not leave its desktop state
    // changed for the next.
    static void SetUpTestSuite() { ASSERT_TRUE(X11WindowManager::startShared()) << "openbox did not start"; }
    static void TearDownTestSuite() { X11WindowManager::stopShared(); }

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("proj")));
        // The kernel names a process after the file it was started through: a link called "claude" is enough.
        const QString sleep = QStandardPaths::findExecutable(QStringLiteral("sleep"));
        ASSERT_FALSE(sleep.isEmpty());
        // The helper passes "600" as the argument, so the linked sleep stays alive for ten
        // minutes, far longer than a test takes.
        ASSERT_TRUE(QFile::link(sleep, dir.filePath(QStringLiteral("claude"))));

        terminal.start(testHelperPath("coding_terminal"),
                       {QStringLiteral("-name"), QStringLiteral("xterm"), QStringLiteral("--window"), kFirst,
                        QStringLiteral("--window"), kSecond, QStringLiteral("--agent"), dir.filePath("claude"),
                        QStringLiteral("--cwd"), dir.filePath(QStringLiteral("proj"))});
        const auto ready = terminal.waitLine(QStringLiteral("ready "));
        ASSERT_TRUE(ready) << "the terminal did not start";
        const QStringList parts = ready->split(QLatin1Char(' '));
        // The returned text no longer holds the "ready " prefix: what remains is the terminal's
        // pid, the agent's pid and the pty path.
        ASSERT_EQ(parts.size(), 3);
        agentPid = parts[1].toInt();
        ptyPath = parts[2];
        // Mapped is not yet placed: wait until the window manager has given both windows their size.
        ASSERT_TRUE(pumpUntil([&] { return scanner.readDesktop().windows.value(terminal.pid()).size() == 2; }, 10000))
            << describe();
    }

    // Reads the window list anew at each call, so polling loops see the current state. Nothing is
    // returned while the window is not listed, which lets a poll simply try again.
    std::optional<DesktopWindow> windowTitled(const QString &title)
    {
        for (const DesktopWindow &w : windows.windows())
            if (w.pid == terminal.pid() && w.title == title)
                return w;
        return std::nullopt;
    }
    std::optional<XID> activeWindow() const { return testX.windowProperty(testX.rootWindow(), "_NET_ACTIVE_WINDOW"); }
    std::string describe() { return x11test::describeDesktop(testX, X11WindowManager::shared()); }

    QList<CodingTarget> scanTerminal()
    {
        TaskOutcome<QList<CodingTarget>> outcome = runToEnd(scanner.scan());
        QList<CodingTarget> mine;
        // A scan that ended without a value counts as an empty list, so the caller's size check
        // fails with the desktop's description.
        for (const CodingTarget &t : outcome.value.value_or(QList<CodingTarget>{}))
            if (t.ownerPID == terminal.pid())
                mine.append(t);
        return mine;
    }

    QTemporaryDir dir;
    X11Connection testX; // the test's own connection, as a pager
    ChildProcess terminal;
    qint32 agentPid = 0;
    QString ptyPath;
    // Members are initialised in the order of declaration: the window system must come before the
    // catalog built on it, and all of these before the scanner, which is given them.
    ProcfsProcessTable processes;
    X11WindowSystem windows;
    LinuxAppCatalog apps{windows};
    SystemClock clock;
    CodingToolScanner scanner{{processes, windows, apps, clock, [] { return true; }}};
};

TEST_F(CodingToolsX11Test, TerminalWindowsAndTheAgentOnItsPtyAreScanned)
{
    // Two windows keep their own titles; the agent is found on its pty, under the terminal, in its folder.
    const QList<CodingTarget> targets = scanTerminal();
    ASSERT_EQ(targets.size(), 2) << describe();
    // Ids count the terminal's windows from 0 in screen order, which the helper makes the order of
    // creation by placing them side by side.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(targets[i].id, CodingTarget::windowID(terminal.pid(), i));
        EXPECT_EQ(targets[i].kind, CodingTarget::Kind::terminalAgent);
        EXPECT_EQ(targets[i].toolName, QStringLiteral("Terminal"));
    }
    EXPECT_EQ(targets[0].windowTitle, kFirst);
    // With two windows the agent's folder cannot be tied to either one, so each keeps its title as
    // its project.
    EXPECT_EQ(targets[0].project, kFirst);
    EXPECT_EQ(targets[1].windowTitle, kSecond);
    EXPECT_EQ(targets[1].project, kSecond);

    const CodingToolScanner::DesktopView view = scanner.readDesktop();
    QList<CodingTarget> agents;
    // The full scan lists just the two windows, so the agent is looked up through this step
    // directly.
    for (const CodingTarget &hit : CodingToolScanner::scanAgentProcesses(processes, view.identityOfPid))
        if (hit.ownerPID == terminal.pid())
            agents.append(hit);
    ASSERT_EQ(agents.size(), 1);
    // The agent is identified by its pty path and not by its pid.
    EXPECT_EQ(agents[0].id, CodingTarget::terminalID(ptyPath));
    EXPECT_EQ(agents[0].toolName, QStringLiteral("Claude Code"));
    EXPECT_EQ(agents[0].project, QStringLiteral("proj"));
    EXPECT_EQ(scanner.codingTool(view.identityOfPid.value(terminal.pid()), terminal.pid()),
              QStringLiteral("Claude Code"));
}

TEST_F(CodingToolsX11Test, ActivatingTheSecondWindowMakesItActiveFromAnotherDesktopAndWhenIconified)
{
    const QList<CodingTarget> targets = scanTerminal();
    ASSERT_EQ(targets.size(), 2) << describe();
    // Scanned once and used for all three cases: the target must stay valid while its window
    // changes desktop or is iconified.
    const CodingTarget second = targets[1];
    const XID first = XID(windowTitled(kFirst)->id);
    const XID wanted = XID(windowTitled(kSecond)->id);

    struct Case {
        const char *name;
        std::function<void()> prepare;
    };
    // Desktops are numbered from 0, so the case named "on desktop 2" sends 1.
    const auto sendToDesktop = [&](XID window, long desktop) {
        x11test::rootMessage(testX, window, "_NET_WM_DESKTOP", desktop);
    };
    const Case cases[] = {
        {"behind the first window", [] {}},
        {"on desktop 2",
         [&] {
             sendToDesktop(wanted, 1);
             windows.switchToDesktop(0);
             ASSERT_TRUE(pumpUntil([&] {
                 const auto w = windowTitled(kSecond);
                 return windows.currentDesktop() == 0u && w && w->desktop == 1u && !w->onScreen;
             })) << describe();
         }},
        {"iconified",
         [&] {
             XIconifyWindow(testX.display(), wanted, DefaultScreen(testX.display()));
             // Xlib buffers requests; without the flush the wait below could run while the request
             // is still unsent.
             XFlush(testX.display());
             ASSERT_TRUE(pumpUntil([&] {
                 const auto w = windowTitled(kSecond);
                 return w && w->hidden;
             })) << describe();
         }},
    };
    // Openbox keeps as many desktops as the root window asks for.
    x11test::rootMessage(testX, testX.rootWindow(), "_NET_NUMBER_OF_DESKTOPS", 2);

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Puts back what the previous case changed. The first window must then be active, or the
        // check after activating the second could pass without anything having happened.
        sendToDesktop(wanted, 0);
        windows.switchToDesktop(0);
        QElapsedTimer lastAsk;
        ASSERT_TRUE(pumpUntil(
            [&] {
                if (activeWindow() == first)
                    return true;
                // The first poll asks at once, later ones at most every 300 ms: a request may go
                // unanswered, and asking at each poll would flood the window manager.
                if (!lastAsk.isValid() || lastAsk.elapsed() > 300) {
                    lastAsk.start();
                    x11test::askToActivate(testX, first);
                }
                return false;
            },
            20000))
            << describe();
        // A failed ASSERT inside the lambda leaves just the lambda; this check makes it end the
        // test as well.
        ASSERT_NO_FATAL_FAILURE(c.prepare());

        scanner.activate(second);
        EXPECT_TRUE(pumpUntil([&] { return activeWindow() == wanted; }, 20000)) << describe();
        const auto shown = windowTitled(kSecond);
        ASSERT_TRUE(shown);
        // Being active is not enough: the desktop must have followed the window, and an iconified
        // one must have been restored.
        EXPECT_TRUE(shown->onScreen);
        EXPECT_FALSE(shown->hidden);
    }
    windows.switchToDesktop(0);
}

} // namespace
