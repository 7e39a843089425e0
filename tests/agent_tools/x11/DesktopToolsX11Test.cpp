/*
 * Drives the application switching, typing, shortcut and slide show window tools against a live X
 * server with openbox as window manager. A test starts fixture programs as child processes, waits
 * for their "ready" line, puts one in front through its own X connection and then calls a tool.
 * The outcome is read from outside the tool: which process is in front, which window lies at a
 * point, or which line the fixture prints. The X server and the window manager work
 * asynchronously, so most checks poll instead of looking once. One window manager serves the whole
 * suite, so desktop state carries over between tests.
 */
#include "agent/tools/AppSwitcher.h"
#include "agent/tools/PresentControl.h"
#include "agent/tools/TextInputTools.h"
#include "delivery/PasteInjector.h"
#include "platform/SyntheticKeyLedger.h"
#include "platform/linux/LinuxAppCatalog.h"
#include "platform/linux/X11Clipboard.h"
#include "platform/linux/X11Connection.h"
#include "platform/linux/X11FrontmostApplication.h"
#include "platform/linux/FcitxIbusInputMethod.h"
#include "platform/linux/X11KeyHandlingProbe.h"
#include "platform/linux/X11KeySynthesizer.h"
#include "platform/linux/X11WindowSystem.h"
#include "support/Clock.h"
#include "support/Settings.h"

#include "../ToolTestSupport.h"
#include "FakeAlertPresenter.h"
#include "LogCapture.h"
#include "TestUtil.h"
#include "UserKeyboard.h"
#include "X11TestDesktop.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

// After gtest: Xlib's macros (None, Bool) clash with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using ToolResult = MacToolRegistry::ToolResult;

constexpr int kRightCtrl = 97; // evdev KEY_RIGHTCTRL

// The members are one chain of real objects, built from top to bottom and destroyed in reverse.
// Most take earlier members in their initialisers (the catalog takes the windows, the switcher
// takes both, the injector takes clipboards and keys), so a new member has to stand below what it
// uses.
class DesktopToolsX11Test : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(X11WindowManager::startShared()) << "openbox did not start"; }
    static void TearDownTestSuite() { X11WindowManager::stopShared(); }

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Has to come before the installs: they write below data/applications, and QFile creates
        // no missing folders.
        isolateApplicationFolders(QDir(dir.path()));
        install("quillon-fixture-one", "Fixture One");
        install("quillon-fixture-three", "Fixture Three");
    }
    void TearDown() override
    {
        // Also runs after a failed assertion, so a test that stops between a key press and its
        // release doesn't leave Control down on the server for the next test.
        keyboard.releaseAll();
        // These are programs a tool started by itself. The ones a test starts are ChildProcess
        // locals and never enter this list.
        for (qint32 pid : launched)
            ::kill(pid, SIGTERM);
    }

    // A desktop entry whose program is the fixture with this WM_CLASS instance and title.
    void install(const QString &instance, const QString &name)
    {
        QFile file(dir.filePath("data/applications/" + instance + ".desktop"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The title is quoted because the names contain a space: unquoted, "Fixture One" would
        // reach the program as two arguments. The instance is both the file's name and the -name
        // argument, which ties the entry to the window that the program opens.
        file.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2 -name %3 --title \"%1\" "
                                  "--no-commands\n")
                       .arg(name, testHelperPath("desktop_fixture"), instance)
                       .toUtf8());
    }

    // Starts the fixture as a child of the test and waits for its window to have the focus.
    void startFixture(ChildProcess &child, const QString &instance, const QStringList &extra = {})
    {
        // An ASSERT in a helper only leaves the helper, so callers wrap this in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well. With several fixtures, the one started
        // last ends up in front.
        child.start(testHelperPath("desktop_fixture"), QStringList{QStringLiteral("-name"), instance} + extra);
        ASSERT_TRUE(child.waitLine(QStringLiteral("ready ")));
        ASSERT_TRUE(x11test::activateProcess(testX, child.pid())) << describe();
    }

    AppSwitcher::Answer switchTo(const QString &name) { return finish(switcher.switchTo(name), 5000); }
    // Polls, because the focus moves some time after the switcher's request; a single read could
    // still see the previous window.
    bool frontIs(qint32 pid)
    {
        return pumpUntil([&] { return windows.frontmostPid() == pid; }, 1500);
    }
    std::string describe() { return x11test::describeDesktop(testX, X11WindowManager::shared()); }

    // A task context that says yes to every approval request without showing anything. Emptying a
    // field is run with it, while typing and shortcuts get an empty context.
    AgentToolContext approvingTask()
    {
        AgentToolContext ctx;
        ctx.taskID = QStringLiteral("t1");
        ctx.requestApproval = [](QString, QString) -> QCoro::Task<bool> { co_return true; };
        return ctx;
    }

    QTemporaryDir dir;
    X11Connection testX; // the test's own connection, as a pager and the user's keyboard
    UserKeyboard keyboard;
    SystemClock clock;
    X11WindowSystem windows;
    LinuxAppCatalog catalog{windows};
    AppSwitcher switcher{catalog, windows, clock};
    // Process ids of programs started through the switcher, for TearDown to end.
    QList<qint32> launched;

    Settings settings{dir.filePath("settings.json")};
    FakeAlertPresenter alerts;
    MacToolRegistry registry{settings, clock, alerts, {}, {}};
    SyntheticKeyLedger ledger{clock};
    // X11 has two selections, the one for explicit copying and the primary one for marked text,
    // and the injector is given both.
    X11Clipboard clipboard{QClipboard::Clipboard};
    X11Clipboard primary{QClipboard::Selection};
    X11KeySynthesizer keys{ledger};
    X11FrontmostApplication front;
    FcitxIbusInputMethod inputMethod{clock};
    X11KeyHandlingProbe keysHandled{inputMethod, clock};
    PasteInjector injector{clipboard, primary, keys, keysHandled, front, clock};
    // The lambda is a coroutine, so it still uses its captured pointer and the text reference
    // after it suspends: the tools object and the caller's string must both live until the task is
    // done.
    TextInputTools tools{[this](const QString &text) -> QCoro::Task<void> {
                             co_await injector.awaitSave();
                             co_await injector.paste(text);
                         },
                         keys, registry, clock,
                         []() -> QCoro::Task<TextInputTools::ClearCheck> {
                             // A fixed answer, that the focus is in a text field which may be
                             // emptied. The deletion test therefore covers the keys sent to the
                             // window and not the accessibility check.
                             co_return TextInputTools::ClearCheck{true, QStringLiteral("AXTextField")};
                         }};
};

