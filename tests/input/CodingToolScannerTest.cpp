/*
 * Runs the coding tool scanner against fake processes, windows, applications and time. A scan
 * joins two sources: windows whose app is a terminal or an editor, and agent processes, which are
 * tied to an app by walking up their parents. The tests fill the fakes and compare the targets in
 * order, then check the separate steps: matching a process to a tool, finding its owner, naming
 * the tool of an app. The last two follow an activation, which raises a window, looks again 0.2 s
 * later and relaunches the app if the window is off screen.
 */
#include "input/CodingToolScanner.h"

#include "FakeAppCatalog.h"
#include "FakeProcessTable.h"
#include "FakeWindowSystem.h"
#include "LogCapture.h"
#include "TestClock.h"

#include <QCoreApplication>
#include <stdexcept>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Kind = CodingTarget::Kind;

namespace {

// Keys into the fake tty table, which the desktop test maps to /dev/pts paths. A tty of 0 means
// the process has none, and its hit is then identified by pid.
constexpr quint64 kPts3 = 0x8803;
constexpr quint64 kPts4 = 0x8804;
constexpr quint64 kPts5 = 0x8805;
constexpr quint64 kPts6 = 0x8806;
constexpr quint64 kPts7 = 0x8807;

// Builds a visible window of ordinary size. The one class string serves as both instance and
// class; tests change hidden, normal or onScreen afterwards to get the exceptions.
DesktopWindow window(quint64 id, qint32 pid, const char *wmClass, const QString &title,
                     QRect geometry = {0, 0, 800, 600})
{
    DesktopWindow w;
    w.id = id;
    w.pid = pid;
    w.wmInstance = QString::fromLatin1(wmClass);
    w.wmClass = QString::fromLatin1(wmClass);
    w.title = title;
    w.geometry = geometry;
    w.onScreen = true;
    return w;
}

// The defaults, an empty title and index -1, are what an entry for a whole app carries, with an id
// ending in "*" instead of a window number.
CodingTarget target(const QString &id, Kind kind, const QString &tool, std::optional<QString> project,
                    const QString &icon, qint32 owner, const QString &title = {}, int index = -1)
{
    return CodingTarget{id, kind, tool, std::move(project), icon, owner, title, index};
}

class CodingToolScannerTest : public ::testing::Test {
protected:
    // A shell under a terminal, and an agent process under it.
    void agent(qint32 pid, qint32 parent, const char *name, quint64 tty, const QString &cwd,
               std::optional<QString> args = std::nullopt)
    {
        // The values are parent, short name, executable, arguments, working folder and tty. The
        // executable stays unset, so these agents are recognised by name or arguments.
        processes.processes.insert(pid, {parent, QString::fromLatin1(name), std::nullopt, std::move(args), cwd, tty});
    }
    void process(qint32 pid, qint32 parent, const char *name)
    {
        processes.processes.insert(pid, {parent, QString::fromLatin1(name), {}, {}, {}, 0});
    }
    // Runs the event loop until the scan's coroutine has finished, so tests can treat it as a
    // plain call.
    QList<CodingTarget> scan() { return QCoro::waitFor(scanner.scan()); }

    FakeProcessTable processes;
    FakeWindowSystem windows;
    FakeAppCatalog apps;
    TestClock clock;
    // The scanner asks through a callback that reads this field, so a test can change the answer
    // after the scanner is built.
    bool trusted = true;
    CodingToolScanner scanner{{processes, windows, apps, clock, [this] { return trusted; }}};
};

const QString kTerminalIcon = QStringLiteral("terminal");
const QString kCodeIcon = QStringLiteral("chevron.left.forwardslash.chevron.right");
const QString kClaudeIcon = QStringLiteral("sparkle");

} // namespace

