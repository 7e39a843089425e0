#include "../../dictation/CoordinatorFixture.h"
#include "FakeAudioInput.h"
#include "SilentSecretService.h"
#include "TestUtil.h"
#include "UserKeyboard.h"
#include "X11TestDesktop.h"

#include "input/HotkeySlot.h"

#include "platform/PermissionManager.h"
#include "platform/linux/LinuxPermissionProbes.h"
#include "platform/linux/X11Connection.h"
#include "platform/linux/X11ErrorTrap.h"
#include "support/Settings.h"
#include "ui/main-window/MainWindow.h"

#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef None

namespace {

// The titles of the managed windows of the process.
QStringList clientTitlesOf(const X11Connection &x, qint32 pid)
{
    QStringList titles;
    const auto clients = x.property(x.rootWindow(), "_NET_CLIENT_LIST", "WINDOW");
    if (!clients || clients->format != 32)
        return titles;
    const auto *windows = reinterpret_cast<const unsigned long *>(clients->data.constData());
    for (unsigned long i = 0; i < clients->items; ++i) {
        if (x.cardinal(windows[i], "_NET_WM_PID") == static_cast<unsigned long>(pid))
            titles.append(x.utf8Property(windows[i], "_NET_WM_NAME").value_or(QString()));
    }
    return titles;
}

// The titles of the process's windows anywhere in the tree below the window, on a connection of the test's own.
QStringList windowTitlesOf(Display *x, Window window, qint32 pid)
{
    QStringList titles;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(x, window, XInternAtom(x, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type, &format,
                           &items, &after, &data) == Success &&
        data && format == 32 && items == 1 &&
        *reinterpret_cast<unsigned long *>(data) == static_cast<unsigned long>(pid)) {
        XTextProperty name;
        if (XGetTextProperty(x, window, &name, XInternAtom(x, "_NET_WM_NAME", False)) && name.value) {
            titles.append(QString::fromUtf8(reinterpret_cast<const char *>(name.value), int(name.nitems)));
            XFree(name.value);
        }
    }
    if (data)
        XFree(data);
    Window root = 0, parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(x, window, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i)
            titles += windowTitlesOf(x, children[i], pid);
        if (children)
            XFree(children);
    }
    return titles;
}

void stop(QProcess &process)
{
    process.terminate();
    if (!process.waitForFinished(5000))
        process.kill();
}

// Stops a Quillon3 process, when it still runs, as the test ends.
struct StopAtEnd {
    void operator()(QProcess *process) const
    {
        if (process->state() != QProcess::NotRunning)
            stop(*process);
        delete process;
    }
};
using RunningQuillon = std::unique_ptr<QProcess, StopAtEnd>;

RunningQuillon startUntilTheEnd(const UserSessionFolders &session, const QStringList &arguments)
{
    return RunningQuillon(session.startQuillon(arguments).release());
}

class ShellX11Test : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_wm = new X11WindowManager;
        ASSERT_TRUE(s_wm->start());
        s_tray = new QProcess;
        ASSERT_TRUE(startTrayer(*s_tray)) << "trayer owns the tray selection";
    }

    static void TearDownTestSuite()
    {
        if (s_tray) {
            stop(*s_tray);
            delete s_tray;
            s_tray = nullptr;
        }
        delete s_wm;
        s_wm = nullptr;
    }

    static inline X11WindowManager *s_wm = nullptr;
    static inline QProcess *s_tray = nullptr;
};

} // namespace

