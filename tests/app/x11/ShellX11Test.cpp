#include "../../dictation/CoordinatorFixture.h"
#include "FakeAudioInput.h"
#include "TestUtil.h"
#include "X11TestDesktop.h"

#include "platform/PermissionManager.h"
#include "platform/linux/LinuxPermissionProbes.h"
#include "platform/linux/X11Connection.h"
#include "ui/main-window/MainWindow.h"

#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#undef None

namespace {

// Every window of the process in the whole tree, mapped or not.
void windowsOf(const X11Connection &x, XID window, qint32 pid, QList<XID> &found)
{
    if (x.cardinal(window, "_NET_WM_PID") == static_cast<unsigned long>(pid))
        found.append(window);
    Window root = 0, parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(x.display(), window, &root, &parent, &children, &count))
        return;
    for (unsigned int i = 0; i < count; ++i)
        windowsOf(x, children[i], pid, found);
    if (children)
        XFree(children);
}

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

XID parentOf(const X11Connection &x, XID window)
{
    Window root = 0, parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(x.display(), window, &root, &parent, &children, &count))
        return 0;
    if (children)
        XFree(children);
    return parent;
}

// One user's session folders for the application processes of a test.
struct AppSession {
    AppSession()
    {
        QDir(home.path()).mkpath("runtime");
        QFile::setPermissions(home.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("HOME", home.path());
        env.insert("XDG_RUNTIME_DIR", home.filePath("runtime"));
        env.insert("XDG_CONFIG_HOME", home.filePath("config"));
        env.insert("XDG_DATA_HOME", home.filePath("data"));
    }

    std::unique_ptr<QProcess> start(const QStringList &arguments)
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(QCoreApplication::applicationDirPath() + "/Quillon3", arguments);
        return process;
    }

    QTemporaryDir home;
    QProcessEnvironment env;
};

bool waitForOutput(QProcess &process, QByteArray &output, const QByteArray &text, int timeoutMs = 15000)
{
    return pumpUntil(
        [&] {
            output += process.readAll();
            return output.contains(text);
        },
        timeoutMs);
}

void stop(QProcess &process)
{
    process.terminate();
    if (!process.waitForFinished(5000))
        process.kill();
}

class ShellX11Test : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_wm = new X11WindowManager;
        ASSERT_TRUE(s_wm->start());
        s_tray = new QProcess;
        s_tray->start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120",
                                 "--height", "24", "--SetDockType", "true"});
        X11Connection x;
        ASSERT_TRUE(pumpUntil([&] {
            return XGetSelectionOwner(x.display(), Atom(x.atom("_NET_SYSTEM_TRAY_S0"))) != 0;
        })) << "trayer owns the tray selection";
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
    AppSession session;
    auto app = session.start({"--login-item"});
    QByteArray output;
    ASSERT_TRUE(waitForOutput(*app, output, "[App] 托盘图标已显示")) << output.toStdString();

    X11Connection x;
    QList<XID> docked;
    ASSERT_TRUE(pumpUntil([&] {
        QList<XID> windows;
        windowsOf(x, x.rootWindow(), qint32(app->processId()), windows);
        docked.clear();
        for (XID window : windows) {
            if (parentOf(x, window) != x.rootWindow() && !x11test::clientWindowOf(x, qint32(app->processId())))
                docked.append(window);
        }
        return !docked.isEmpty();
    })) << "the icon window sits inside the tray";
    pumpUntil([] { return false; }, 500);
    EXPECT_FALSE(x11test::clientWindowOf(x, qint32(app->processId()))) << "no main window at login";
    stop(*app);
}

TEST_F(ShellX11Test, PlainStartOpensTheWindowAndLaterStartsAreRelayed)
{
    AppSession session;
    auto app = session.start({});
    X11Connection x;
    ASSERT_TRUE(pumpUntil([&] { return clientTitlesOf(x, qint32(app->processId())).contains("Quillon3"); }))
        << x11test::describeDesktop(x, s_wm);

    auto second = session.start({"quillon://agent?goal=x"});
    ASSERT_TRUE(second->waitForFinished(10000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(pumpUntil([&] { return clientTitlesOf(x, qint32(app->processId())).contains("Quillon"); }))
        << "the relayed link asks before its task runs";

    auto third = session.start({});
    ASSERT_TRUE(third->waitForFinished(10000));
    EXPECT_EQ(third->exitCode(), 0) << "a reopen is handed over too";
    EXPECT_EQ(app->state(), QProcess::Running);
    stop(*app);
}

TEST_F(ShellX11Test, RequestingAccessibilityTurnsOnAssistiveTechnologies)
{
    FakeAudioInput audio;
    audio.deviceList.clear();
    LinuxPermissionProbes probes(audio);
    SystemClock clock;
    QStringList panes;
    PermissionManager permissions(probes, clock, [&](const QString &anchor) { panes.append(anchor); });
    EXPECT_TRUE(permissions.axGranted()) << "Xvfb has XTest and XInput2";
    EXPECT_TRUE(permissions.screenGranted());
    EXPECT_FALSE(permissions.micGranted()) << "no input device listed";

    permissions.requestAccessibility();
    EXPECT_EQ(LinuxPermissionProbes::assistiveTechnologiesEnabled(), true);
    EXPECT_TRUE(panes.isEmpty());
    EXPECT_FALSE(permissions.polling());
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