TEST_F(DesktopToolsX11Test, SwitchesToARunningApplicationByNamePrefixAndAlias)
{
    ChildProcess one, terminal;
    // The terminal is started second and takes the front, so the first switch below has to change
    // something.
    ASSERT_NO_FATAL_FAILURE(startFixture(one, QStringLiteral("quillon-fixture-one")));
    // A terminal by its WM_CLASS: the alias "终端" names every terminal.
    ASSERT_NO_FATAL_FAILURE(startFixture(terminal, QStringLiteral("lxterminal")));

    EXPECT_EQ(switchTo(QStringLiteral("Fixture One")),
              (AppSwitcher::Answer{true, QStringLiteral("已切换到 Fixture One")}));
    EXPECT_TRUE(frontIs(one.pid())) << describe();

    // Puts the terminal back in front; otherwise the next check would pass without any switch.
    ASSERT_TRUE(x11test::activateProcess(testX, terminal.pid()));
    // Lower case and cut short on purpose: "fixture o" fits "Fixture One" but not "Fixture Three",
    // which is installed too.
    EXPECT_TRUE(switchTo(QStringLiteral("fixture o")).ok);
    EXPECT_TRUE(frontIs(one.pid())) << describe();

    EXPECT_TRUE(switchTo(QStringLiteral("终端")).ok);
    EXPECT_TRUE(frontIs(terminal.pid())) << describe();

    // Minimised: activating its window brings it back.
    const auto window = x11test::clientWindowOf(testX, one.pid());
    ASSERT_TRUE(window);
    // Iconifying is a request to the window manager, which acts on it later. The wait below makes
    // sure the window is really unmapped, since switching to a window that is still visible would
    // prove nothing about restoring it.
    XIconifyWindow(testX.display(), *window, DefaultScreen(testX.display()));
    XFlush(testX.display());
    ASSERT_TRUE(pumpUntil([&] {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(testX.display(), *window, &attributes) && attributes.map_state != IsViewable;
    }));
    EXPECT_TRUE(switchTo(QStringLiteral("Fixture One")).ok);
    EXPECT_TRUE(frontIs(one.pid())) << describe();
}