TEST_F(CodingToolScannerTest, DesktopOfTerminalsEditorsAndAgents)
{
    processes.ttys = {{kPts3, QStringLiteral("/dev/pts/3")},
                      {kPts4, QStringLiteral("/dev/pts/4")},
                      {kPts5, QStringLiteral("/dev/pts/5")},
                      {kPts6, QStringLiteral("/dev/pts/6")},
                      {kPts7, QStringLiteral("/dev/pts/7")}};
    // Terminal 100, one window, two claude processes on one tty: one agent.
    process(100, 1, "xterm");
    process(150, 100, "bash");
    agent(200, 150, "claude", kPts3, QStringLiteral("/home/user/proj"));
    agent(201, 200, "claude", kPts3, QStringLiteral("/home/user/proj"));
    // Editor 300, two windows, an agent in its integrated terminal started in the home folder.
    process(300, 1, "code");
    // The short name "node" says nothing about the tool; only the script path in the arguments
    // identifies Claude Code.
    agent(400, 300, "node", 0, QStringLiteral("/home/user"),
          QStringLiteral("node /usr/lib/node_modules/@anthropic-ai/claude-code/cli.js"));
    // Terminal 800: Claude Code and Codex; terminal 900: two Claude Code.
    process(800, 1, "xterm");
    // Two different tools under one terminal give the neutral session count in the label, while
    // two of the same tool, as under 900, keep the tool's name.
    agent(810, 800, "claude", kPts4, QStringLiteral("/w/a"));
    agent(811, 800, "codex", kPts5, QStringLiteral("/w/b"));
    process(900, 1, "xterm");
    agent(910, 900, "claude", kPts6, QStringLiteral("/w/c"));
    agent(911, 900, "claude", kPts7, QStringLiteral("/w/d"));
    // An agent under no terminal labels nothing.
    agent(1000, 1, "claude", 0, QStringLiteral("/w/e"));

    // Process 600 has only this narrow window and a minimised one. Neither is listed, so the
    // editor still appears, but as the single entry "win:600:*".
    DesktopWindow small = window(61, 600, "code", QStringLiteral("tiny"), {0, 0, 199, 600});
    DesktopWindow minimised = window(62, 600, "code", QStringLiteral("min"));
    minimised.hidden = true;
    // The dialog belongs to the editor but is not a normal window: it gets no entry and takes up
    // no index.
    DesktopWindow dialog = window(33, 300, "code", QStringLiteral("dialog"), {0, 0, 400, 300});
    dialog.normal = false;
    windows.windowList = {window(10, 100, "xterm", QStringLiteral("bash")),
                          window(31, 300, "code", QStringLiteral("  a.cpp — proj \n"), {500, 0, 800, 600}),
                          dialog,
                          window(32, 300, "code", QStringLiteral("b.cpp"), {100, 50, 800, 600}),
                          window(34, 300, "code", QStringLiteral("c.cpp"), {100, 0, 800, 600}),
                          window(50, 500, "code", QStringLiteral(" \n ")),
                          small,
                          minimised,
                          window(70, 700, "firefox", QStringLiteral("web")),
                          window(80, 800, "xterm", QStringLiteral("two")),
                          window(90, 900, "xterm", QStringLiteral("three"))};
    // Without the dialog 33, the editor's windows here are 31, 32 and 34, with indexes 0, 1 and 2.
    // Sorted by position, 34 at (100, 0) comes first, so its id ends in #0 while its index is 2.
    windows.clients = {10, 31, 33, 32, 34, 50, 61, 62, 70, 80, 90};

    const QString term = QStringLiteral("Terminal");
    const QString code = QStringLiteral("VS Code");
    const QList<CodingTarget> expected = {
        target("win:100:#0", Kind::terminalAgent, term, QStringLiteral("Claude Code · proj"), kTerminalIcon, 100,
               QStringLiteral("bash"), 0),
        // Screen order: x, then y; the window index stays the client-list position among normal windows.
        target("win:300:#0", Kind::editor, code, QStringLiteral("c.cpp"), kCodeIcon, 300, QStringLiteral("c.cpp"), 2),
        target("win:300:#1", Kind::editor, code, QStringLiteral("b.cpp"), kCodeIcon, 300, QStringLiteral("b.cpp"), 1),
        target("win:300:#2", Kind::editor, code, QStringLiteral("a.cpp — proj"), kCodeIcon, 300,
               QStringLiteral("a.cpp — proj"), 0),
        target("win:500:#0", Kind::editor, code, std::nullopt, kCodeIcon, 500, QString(), 0),
        target("win:600:*", Kind::editor, code, std::nullopt, kCodeIcon, 600),
        target("win:800:#0", Kind::terminalAgent, term, QStringLiteral("2 个会话"), kTerminalIcon, 800,
               QStringLiteral("two"), 0),
        target("win:900:#0", Kind::terminalAgent, term, QStringLiteral("2 个 Claude Code"), kTerminalIcon, 900,
               QStringLiteral("three"), 0),
    };
    EXPECT_EQ(scan(), expected);

    const auto view = scanner.readDesktop();
    const QList<CodingTarget> hits = CodingToolScanner::scanAgentProcesses(processes, view.identityOfPid);
    // Pids 200 and 201 share a tty and give one hit; 400, 810, 811, 910, 911 and 1000 give one
    // each.
    ASSERT_EQ(hits.size(), 7) << "two processes on one tty count once";
    EXPECT_EQ(hits[0].id, QStringLiteral("term:/dev/pts/3"));
    EXPECT_EQ(hits[1].id, QStringLiteral("agentpid:400"));
    EXPECT_EQ(hits[1].project, QStringLiteral("~"));
    EXPECT_EQ(hits[1].ownerPID, 300);
    EXPECT_EQ(hits[6].id, QStringLiteral("agentpid:1000"));
    // An owner of 0 marks an agent with no terminal or editor above it. It is still a hit here,
    // but adds no target to the scan.
    EXPECT_EQ(hits[6].ownerPID, 0);

    EXPECT_EQ(scanner.codingTool(QStringLiteral("com.apple.Terminal"), 100), QStringLiteral("Claude Code"));
    // Claude Code and Codex both run under 800, so no single name fits and the general "CLI" is
    // returned.
    EXPECT_EQ(scanner.codingTool(QStringLiteral("com.apple.Terminal"), 800), QStringLiteral("CLI"));
    EXPECT_EQ(scanner.codingTool(QStringLiteral("com.microsoft.VSCode"), 500), code) << "no agent: the app's name";
    // The app identity decides first: this one gives no tool although Claude Code runs under the
    // pid.
    EXPECT_EQ(scanner.codingTool(QStringLiteral("com.openai.codex"), 100), std::nullopt);
    EXPECT_EQ(scanner.codingTool(std::nullopt, 100), std::nullopt);
    EXPECT_EQ(scanner.codingTool(QStringLiteral("org.mozilla.firefox"), 700), std::nullopt);
}