TEST_F(ShellX11Test, LoginItemLaunchDocksATrayIconAndOpensNoWindow)
{
    UserSessionFolders session;
    auto app = session.startQuillon({"--login-item"});
    QByteArray output;
    ASSERT_TRUE(waitForOutput(*app, output, "[App] 托盘图标已显示")) << output.toStdString();

    X11Connection x;
    ASSERT_TRUE(pumpUntil([&] { return !x11test::dockedWindowsOf(x, qint32(app->processId())).isEmpty(); }))
        << "the icon window sits inside the tray";
    pumpUntil([] { return false; }, 500);
    EXPECT_FALSE(x11test::clientWindowOf(x, qint32(app->processId()))) << "no main window at login";
    // Libraries that only later features need (sounds, the update check's signature, the window's SVG artwork) are
    // loaded when first used. (libopus is not among them: libpulse's sound-file library brings it.)
    const QByteArray maps = readFileBytes(QStringLiteral("/proc/%1/maps").arg(app->processId()));
    ASSERT_FALSE(maps.isEmpty());
    for (const char *library : {"libQt6Multimedia.so", "libcrypto.so", "libquillon-multimedia.so", "libQt6Svg.so"})
        EXPECT_FALSE(maps.contains(library)) << library << " is mapped at start";
    // Nor does the program name such libraries as its own: each is loaded by its first user (libpulse once the tray
    // icon has docked, before the connection to the sound server that the start makes on a thread of its own).
    QProcess readelf;
    readelf.start(QStringLiteral("readelf"),
                  {QStringLiteral("-d"), QCoreApplication::applicationDirPath() + "/Quillon3"});
    ASSERT_TRUE(readelf.waitForFinished(10000));
    const QByteArray dynamic = readelf.readAllStandardOutput();
    ASSERT_TRUE(dynamic.contains("(NEEDED)")) << dynamic.toStdString();
    for (const char *library : {"libpulse.so", "libsecret-1.so", "libQt6Multimedia.so", "libcrypto.so",
                                "libQt6Bluetooth.so", "libsoxr.so", "libopus.so", "libQt6Svg.so"})
        EXPECT_FALSE(dynamic.contains(QByteArray(QByteArray("[") + library)))
            << library << " is linked into the program";
    // The Bluetooth microphone's central reaches BlueZ once the event loop runs, through the module that brings Qt
    // Bluetooth.
    EXPECT_TRUE(pumpUntil([&] {
        return readFileBytes(QStringLiteral("/proc/%1/maps").arg(app->processId())).contains("libquillon-bluetooth.so");
    })) << "the application's Bluetooth central never loaded its module";
    stop(*app);
}

TEST_F(ShellX11Test, AKeyringThatNeverAnswersNeverHoldsTheIconBack)
{
    SilentSecretService keyring;
    const std::optional<QString> failure = keyring.start();
    ASSERT_FALSE(failure) << failure->toStdString();
    UserSessionFolders session;
    session.env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), keyring.address());
    auto app = session.startQuillon({"--login-item"});
    QByteArray output;
    X11Connection x;
    ASSERT_TRUE(pumpUntil(
        [&] {
            output += app->readAll();
            return !x11test::dockedWindowsOf(x, qint32(app->processId())).isEmpty() ||
                   app->state() == QProcess::NotRunning;
        },
        15000))
        << output.toStdString();
    output += app->readAll();
    ASSERT_EQ(app->state(), QProcess::Running) << output.toStdString();
    EXPECT_FALSE(output.contains("[CredentialStore]")) << "the icon waited for the keyring:\n" << output.toStdString();
    EXPECT_TRUE(pumpUntil([&] { return keyring.calls() > 0; })) << "the start asked the keyring";

    // The secrets themselves still wait for it within their bound, and then come from the file.
    EXPECT_TRUE(waitForOutput(*app, output, "[CredentialStore] the keyring did not answer within 5 s"))
        << output.toStdString();
    stop(*app);
}

