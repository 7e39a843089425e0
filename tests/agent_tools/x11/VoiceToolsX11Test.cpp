/*
 * Runs the voice command's tools from the model's side: a tool name and JSON arguments go into the
 * registry, which passes them to the attached tool, and the effect is checked on a live X server.
 * Fixture windows report the text and shortcuts they get, the window manager shows focus and
 * frame, and a small script standing in for the address launcher logs what it should open. SetUp
 * has to put that script on PATH and attach the tools before a call is made. The approval dialog
 * is a fake that the test answers itself.
 */
#include "agent/tools/AXControl.h"
#include "agent/tools/AppSwitcher.h"
#include "agent/tools/MacToolRegistry.h"
#include "agent/tools/PresentControl.h"
#include "agent/tools/ScreenVision.h"
#include "agent/tools/ScriptRunner.h"
#include "agent/tools/TextInputTools.h"
#include "delivery/PasteInjector.h"
#include "platform/SyntheticKeyLedger.h"
#include "platform/linux/AtspiAccessibility.h"
#include "platform/linux/LinuxAppCatalog.h"
#include "platform/linux/LinuxDesktopServices.h"
#include "platform/linux/X11Clipboard.h"
#include "platform/linux/X11Connection.h"
#include "platform/linux/X11FrontmostApplication.h"
#include "platform/linux/FcitxIbusInputMethod.h"
#include "platform/linux/X11KeyHandlingProbe.h"
#include "platform/linux/X11KeySynthesizer.h"
#include "platform/linux/X11MouseSynthesizer.h"
#include "platform/linux/X11WindowSystem.h"
#include "support/Clock.h"
#include "support/Settings.h"

#include "../ToolTestSupport.h"
#include "FakeAlertPresenter.h"
#include "FakeWindowCapture.h"
#include "TestUtil.h"
#include "X11TestDesktop.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <mutex>