// Whether windows may be read is always asked: a scanner without the question would act as if it were allowed.
TEST_F(CodingToolScannerTest, ABuildWithoutTheAccessQuestionIsRefused)
{
    EXPECT_THROW(CodingToolScanner({processes, windows, apps, clock, {}}), std::invalid_argument);
}

TEST_F(CodingToolScannerTest, WithoutWindowAccessEveryCandidateIsOneEntry)
{
    // Without access the two windows below merge into one entry with no title or index. The agent
    // label survives because it comes from the processes, not from the windows.
    trusted = false;
    process(100, 1, "xterm");
    agent(200, 100, "claude", 0, QStringLiteral("/w/p"));
    windows.windowList = {window(10, 100, "xterm", QStringLiteral("bash")), window(11, 100, "xterm", QString())};
    EXPECT_EQ(scan(), QList<CodingTarget>{target("win:100:*", Kind::terminalAgent, QStringLiteral("Terminal"),
                                                 QStringLiteral("Claude Code · p"), kTerminalIcon, 100)});
}

TEST_F(CodingToolScannerTest, SignaturesByNameExecutableOrInterpreterArguments)
{
    struct Case {
        const char *name;
        std::optional<QString> exe;
        std::optional<QString> args;
        std::optional<QString> tool;
        // Arguments are read only for interpreters such as node and python3, and only when name
        // and executable have not matched. The vim case shows why: a file name that mentions a
        // tool must not make the editor an agent.
        bool argumentsRead;
    };
    const Case cases[] = {
        {"claude", std::nullopt, QStringLiteral("x"), QStringLiteral("Claude Code"), false},
        {"node", std::nullopt, QStringLiteral("node /opt/claude-code/cli.js"), QStringLiteral("Claude Code"), true},
        // The short kernel name is cut at 15 bytes: the executable's name still matches.
        {"some-long-wrapp", QStringLiteral("/usr/bin/codex"), std::nullopt, QStringLiteral("Codex"), false},
        {"mytool", QStringLiteral("/home/u/.local/share/claude/versions/1.0/mytool"), std::nullopt,
         QStringLiteral("Claude Code"), false},
        {"vim", std::nullopt, QStringLiteral("vim claude-code.md"), std::nullopt, false},
        {"python3", std::nullopt, QStringLiteral("python3 -m aider"), QStringLiteral("aider"), true},
        {"node", std::nullopt, std::nullopt, std::nullopt, true},
    };
    for (const Case &c : cases) {
        processes.processes = {{42, {1, QString::fromLatin1(c.name), c.exe, c.args, {}, 0}}};
        // The fake records each read of arguments, so a read left from an earlier case would count
        // for this one.
        processes.argumentReads.clear();
        // Name and executable are passed in directly; only the arguments have to come from the
        // process table.
        const auto sig = CodingToolScanner::matchSignature(processes, 42, QString::fromLatin1(c.name), c.exe);
        EXPECT_EQ(sig ? std::optional(sig->name) : std::nullopt, c.tool) << c.name;
        EXPECT_EQ(!processes.argumentReads.isEmpty(), c.argumentsRead) << c.name;
    }
}