TEST_F(ShellX11Test, PlainStartOpensTheWindowAndLaterStartsAreRelayed)
{
    UserSessionFolders session;
    auto app = session.startQuillon({});
    X11Connection x;
    // A whole application's start: a sanitizer build on a busy machine takes several seconds.
    ASSERT_TRUE(pumpUntil([&] { return clientTitlesOf(x, qint32(app->processId())).contains("Quillon"); }, 20000))
        << x11test::describeDesktop(x, s_wm);

    auto second = session.startQuillon({"quillon://agent?goal=x"});
    ASSERT_TRUE(second->waitForFinished(10000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(pumpUntil([&] { return clientTitlesOf(x, qint32(app->processId())).contains("Quillon"); }))
        << "the relayed link asks before its task runs";

    auto third = session.startQuillon({});
    ASSERT_TRUE(third->waitForFinished(10000));
    EXPECT_EQ(third->exitCode(), 0) << "a reopen is handed over too";
    EXPECT_EQ(app->state(), QProcess::Running);
    stop(*app);
}

TEST_F(ShellX11Test, AStartInAWaylandSessionRunsOnItsXWaylandAndSaysWhatIsMissing)
{
    const QString weston = QStandardPaths::findExecutable(QStringLiteral("weston"));
    if (weston.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("Xwayland")).isEmpty())
        GTEST_SKIP() << "weston and Xwayland are missing: scripts/setup installs them";

    // A Wayland desktop with its XWayland, as the user's session has them: the compositor's socket in the user's
    // runtime folder, its X server on a display of its own.
    UserSessionFolders session;
    session.env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    session.env.remove(QStringLiteral("DISPLAY"));
    QProcess compositor;
    compositor.setProcessEnvironment(session.env);
    compositor.setProcessChannelMode(QProcess::MergedChannels);
    compositor.start(weston,
                     {"--backend=headless-backend.so", "--socket=wayland-quillon-test", "--xwayland", "--idle-time=0"});
    const auto stopCompositor = qScopeGuard([&] { stop(compositor); });
    QByteArray compositorLog;
    const QRegularExpression listening(QStringLiteral("xserver listening on display (:\\d+)\n"));
    QRegularExpressionMatch xwayland;
    ASSERT_TRUE(pumpUntil(
        [&] {
            compositorLog += compositor.readAll();
            xwayland = listening.match(QString::fromUtf8(compositorLog));
            return xwayland.hasMatch() || compositor.state() == QProcess::NotRunning;
        },
        20000))
        << compositorLog.toStdString();
    ASSERT_TRUE(xwayland.hasMatch()) << compositorLog.toStdString();
    const QString xwaylandDisplay = xwayland.captured(1);

    // Qt itself would pick its Wayland platform (qt6-wayland installed) for such a session.
    session.env.insert(QStringLiteral("DISPLAY"), xwaylandDisplay);
    session.env.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-quillon-test"));
    session.env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    const RunningQuillon app = startUntilTheEnd(session, {});
    QByteArray output;
    EXPECT_TRUE(waitForOutput(*app, output, "[App] 当前是 Wayland 会话: 全局快捷键、粘贴和窗口激活不可用"))
        << output.toStdString();

    // The main window is an X window on XWayland, where every desktop service of ours looks for it.
    Display *x = XOpenDisplay(xwaylandDisplay.toLocal8Bit().constData());
    ASSERT_TRUE(x) << xwaylandDisplay.toStdString();
    X11ErrorTrap::watch(x);
    const auto closeX = qScopeGuard([&] {
        X11ErrorTrap::unwatch(x);
        XCloseDisplay(x);
    });
    const Window root = DefaultRootWindow(x);
    EXPECT_TRUE(pumpUntil([&] { return windowTitlesOf(x, root, qint32(app->processId())).contains("Quillon"); }, 20000))
        << "no window of the application on XWayland " << xwaylandDisplay.toStdString() << "\n"
        << QByteArray(output + app->readAll()).toStdString();
}

TEST_F(ShellX11Test, ALinkOfAnyLengthTheHandlerTakesIsHandedOver)
{
    UserSessionFolders session;
    auto app = session.startQuillon({"--login-item"});
    QByteArray output;
    ASSERT_TRUE(waitForOutput(*app, output, "[App] 托盘图标已显示")) << output.toStdString();

    // A goal at its limit and other items, which the handler ignores: close to the longest argument Linux passes.
    const QString link = "quillon://agent?goal=" + QString(16384, u'a') + "&pad=" + QString(100000, u'b');
    auto second = session.startQuillon({link});
    ASSERT_TRUE(second->waitForFinished(15000));
    EXPECT_EQ(second->exitCode(), 0) << second->readAll().toStdString();
    X11Connection x;
    EXPECT_TRUE(pumpUntil([&] { return clientTitlesOf(x, qint32(app->processId())).contains("Quillon"); }))
        << "the running instance asks before the task runs";
    stop(*app);
}

TEST_F(ShellX11Test, AHandOverThatFailsIsShownToTheUser)
{
    UserSessionFolders session;
    // A running instance that takes the connection and never answers (busy, or hung).
    const QString folder = session.home.filePath("runtime/quillon");
    QDir().mkpath(folder);
    QLocalServer silent;
    ASSERT_TRUE(silent.listen(folder + "/instance.sock")) << silent.errorString().toStdString();
    QList<QLocalSocket *> held;
    QObject::connect(&silent, &QLocalServer::newConnection, [&] {
        while (QLocalSocket *socket = silent.nextPendingConnection())
            held.append(socket);
    });

    auto second = session.startQuillon({"quillon://agent?goal=x"});
    X11Connection x;
    ASSERT_TRUE(pumpUntil([&] { return clientTitlesOf(x, qint32(second->processId())).contains("Quillon"); }, 20000))
        << "a message, not only a log line: " << second->readAll().toStdString();
    const auto window = x11test::clientWindowOf(x, qint32(second->processId()));
    ASSERT_TRUE(window);
    x11test::rootMessage(x, *window, "_NET_CLOSE_WINDOW", 0);
    ASSERT_TRUE(pumpUntil([&] { return second->state() == QProcess::NotRunning; }, 10000));
    EXPECT_EQ(second->exitCode(), 1);
    EXPECT_TRUE(second->readAll().contains("[App] 已在运行的 Quillon 未确认接收启动参数"));
    EXPECT_EQ(held.size(), 1);
}

TEST_F(ShellX11Test, AFolderAtTheSocketsPlaceNeverLetsASecondInstanceRun)
{
    UserSessionFolders session;
    const QString folder = session.home.filePath("runtime/quillon");
    ASSERT_TRUE(QDir().mkpath(folder + "/instance.sock/kept"));
    const RunningQuillon app = startUntilTheEnd(session, {"--login-item"});
    QByteArray output;
    ASSERT_TRUE(waitForOutput(*app, output, "[App] 托盘图标已显示")) << output.toStdString();

    const RunningQuillon second = startUntilTheEnd(session, {});
    ASSERT_TRUE(second->waitForFinished(15000)) << "a second instance runs beside the first:\n"
                                                << second->readAll().toStdString() << "\nthe first:\n"
                                                << QByteArray(output + app->readAll()).toStdString();
    EXPECT_EQ(second->exitCode(), 0) << "it hands over to the running one: " << second->readAll().toStdString();
    EXPECT_EQ(app->state(), QProcess::Running);
    // What lay there is kept, under another name.
    const QStringList aside = QDir(folder).entryList({"instance.sock.corrupt-*"}, QDir::Dirs);
    ASSERT_EQ(aside.size(), 1)
        << QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(u' ').toStdString();
    EXPECT_TRUE(QFileInfo(folder + "/" + aside.first() + "/kept").isDir());
}

TEST_F(ShellX11Test, AFullRuntimeFolderStillKeepsOneInstanceAndTheSecondStartSaysSo)
{
    UserSessionFolders session;
    // A runtime folder with no room left for a file or a folder in it: a tiny file system of its own, filled up.
    const QString runtime = session.home.filePath("runtime");
    QProcess mount;
    mount.setProcessChannelMode(QProcess::MergedChannels);
    mount.start("mount", {"-t", "tmpfs", "-o", "size=64k,nr_inodes=32,mode=0700", "quillon-test", runtime});
    if (!mount.waitForFinished(10000) || mount.exitStatus() != QProcess::NormalExit || mount.exitCode() != 0)
        GTEST_SKIP() << "a small file system to fill needs root to mount: " << mount.readAll().toStdString();
    const auto unmount = qScopeGuard([&] { QProcess::execute("umount", {"-l", runtime}); });
    QFile fill(runtime + "/fill");
    ASSERT_TRUE(fill.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    while (fill.write(QByteArray(4096, 'x')) > 0) {
    }
    fill.close();
    for (int i = 0; QFile(runtime + QString("/f%1").arg(i)).open(QIODevice::WriteOnly); ++i) {
    }
    ASSERT_FALSE(QDir(runtime).mkdir("quillon")) << "the folder has room left";

    const RunningQuillon app = startUntilTheEnd(session, {"--login-item"});
    QByteArray output;
    ASSERT_TRUE(waitForOutput(*app, output, "[App] 托盘图标已显示")) << output.toStdString();

    const RunningQuillon second = startUntilTheEnd(session, {});
    // The second start cannot reach the first, which has no socket: it says so in a message and runs no further.
    X11Connection x;
    ASSERT_TRUE(pumpUntil([&] { return clientTitlesOf(x, qint32(second->processId())).contains("Quillon"); }, 20000))
        << "no message: a second instance runs beside the first:\n"
        << second->readAll().toStdString() << "\nthe first:\n"
        << QByteArray(output + app->readAll()).toStdString();
    const auto window = x11test::clientWindowOf(x, qint32(second->processId()));
    ASSERT_TRUE(window);
    x11test::rootMessage(x, *window, "_NET_CLOSE_WINDOW", 0);
    ASSERT_TRUE(pumpUntil([&] { return second->state() == QProcess::NotRunning; }, 10000));
    EXPECT_EQ(second->exitCode(), 1);
    EXPECT_TRUE(second->readAll().contains("[App] 已在运行的 Quillon 无法联系"));
    EXPECT_EQ(app->state(), QProcess::Running);
}

TEST_F(ShellX11Test, ProgramsTheApplicationStartsChooseTheirOwnQtPlatform)
{
    UserSessionFolders session;
    // As in a Wayland session with XWayland: nothing chose a platform, and the application picks xcb for itself.
    session.env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // The first HUD asks the desktop's animation setting through gsettings: this one writes down its environment.
    const QString bin = session.home.filePath("bin");
    const QString seen = session.home.filePath("gsettings.env");
    QDir().mkpath(bin);
    QFile tool(bin + "/gsettings");
    ASSERT_TRUE(tool.open(QIODevice::WriteOnly));
    tool.write(QStringLiteral("#!/bin/sh\nenv > '%1.part' && mv '%1.part' '%1'\necho true\n").arg(seen).toUtf8());
    tool.close();
    tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    session.env.insert(QStringLiteral("PATH"), bin + ":" + session.env.value(QStringLiteral("PATH")));
    Settings(session.settingsPath())
        .setValue(HotkeySlots::settingsKey(HotkeySlot::dictation), QStringLiteral("leftCommand+key40"));

    const RunningQuillon app = startUntilTheEnd(session, {"--login-item"});
    QByteArray output;
    ASSERT_TRUE(waitForOutput(*app, output, "[App] 托盘图标已显示")) << output.toStdString();
    // The dictation chord (Super+K): the HUD answers, whatever it says here. Typed again until it has, as a user
    // would, since the chord may be taken a moment after the icon docks.
    UserKeyboard keyboard;
    ASSERT_TRUE(keyboard.isOpen());
    const auto chord = [&] {
        keyboard.key(125, true);
        keyboard.key(37, true);
        keyboard.key(37, false);
        keyboard.key(125, false);
    };
    bool started = false;
    for (int attempt = 0; attempt < 10 && !started; ++attempt) {
        chord();
        started = pumpUntil([&] { return QFileInfo::exists(seen); }, 2000);
    }
    keyboard.releaseAll();
    ASSERT_TRUE(started) << "gsettings was not started: " << QByteArray(output + app->readAll()).toStdString();
    const QString environment = QString::fromUtf8(readFileBytes(seen));
    EXPECT_TRUE(environment.contains(QStringLiteral("\nDISPLAY=")) ||
                environment.startsWith(QStringLiteral("DISPLAY=")));
    EXPECT_FALSE(environment.contains(QStringLiteral("QT_QPA_PLATFORM=")))
        << "the application's own platform choice reached the program it started:\n"
        << environment.toStdString();
}

TEST_F(ShellX11Test, OnlyTheOfferTurnsOnAssistiveTechnologiesAndTheSessionSeesIt)
{
    // The bus keeps the switch in the user's desktop settings, which outlive the test's session bus.
    const std::optional<bool> before = LinuxPermissionProbes::assistiveTechnologiesEnabled();
    ASSERT_TRUE(before) << "no accessibility bus";
    const auto restore = qScopeGuard([&] { x11test::accessibilityStatus(*before); });
    // The application reads the first facts ahead, on a thread of their own, while it builds the rest, and main()
    // asks the buses before that: the answers must be the same there.
    struct Case {
        const char *name;
        LinuxPermissionProbes::FirstRead first;
        bool askedFromMain;
    };
    for (const Case &c : {Case{"read on demand", LinuxPermissionProbes::FirstRead::onDemand, false},
                          Case{"read ahead", LinuxPermissionProbes::FirstRead::ahead, false},
                          Case{"asked from main", LinuxPermissionProbes::FirstRead::ahead, true}}) {
        SCOPED_TRACE(c.name);
        const auto first = c.first;
        x11test::accessibilityStatus(false);
        if (c.askedFromMain)
            LinuxPermissionProbes::askBusesAhead();
        FakeAudioInput audio;
        audio.deviceList.clear();
        LinuxPermissionProbes probes(audio, first);
        SystemClock clock;
        QStringList panes;
        PermissionManager permissions(probes, clock, [&](const QString &anchor) { panes.append(anchor); });
        EXPECT_TRUE(permissions.axGranted()) << "Xvfb has XTest and XInput2";
        EXPECT_TRUE(permissions.screenGranted());
        EXPECT_FALSE(permissions.micGranted()) << "no input device listed";
        EXPECT_FALSE(permissions.assistiveTechnologiesOn()) << "read from the accessibility bus";

        permissions.requestAccessibility();
        EXPECT_EQ(LinuxPermissionProbes::assistiveTechnologiesEnabled(), false) << "asking for Accessibility is not it";
        EXPECT_TRUE(panes.isEmpty());
        EXPECT_FALSE(permissions.polling());

        permissions.enableAssistiveTechnologies();
        EXPECT_EQ(LinuxPermissionProbes::assistiveTechnologiesEnabled(), true);
        EXPECT_TRUE(permissions.assistiveTechnologiesOn());

        // Later refreshes read the session again: a device plugged in since is seen.
        audio.deviceList = {{QStringLiteral("usb-mic"), QStringLiteral("USB"), 1}};
        permissions.refresh();
        EXPECT_TRUE(permissions.micGranted());
    }
}

TEST_F(ShellX11Test, WindowTitleRendersInNotoCjk)
{
    CoordinatorFixture f;
    f.settings.setValue("onboarding.shown", true);
    f.controller->setMainPage(MainPage::settings);
    MainWindow window(*f.controller, f.settings);
    window.show();
    auto *title = window.findChild<QLabel *>("quillon.main.title");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), QStringLiteral("设置"));
    EXPECT_TRUE(QFontInfo(title->font()).family().startsWith("Noto Sans CJK"))
        << QFontInfo(title->font()).family().toStdString();
}