namespace {

using ToolResult = MacToolRegistry::ToolResult;

// The voice command's tools for real: the model's calls go through runByName into the X server, the window manager
// and the desktop's address launcher (an xdg-open stand-in on PATH that records what it is asked to open).
class VoiceToolsX11Test : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(X11WindowManager::startShared()) << "openbox did not start"; }
    static void TearDownTestSuite() { X11WindowManager::stopShared(); }

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        isolateApplicationFolders(QDir(dir.path()));
        QDir().mkpath(dir.filePath("bin"));
        // Joins its arguments and appends them as one line, so the number of lines in the log is
        // the number of times the launcher ran. The log's path is filled in for %1; the shell's
        // own %s is left alone.
        writeFileBytes(dir.filePath("bin/xdg-open"),
                       QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$*\" >> '%1'\n").arg(openedLog()).toUtf8());
        // Without the execute permission the search along PATH would pass over the script and
        // could find the system's launcher.
        QFile::setPermissions(dir.filePath("bin/xdg-open"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The folder goes in front, so this script wins over an installed one. The variable
        // belongs to the whole process and keeps its value after the test; the next SetUp puts its
        // own folder ahead of it.
        qputenv("PATH", (dir.filePath("bin") + u':' + qEnvironmentVariable("PATH")).toUtf8());
        // The tools are attached here and not at construction because the text tool itself needs
        // the registry to be built. The table is read afterwards, and every name in it counts as
        // offered to the model.
        registry.attachTools({switcher, accessibility, present, vision, textInput, scripts, desktop});
        for (const MacToolRegistry::Spec &spec : registry.table())
            offered.insert(spec.name);
    }

    // An installed application (a desktop entry named after the WM_CLASS instance), started by the test.
    void startFixture(ChildProcess &child, const QString &instance, const QString &name, const QStringList &extra = {})
    {
        QFile entry(dir.filePath("data/applications/" + instance + ".desktop"));
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        entry.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2 -name %3\n")
                        .arg(name, testHelperPath("desktop_fixture"), instance)
                        .toUtf8());
        // QFile buffers its writes; closing puts the entry on disk before the program runs and the
        // catalog may look for it.
        entry.close();
        // Started directly and not through the entry, so the title is passed here too; the entry
        // only makes the program known as an installed application.
        child.start(testHelperPath("desktop_fixture"),
                    QStringList{QStringLiteral("-name"), instance, QStringLiteral("--title"), name} + extra);
        ASSERT_TRUE(child.waitLine(QStringLiteral("ready ")));
        ASSERT_TRUE(x11test::activateProcess(testX, child.pid())) << describe();
    }

    ToolResult byName(const QString &name, const QJsonObject &arguments)
    {
        // The arguments are turned into JSON text, so the call also covers the parsing that a
        // model's answer goes through.
        return finish(registry.runByName(name, QString::fromUtf8(QJsonDocument(arguments).toJson()), offered, {}),
                      20000);
    }

    QString openedLog() const { return dir.filePath("opened.txt"); }
    QStringList opened() const
    {
        // Each line ends in a newline, so splitting leaves an empty last part, which is dropped to
        // keep the count right.
        return QString::fromUtf8(readFileBytes(openedLog())).split(u'\n', Qt::SkipEmptyParts);
    }
    std::string describe() { return x11test::describeDesktop(testX, X11WindowManager::shared()); }
    std::optional<qint32> frontPid()
    {
        // Called from the accessibility object's worker thread; the lock keeps two callers off the
        // same connection.
        std::lock_guard lock(frontMutex);
        const std::optional<FrontApplication> app = accessibilityFront.frontmost();
        return app ? std::optional<qint32>(app->pid) : std::nullopt;
    }

    QTemporaryDir dir;
    X11Connection testX;
    QSet<QString> offered;

    SystemClock clock;
    Settings settings{dir.filePath("settings.json")};
    FakeAlertPresenter alerts;
    // Declared ahead of the tools, because the text tool takes it in its constructor.
    MacToolRegistry registry{settings, clock, alerts, {}, {}};
    X11WindowSystem windows;
    LinuxAppCatalog catalog{windows};
    AppSwitcher switcher{catalog, windows, clock};
    std::mutex frontMutex;
    X11FrontmostApplication accessibilityFront;
    AtspiAccessibility ax{[] { return true; }, [this] { return frontPid(); }};
    X11MouseSynthesizer mouse;
    AXControl accessibility{{ax, clock, windows, catalog, mouse,
                             [](Clock::Duration d) { QThread::msleep(static_cast<unsigned long>(d.count())); },
                             qint32(QCoreApplication::applicationPid())}};
    SyntheticKeyLedger ledger{clock};
    X11KeySynthesizer keys{ledger};
    X11FrontmostApplication front;
    PresentControl present{{clock, windows, front, catalog, keys, switcher, [] { return true; },
                            [this] { return accessibility.checkClearable(); },
                            [this](QStringList path) { return accessibility.menuClick(std::nullopt, path); },
                            qint32(QCoreApplication::applicationPid())}};
    FakeWindowCapture capture;
    QNetworkAccessManager network;
    // Here only to complete the set that is attached: no test in this suite calls a vision tool,
    // so an empty model and a fake capture are enough.
    ScreenVision vision{{windows, catalog, capture, network, clock,
                         ScreenVision::Access{[] { return ModelCatalog::Resolved{}; }, [] { return false; },
                                              []() -> QCoro::Task<QString> { co_return QString(); }},
                         [this](QPointF point) { return accessibility.clickAt(point); },
                         qint32(QCoreApplication::applicationPid())}};
    X11Clipboard clipboard{QClipboard::Clipboard};
    X11Clipboard primary{QClipboard::Selection};
    FcitxIbusInputMethod inputMethod{clock};
    X11KeyHandlingProbe keysHandled{inputMethod, clock};
    PasteInjector injector{clipboard, primary, keys, keysHandled, front, clock};
    TextInputTools textInput{[this](const QString &text) -> QCoro::Task<void> {
                                 co_await injector.awaitSave();
                                 co_await injector.paste(text);
                             },
                             keys, registry, clock,
                             []() -> QCoro::Task<TextInputTools::ClearCheck> {
                                 co_return TextInputTools::ClearCheck{true, QStringLiteral("AXTextField")};
                             }};
    ScriptRunner scripts{clock};
    LinuxDesktopServices desktop;
};