TEST_F(CodingToolScannerTest, OwnerIsSoughtAmongSixteenAncestors)
{
    const QHash<qint32, QString> identities{{2, QStringLiteral("com.apple.Terminal")},
                                            {3, QStringLiteral("org.mozilla.firefox")}};
    // At depth 16 there are fifteen shells, 101 to 115, and the terminal is the sixteenth
    // ancestor, the last one looked at. At 17 it is one step too far.
    for (const int depth : {1, 16, 17}) {
        processes.processes.clear();
        process(2, 1, "xterm");
        qint32 parent = 2;
        // depth - 1 shells between the terminal and the agent.
        for (int i = 1; i < depth; ++i) {
            process(100 + i, parent, "bash");
            parent = 100 + i;
        }
        process(500, parent, "claude");
        EXPECT_EQ(CodingToolScanner::owningTerminal(processes, 500, identities),
                  depth <= 16 ? std::optional<qint32>(2) : std::nullopt)
            << depth;
    }
    processes.processes.clear();
    // Pid 3 has a known identity, so the refusal below comes from the kind of app and not from a
    // missing entry.
    process(3, 1, "firefox");
    process(500, 3, "claude");
    EXPECT_EQ(CodingToolScanner::owningTerminal(processes, 500, identities), std::nullopt)
        << "only terminals and editors own agents";
    EXPECT_EQ(CodingToolScanner::owningTerminal(processes, 404, identities), std::nullopt) << "vanished process";
}