// The process a click at a point reaches, as the server stacks windows: what decides whether a click would land on
// one of our own windows.
TEST_F(DesktopToolsX11Test, ThePointNamesTheProcessOfTheWindowOnTopThere)
{
    ChildProcess fixture;
    ASSERT_NO_FATAL_FAILURE(startFixture(fixture, QStringLiteral("quillon-fixture-one")));
    // The first listed window of a process, or nothing while the window manager doesn't list one
    // yet.
    const auto windowOf = [&](qint32 pid) -> std::optional<DesktopWindow> {
        for (const DesktopWindow &w : windows.windows())
            if (w.pid == pid)
                return w;
        return std::nullopt;
    };
    const std::optional<DesktopWindow> other = windowOf(fixture.pid());
    ASSERT_TRUE(other) << describe();
    // The frame includes openbox's decoration, while the window's geometry is only the client
    // area. The strip between the two tops is the title bar: with tops at 100 and 120, a click at
    // y 110 hits it.
    const std::optional<QRect> otherFrame = windows.frameGeometry(other->id);
    ASSERT_TRUE(otherFrame && otherFrame->top() < other->geometry.top()) << "openbox gives it a title bar";
    const QPoint middle = other->geometry.center();
    const qint32 self = qint32(QCoreApplication::applicationPid());

    // A window of ours that no window manager stacks (as menus and overlays are not), over the other's middle.
    QWidget unmanaged(nullptr, Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint);
    // Covers the middle with 20 pixels to the left and above and 19 to the right and below, so the
    // later point 30 pixels to the right of the middle lies beside it.
    unmanaged.setGeometry(QRect(middle - QPoint(20, 20), QSize(40, 40)));
    // An ordinary window of ours, in front of the other one where they overlap.
    QWidget managed;
    managed.setWindowTitle(QStringLiteral("ours"));
    managed.setGeometry(QRect(otherFrame->topLeft() + QPoint(40, 60), QSize(200, 150)));
    QPoint oursTitleBar;

    // The cases run in order and build on each other. The unmanaged window stays shown from the
    // third case on, and its windowHandle exists only because that case showed it. The last case
    // reads the title bar point that the one before it stored.
    const struct {
        const char *name;
        std::function<void()> arrange;
        std::function<QPoint()> at;
        std::optional<qint32> owner;
    } cases[] = {
        {"the other window", [] {}, [&] { return middle; }, fixture.pid()},
        {"its title bar", [] {}, [&] { return QPoint(middle.x(), (otherFrame->top() + other->geometry.top()) / 2); },
         fixture.pid()},
        {"ours unmanaged over it", [&] { unmanaged.show(); }, [&] { return middle; }, self},
        {"beside ours", [] {}, [&] { return middle + QPoint(30, 0); }, fixture.pid()},
        {"ours letting clicks through", [&] { unmanaged.windowHandle()->setFlag(Qt::WindowTransparentForInput, true); },
         [&] { return middle; }, fixture.pid()},
        {"ours managed, in front",
         [&] {
             managed.show();
             ASSERT_TRUE(x11test::activateProcess(testX, self)) << describe();
             // A frame is looked up only if our window was found, so a non-empty frame in the
             // assertion also means that `ours` has a value.
             const std::optional<DesktopWindow> ours = windowOf(self);
             const std::optional<QRect> frame = ours ? windows.frameGeometry(ours->id) : std::nullopt;
             ASSERT_TRUE(frame && frame->top() < ours->geometry.top()) << describe();
             oursTitleBar = QPoint(ours->geometry.center().x(), (frame->top() + ours->geometry.top()) / 2);
         },
         [&] { return managed.geometry().center(); }, self},
        {"ours managed, its title bar", [] {}, [&] { return oursTitleBar; }, self},
    };
    for (const auto &c : cases) {
        // The point is computed after the arranging step, because some points are known only then.
        // A fatal failure inside the lambda leaves just the lambda, hence the wrapper.
        ASSERT_NO_FATAL_FAILURE(c.arrange()) << c.name;
        const QPoint at = c.at();
        EXPECT_TRUE(pumpUntil([&] { return windows.pidAt(at) == c.owner; }))
            << c.name << ": " << windows.pidAt(at).value_or(0) << " at " << at.x() << "," << at.y() << describe();
    }
}

TEST_F(DesktopToolsX11Test, LaunchesAnInstalledApplicationThatIsNotRunning)
{
    const AppSwitcher::Answer answer = switchTo(QStringLiteral("Fixture Three"));
    // Collected before the answer is asserted, so that TearDown ends the program even when the
    // assertion fails.
    for (const DesktopWindow &w : windows.windows())
        if (w.wmInstance == QStringLiteral("quillon-fixture-three"))
            launched.append(w.pid);
    ASSERT_TRUE(answer.ok) << answer.message.toStdString();
    // A cold start of a Qt program can outlast the 1.5 s the switcher waits on a loaded machine; then it says it
    // started the program without having seen it in front.
    EXPECT_TRUE(answer.message == QStringLiteral("已启动并切换到 Fixture Three") ||
                answer.message == QStringLiteral("已启动 Fixture Three"))
        << answer.message.toStdString();
    ASSERT_TRUE(pumpUntil(
        [&] {
            // The window may not have existed at the first look, so the list is searched again on
            // each poll; the contains check keeps a process from being entered twice.
            for (const DesktopWindow &w : windows.windows())
                if (w.wmInstance == QStringLiteral("quillon-fixture-three") && !launched.contains(w.pid))
                    launched.append(w.pid);
            return !launched.isEmpty() && windows.frontmostPid() == launched.first();
        },
        10000))
        << describe();
}