TEST_F(VoiceToolsX11Test, SwitchesTilesTypesPressesAndCloses)
{
    ChildProcess one, two;
    ASSERT_NO_FATAL_FAILURE(startFixture(one, QStringLiteral("quillon-voice-one"), QStringLiteral("Voice One"),
                                         {QStringLiteral("--close-on-ctrl-w")}));
    // The second window starts last and is in front, so switching to the first one is a real
    // change.
    ASSERT_NO_FATAL_FAILURE(startFixture(two, QStringLiteral("quillon-voice-two"), QStringLiteral("Voice Two")));

    const ToolResult switched = byName(QStringLiteral("switch_app"), {{"app", "Voice One"}});
    EXPECT_TRUE(switched.ok) << switched.output.toStdString();
    // The tools that follow act on the window in front, so nothing may be sent before the first
    // window is there.
    ASSERT_TRUE(pumpUntil([&] { return windows.frontmostPid() == one.pid(); }, 20000)) << describe();

    EXPECT_EQ(byName(QStringLiteral("window_manage"), {{"action", "left_half"}}),
              (ToolResult{true, QStringLiteral("窗口已left_half")}));
    const std::optional<XID> window = x11test::clientWindowOf(testX, one.pid());
    ASSERT_TRUE(window);
    const QRect screen = windows.screens().value(0);
    // Panels can take space away, so the expected half is taken from the work area, limited to the
    // first screen. Without a work area the whole screen counts.
    const QRect area = windows.workArea().value_or(screen).intersected(screen);
    // Compares the frame with its decoration and not the client area. A work area of 1280 by 800
    // at the origin gives a frame 640 wide and 800 high; an odd width is rounded down.
    EXPECT_TRUE(pumpUntil([&] {
        return windows.frameGeometry(*window) == QRect(area.x(), area.y(), area.width() / 2, area.height());
    })) << "frame stayed at "
        << windows.frameGeometry(*window).value_or(QRect()).width();

    EXPECT_EQ(byName(QStringLiteral("type_text"), {{"text", "语音 voice"}}).output,
              QStringLiteral("已输入 8 个字符 (经剪贴板粘贴)"));
    EXPECT_TRUE(one.waitExactLine(fixtureTextLine(QStringLiteral("语音 voice"))));

    // "command" is sent as Control, so the window sees Ctrl+Shift+K.
    EXPECT_EQ(byName(QStringLiteral("hotkey"), {{"combo", "command+shift+k"}}),
              (ToolResult{true, QStringLiteral("已执行")}));
    EXPECT_TRUE(one.waitExactLine(QStringLiteral("shortcut Ctrl+Shift+K")));

    EXPECT_EQ(byName(QStringLiteral("close_window"), {}), (ToolResult{true, QStringLiteral("已执行")}));
    // The first fixture was started with the option to close on Ctrl+W, and its process ends with
    // its window.
    EXPECT_TRUE(pumpUntil([&] { return one.process().state() == QProcess::NotRunning; }, 20000))
        << "the window did not close";
    // Shows that closing reached only the window in front.
    EXPECT_EQ(two.process().state(), QProcess::Running);
}

TEST_F(VoiceToolsX11Test, OpensWebAddressesAndAsksForOtherSchemes)
{
    // An address without a scheme gets https. The answer keeps the readable path, while the
    // launcher receives it percent-encoded: each of the two characters is three bytes in UTF-8,
    // hence six escapes.
    EXPECT_EQ(byName(QStringLiteral("open_url"), {{"url", "example.com/路径?q=1"}}),
              (ToolResult{true, QStringLiteral("已打开 https://example.com/路径?q=1")}));
    // The launcher is a process of its own and writes its line after the tool has answered.
    ASSERT_TRUE(pumpUntil([&] { return opened().size() == 1; }, 20000));
    EXPECT_EQ(opened().first(), QStringLiteral("https://example.com/%E8%B7%AF%E5%BE%84?q=1"));

    // The scheme is recognised in capitals too and comes back in lower case, still without a
    // question to the user.
    EXPECT_EQ(byName(QStringLiteral("open_url"), {{"url", "HTTPS://example.com"}}),
              (ToolResult{true, QStringLiteral("已打开 https://example.com")}));
    ASSERT_TRUE(pumpUntil([&] { return opened().size() == 2; }, 20000));
    EXPECT_TRUE(alerts.alerts.isEmpty());

    // Another scheme is the user's to allow; refused, the launcher never runs.
    alerts.onShow = [this] {
        // Queued, so the answer arrives from the event loop after the alert's show call has
        // returned and not from inside it. Answer 1 is the refusal here.
        QMetaObject::invokeMethod(
            qApp, [this] { alerts.answer(1); }, Qt::QueuedConnection);
    };
    EXPECT_EQ(byName(QStringLiteral("open_url"), {{"url", "smb://host/share"}}),
              (ToolResult{false, QStringLiteral("已取消执行")}));
    ASSERT_EQ(alerts.alerts.size(), 1);
    EXPECT_EQ(alerts.alerts.first().title, QStringLiteral("打开非网页地址？"));
    // Nothing signals that a launcher did not run, so the test allows it some time to write a line
    // and then expects the count to be still 2.
    QThread::msleep(300);
    drainEvents();
    EXPECT_EQ(opened().size(), 2);
}

} // namespace