TEST_F(CodingToolScannerTest, ActivationChoosesTheWindowAndLogsOnce)
{
    struct Case {
        QString title;
        int index;
        quint64 expected;
    };
    const Case cases[] = {
        {QString(), -1, 10},               // no listed window: the first
        {QString(), 1, 11},                // by index
        {QStringLiteral("same"), 2, 11},   // equal titles: the first of them, whatever the index
        {QStringLiteral("absent"), 2, 12}, // no title matches: the index
        {QStringLiteral("absent"), 9, 10}, // neither: the first
    };
    // The owner must be in the process table, or activation does nothing, as the next test shows.
    process(100, 1, "code");
    windows.windowList = {window(10, 100, "code", QStringLiteral("one")),
                          window(11, 100, "code", QStringLiteral("same")),
                          window(12, 100, "code", QStringLiteral("same"))};
    // A target's index counts in this order: 1 is window 11 and 2 is window 12.
    windows.clients = {10, 11, 12};
    for (const Case &c : cases) {
        windows.activated.clear();
        LogCapture log;
        CodingTarget t =
            target("win:100:#0", Kind::editor, QStringLiteral("VS Code"), {}, kCodeIcon, 100, c.title, c.index);
        scanner.activate(t);
        QCoreApplication::processEvents();
        // Brings the second raise of the same window, so each case expects its id twice. The
        // single log line carries the target's title, even when no window has it.
        clock.advance(200ms);
        EXPECT_EQ(windows.activated, (QList<quint64>{c.expected, c.expected})) << c.title.toStdString() << c.index;
        EXPECT_EQ(log.lines(),
                  QStringList{QStringLiteral("[Switch] pid=100 activate=ok rescued=no onScreen=yes title=") + c.title});
    }
}

TEST_F(CodingToolScannerTest, GoneOwnersAreIgnoredAndOffScreenAppsReopened)
{
    LogCapture log;
    windows.windowList = {window(10, 100, "code", QStringLiteral("one"))};
    scanner.activate(target("win:0:*", Kind::terminalAgent, QStringLiteral("x"), {}, kTerminalIcon, 0));
    // Process 100 has a window here but is not in the process table, so it counts as exited.
    scanner.activate(target("win:100:#0", Kind::editor, QStringLiteral("VS Code"), {}, kCodeIcon, 100));
    QCoreApplication::processEvents();
    // Longer than the 0.2 s check and the 0.25 s after a relaunch together, so a late raise would
    // show up.
    clock.advance(1s);
    EXPECT_TRUE(windows.activated.isEmpty());
    EXPECT_TRUE(log.lines().isEmpty()) << "an owner of 0 or an exited process does nothing";

    process(100, 1, "code");
    windows.windowList[0].onScreen = false; // on another desktop
    // Another app's window is on screen. It must not satisfy the check, which concerns the
    // target's own window.
    windows.windowList.append(window(20, 200, "xterm", QStringLiteral("other")));
    apps.applications = {{QStringLiteral("code.desktop"), QStringLiteral("Visual Studio Code"), QStringLiteral("/a")}};
    scanner.activate(target("win:100:#0", Kind::editor, QStringLiteral("VS Code"), {}, kCodeIcon, 100, {}, 0));
    QCoreApplication::processEvents();
    clock.advance(199ms);
    EXPECT_TRUE(apps.launched.isEmpty()) << "the on-screen test comes 0.2 s after the first raise";
    // Completes exactly 0.2 s: the window is still off screen, so the app is launched from its
    // catalog entry.
    clock.advance(1ms);
    ASSERT_EQ(apps.launched.size(), 1);
    EXPECT_EQ(apps.launched[0].id, QStringLiteral("code.desktop"));
    EXPECT_TRUE(log.lines().isEmpty());
    // After the launch the window gets another 0.25 s before it is raised again, and only then is
    // the line logged. It reports rescued=yes for the relaunch and onScreen=no because the fake
    // window never comes back.
    clock.advance(250ms);
    EXPECT_EQ(windows.activated, (QList<quint64>{10, 10}));
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("[Switch] pid=100 activate=ok rescued=yes onScreen=no title=")});
}