TEST_F(DesktopToolsX11Test, ShortcutsReachTheFrontWindowWhileTheUserHoldsControl)
{
    ASSERT_TRUE(keyboard.isOpen());
    ChildProcess fixture;
    ASSERT_NO_FATAL_FAILURE(startFixture(fixture, QStringLiteral("quillon-fixture-one")));

    // Held by the simulated user during both shortcuts. The fixture must still report exactly the
    // requested combination, with neither a missing nor an extra modifier.
    keyboard.key(kRightCtrl, true);
    const auto hotkey = [&](const QString &combo) {
        return finish(tools.hotkey(QJsonObject{{QStringLiteral("combo"), combo}}, {}));
    };
    EXPECT_TRUE(hotkey(QStringLiteral("ctrl+shift+t")).ok);
    EXPECT_TRUE(fixture.waitExactLine(QStringLiteral("shortcut Ctrl+Shift+T")));
    // "cmd" stands for Control here, so cmd+a arrives as Ctrl+A. Shift from the previous shortcut
    // must be gone by then.
    EXPECT_TRUE(hotkey(QStringLiteral("cmd+a")).ok);
    EXPECT_TRUE(fixture.waitExactLine(QStringLiteral("shortcut Ctrl+A")));
    // Let go before the single character, so that part runs without a held modifier.
    keyboard.key(kRightCtrl, false);

    // A character the layout has no key for is typed through a key lent to it.
    EXPECT_TRUE(hotkey(QStringLiteral("é")).ok);
    EXPECT_TRUE(fixture.waitExactLine(fixtureTextLine(QStringLiteral("é")))) << "the field never showed é";
    // Whatever the synthesizer pressed has to be released again, or it would stay down for every
    // program on the display.
    EXPECT_TRUE(keyboard.keysHeldByXTestDevice().empty());
}

TEST_F(DesktopToolsX11Test, TypesIntoAndEmptiesTheFocusedField)
{
    ChildProcess fixture;
    ASSERT_NO_FATAL_FAILURE(startFixture(fixture, QStringLiteral("quillon-fixture-one")));

    const ToolResult typed =
        finish(tools.typeText(QJsonObject{{QStringLiteral("text"), QStringLiteral("你好 desk")}}, {}));
    // Two Chinese characters, a space and four letters make 7.
    EXPECT_EQ(typed.output, QStringLiteral("已输入 7 个字符 (经剪贴板粘贴)"));
    EXPECT_TRUE(fixture.waitExactLine(fixtureTextLine(QStringLiteral("你好 desk"))));

    const ToolResult cleared = finish(tools.deleteText({}, approvingTask()));
    EXPECT_TRUE(cleared.ok) << cleared.output.toStdString();
    EXPECT_TRUE(fixture.waitExactLine(fixtureTextLine(QString())));
}

TEST_F(DesktopToolsX11Test, FindsTheSlideShowOnAnotherDesktopAndShowsThatDesktop)
{
    // Desktops count from 0, so two of them are 0 and 1. The window goes to 1 while 0 is shown.
    x11test::rootMessage(testX, testX.rootWindow(), "_NET_NUMBER_OF_DESKTOPS", 2);
    ChildProcess slides;
    ASSERT_NO_FATAL_FAILURE(
        startFixture(slides, QStringLiteral("quillon-slides"), {QStringLiteral("--untitled-screen")}));
    const auto window = x11test::clientWindowOf(testX, slides.pid());
    ASSERT_TRUE(window);
    x11test::rootMessage(testX, *window, "_NET_WM_DESKTOP", 1);
    windows.switchToDesktop(0);
    // Both moves are requests to the window manager, so the test waits until both have taken
    // effect; before that the window could still count as on screen.
    ASSERT_TRUE(pumpUntil([&] {
        return windows.currentDesktop() == 0u && PresentControl::windowSpace(windows, *window) == 1u;
    })) << describe();

    const auto show = PresentControl::slideshowWindow(windows, slides.pid());
    ASSERT_TRUE(show);
    EXPECT_EQ(show->number, *window);
    EXPECT_FALSE(show->onscreen);
    EXPECT_EQ(PresentControl::currentSpace(windows), 0u);

    // Has to exist before the switch, whose log line it is to catch.
    LogCapture log;
    PresentControl::switchToWindowSpace(windows, show->number);
    EXPECT_TRUE(pumpUntil([&] { return windows.currentDesktop() == 1u; })) << describe();
    EXPECT_TRUE(log.contains(QStringLiteral("[Present] 切到放映窗口 %1 所在 Space 1").arg(*window)))
        << log.text().toStdString();
    // The window manager outlives this test, so the first desktop is shown again for whatever runs
    // next.
    windows.switchToDesktop(0);
}

} // namespace
