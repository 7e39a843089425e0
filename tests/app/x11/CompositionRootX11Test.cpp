#include "app/QtInputMethodChoice.h"
#include "app/Quillon3App.h"

#include "agent/AgentTask.h"
#include "agent/AgentTaskManager.h"
#include "agent/tools/MacToolRegistry.h"
#include "browser/NativeHostInstaller.h"
#include "delivery/FocusContextSource.h"
#include "dictation/AppController.h"
#include "dictation/MainPage.h"
#include "llm/ModelCatalog.h"
#include "llm/ModelCatalogStore.h"
#include "platform/ScreenContext.h"
#include "platform/linux/X11Connection.h"
#include "stores/AgentEntry.h"
#include "stores/AgentHistoryRow.h"
#include "stores/AgentSessionLog.h"
#include "stores/CredentialStore.h"
#include "stores/DictionaryStore.h"
#include "stores/StoreIO.h"
#include "support/QueueFuture.h"
#include "support/Settings.h"
#include "ui/DesktopLook.h"
#include "ui/hud/OverlayScreenPicker.h"
#include "ui/main-window/MainWindow.h"
#include "ui/main-window/history/AgentHistoryDetailSheet.h"
#include "ui/main-window/home/HomePage.h"
#include "ui/settings/agent/AgentTabServices.h"

#include "../../agent_tools/ToolTestSupport.h"
#include "AgentLogLines.h"
#include "FakeAudioInput.h"
#include "FakeBrowserExtension.h"
#include "FakeChatServer.h"
#include "FakeLocalSocketPeers.h"
#include "FakeSecretStore.h"
#include "FakeSystemTrayHost.h"
#include "GtkCommandReader.h"
#include "TestUtil.h"
#include "X11TestDesktop.h"
#include "XSettingsManager.h"
#include "ui/WidgetTestKit.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDBusVariant>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <deque>

#include <unistd.h>

namespace {

using ToolResult = MacToolRegistry::ToolResult;

// A GTK 3 window of another process: a menu bar, a name field, a password field, a button and a check box. Its
// WM_CLASS comes from the arguments, so that one script stands for any application. Reports "ready <pid>",
// "text <base64>" when the name field changes, "clicked <n>" and "toggled on|off"; "focus field" puts text and the
// caret into the name field, "painted" answers "painted <width> <height>" once the window's next frame is on the X
// server, "move <x> <y>" moves the window, "below" keeps it below ordinary windows, and "where"
// answers "at <x> <y> <x> <y>": the screen points of the button's and the check box's centres.
const QByteArray kGtkTarget = QByteArray(kGtkCommandReader) + R"PY(
import base64, os, sys
from gi.repository import GLib
GLib.set_prgname(sys.argv[1])
import gi
gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gtk, Gdk
Gdk.set_program_class(sys.argv[2])

def report(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()

win = Gtk.Window(title=sys.argv[3])
win.set_default_size(520, 360)
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=4)
bar = Gtk.MenuBar()
file_item = Gtk.MenuItem(label="File")
file_menu = Gtk.Menu()
quit_item = Gtk.MenuItem(label="Quit")
quit_item.connect("activate", lambda *_: report("menu quit"))
file_menu.append(quit_item)
file_item.set_submenu(file_menu)
bar.append(file_item)
field = Gtk.Entry()
field.set_placeholder_text("Name field")
field.connect("changed", lambda e: report("text " + base64.b64encode(e.get_text().encode()).decode()))
password = Gtk.Entry()
password.set_visibility(False)
password.set_text("secret123")
clicks = [0]
def clicked(_):
    clicks[0] += 1
    report("clicked %d" % clicks[0])
button = Gtk.Button(label="Press")
button.connect("clicked", clicked)
check = Gtk.CheckButton(label="Remember")
check.connect("toggled", lambda c: report("toggled " + ("on" if c.get_active() else "off")))
for w in (bar, field, password, button, check):
    box.pack_start(w, False, False, 0)
win.add(box)
win.connect("destroy", Gtk.main_quit)
win.show_all()

handler = [0]
def handle(line):
    if line.strip() == "focus field":
        win.present()
        field.grab_focus()
        field.set_text("caret here")
        field.set_position(-1)
        report("focused")
    elif line.startswith("move "):
        x, y = line.split()[1:3]
        win.move(int(x), int(y))
    elif line.strip() == "painted":
        # Told once the next frame is painted and the X server has taken it in, with the size it was painted at.
        frames = win.get_frame_clock()
        def painted(_):
            frames.disconnect(handler[0])
            def tell():
                Gdk.Display.get_default().sync()
                a = win.get_allocation()
                report("painted %d %d" % (a.width, a.height))
                return False
            GLib.idle_add(tell)
        handler[0] = frames.connect("after-paint", painted)
        win.queue_draw()
    elif line.strip() == "below":
        win.set_keep_below(True)
    elif line.strip() == "where":
        _, ox, oy = win.get_window().get_origin()
        points = []
        for w in (button, check):
            a = w.get_allocation()
            points += [ox + a.x + a.width // 2, oy + a.y + a.height // 2]
        report("at %d %d %d %d" % tuple(points))

GLib.io_add_watch(sys.stdin, GLib.IO_IN, on_input)
report("ready %d" % os.getpid())
Gtk.main()
)PY";

const QString kTargetClass = QStringLiteral("QuillonGtkTarget");
const QString kVisionAnswer = QStringLiteral("窗口里有一个输入框和一个 Press 按钮");

QString base64(const QString &text)
{
    return QString::fromLatin1(text.toUtf8().toBase64());
}

QJsonObject toolCall(const QString &name, const QJsonObject &arguments)
{
    return {{"name", name}, {"args", QString::fromUtf8(QJsonDocument(arguments).toJson(QJsonDocument::Compact))}};
}

// The whole application as main builds it, on the test's X server with openbox and the accessibility bus switched
// on, its own keys for the models, the vision slot on a fake chat service, a fake keyring and microphone, and the
// browser socket's peer taken for the native-messaging host beside the application.
class CompositionRootX11Test : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(X11WindowManager::startShared()) << "openbox did not start";
        // Before the targets start: GTK reads the switch when it starts.
        QString error;
        const std::optional<bool> before = x11test::turnOnAccessibility(&error);
        ASSERT_TRUE(before) << error.toStdString();
        s_accessibilityBefore = *before;
    }
    static void TearDownTestSuite()
    {
        x11test::accessibilityStatus(s_accessibilityBefore);
        X11WindowManager::stopShared();
    }

    void SetUp() override
    {
        ASSERT_TRUE(scripts.isValid());
        configure();
        char host[PATH_MAX];
        ASSERT_TRUE(::realpath(QFile::encodeName(NativeHostInstaller::hostExecutableURL()).constData(), host))
            << "the native-messaging host is built beside the application";
        peers = std::make_unique<FakeLocalSocketPeers>(
            std::deque<std::optional<LocalSocketPeers::Credentials>>{LocalSocketPeers::Credentials{::geteuid(), 4242}},
            std::deque<std::optional<QString>>{QFile::decodeName(host)});
        startApp();
    }

    void startApp()
    {
        LaunchOptions options;
        options.loginItem = true; // with a tray, no window of ours opens over the targets
        app = std::make_unique<Quillon3App>(options,
                                            Quillon3App::Services{&microphone, &keyring, peers.get(), &trayHost});
        drainEvents();
    }

    // The key reference of the dictation slot's provider, whose key the user enters.
    static QString dictationKeyRef()
    {
        Settings settings(Settings::defaultFilePath());
        QTemporaryDir scratch;
        FakeSecretStore unused(false);
        SystemClock scratchClock;
        CredentialStore credentials(scratch.path(), settings, unused, scratchClock);
        const std::optional<ProviderModel> dictation =
            ModelCatalogStore(settings, credentials).assignment(ModelSlot::dictation);
        return dictation ? dictation->provider.keyRef : QString();
    }

    // The main window's home page once it is on screen and has laid out its sections.
    HomePage *shownHomePage()
    {
        app->showMainWindow();
        HomePage *home = nullptr;
        pumpUntil([&] {
            for (QWidget *widget : QApplication::topLevelWidgets())
                if (auto *window = qobject_cast<MainWindow *>(widget); window && window->isVisible())
                    home = window->findChild<HomePage *>();
            return home != nullptr && !home->visibleSectionNames().isEmpty();
        });
        return home;
    }

    void TearDown() override
    {
        app.reset();
        drainEvents();
    }

    // What the user would set in the settings window: own keys, the vision slot's provider on the fake service.
    void configure()
    {
        Settings settings(Settings::defaultFilePath());
        settings.setValue(ModelCatalog::kUseCustomKey, true);
        QTemporaryDir scratch;
        FakeSecretStore unused(false);
        SystemClock scratchClock;
        CredentialStore credentials(scratch.path(), settings, unused, scratchClock);
        ModelCatalogStore store(settings, credentials);
        // A service of one's own: a custom provider whose model sees images, chosen for the agent, whose model the
        // vision tools use on own keys.
        store.addCustomProvider(
            ProviderKind::openAICompatible, QStringLiteral("本地视觉"), chat.baseURL(),
            {CatalogModel::make(QStringLiteral("local-vl"), {ModelCapability::chat, ModelCapability::vision})});
        const ModelProvider provider = store.providers().last();
        store.setSlot(ModelSlot::agent, provider.id, provider.models.first().id);
        store.setSlot(ModelSlot::vision, provider.id, provider.models.first().id);
        store.save();
        keyring.put(provider.keyRef, QStringLiteral("sk-vision"));
        chat.defaultReply = FakeChatServer::assistant(kVisionAnswer);
    }

    // The GTK target under this WM_CLASS, in front.
    void startTarget(ChildProcess &child, const QString &instance, const QString &wmClass)
    {
        const QString script = scripts.filePath(QStringLiteral("gtk_target.py"));
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(kGtkTarget) > 0);
        file.close();
        child.start(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral("-u"), script, instance, wmClass, wmClass + QStringLiteral(" window")});
        ASSERT_TRUE(child.waitLine(QStringLiteral("ready "))) << "the GTK target did not start";
        ASSERT_TRUE(x11test::activateProcess(testX, child.pid())) << describe();
    }
    void focusField(ChildProcess &child)
    {
        child.send("focus field");
        ASSERT_TRUE(child.waitExactLine(QStringLiteral("focused")));
        ASSERT_TRUE(x11test::activateProcess(testX, child.pid())) << describe();
    }
    std::string describe() { return x11test::describeDesktop(testX, X11WindowManager::shared()); }

    static AgentToolContext approvingTask()
    {
        AgentToolContext ctx;
        ctx.taskID = QStringLiteral("root-test");
        ctx.requestApproval = [](QString, QString) -> QCoro::Task<bool> { co_return true; };
        return ctx;
    }
    // One call through the application's own tool table, as the agent makes it.
    ToolResult run(const QString &name, const QJsonObject &arguments)
    {
        for (const MacToolRegistry::Spec &spec : app->desktopTools().table())
            if (spec.name == name)
                return finish(spec.run(arguments, approvingTask()), 30000);
        ADD_FAILURE() << "no tool " << name.toStdString();
        return {};
    }
    // The snapshot once the accessibility registry lists the target's controls (it learns of a new application late).
    ToolResult snapshotWhenReady(const QJsonObject &arguments, const QString &control = QStringLiteral("Press"))
    {
        ToolResult r;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 15000) {
            r = run(QStringLiteral("ui_snapshot"), arguments);
            if (r.ok && r.output.contains(control))
                break;
            QThread::msleep(100);
        }
        return r;
    }

    // The focused field as the correction learning reads it just before a paste, asked until the registry shows
    // the field or the time is up.
    std::optional<FocusContext::EditTarget> editTargetOf(qint32 pid)
    {
        std::optional<FocusContext::EditTarget> target;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 5000) {
            target = finish(app->focusContext().captureEditTarget(), 5000);
            if (target && target->pid == pid)
                break;
            QThread::msleep(100);
        }
        return target;
    }

    // The call lines of a past run's sheet, as the history page opens it, for a log of a goal and these calls.
    QStringList sheetLines(const QString &goal, const QList<QJsonObject> &calls)
    {
        QTemporaryDir logs;
        const QString logPath = logs.filePath(QStringLiteral("9F1C2D3E.jsonl"));
        QFile log(logPath);
        EXPECT_TRUE(log.open(QIODevice::WriteOnly));
        log.write(agentLogLine(QStringLiteral("session"), {{"goal", goal}}, 0));
        for (qsizetype i = 0; i < calls.size(); ++i)
            log.write(agentLogLine(QStringLiteral("tool_call"), calls[i], i + 1));
        log.close();
        AgentHistoryRow row;
        row.id = QStringLiteral("9F1C2D3E");
        row.url = QUrl::fromLocalFile(logPath);
        row.goal = goal;
        row.date = QDateTime::currentDateTime();
        row.status = QStringLiteral("done");
        std::unique_ptr<AgentHistoryDetailSheet> sheet(app->makeAgentRunSheet(row, false, nullptr));
        QSignalSpy loaded(sheet.get(), &AgentHistoryDetailSheet::entriesLoaded);
        sheet->open();
        EXPECT_TRUE(pumpUntil([&] { return loaded.count() > 0; }));
        QStringList lines;
        for (const QLabel *label : sheet->findChildren<QLabel *>(QStringLiteral("quillon.agentDetail.entryText")))
            lines.append(label->text());
        return lines;
    }

    inline static bool s_accessibilityBefore = false;
    X11Connection testX;
    QTemporaryDir scripts;
    SystemClock clock;
    FakeChatServer chat{clock};
    FakeSecretStore keyring;
    FakeAudioInput microphone;
    // Xvfb has no tray: a host stands in, as the user's panel does at login.
    FakeSystemTrayHost trayHost{true};
    std::unique_ptr<FakeLocalSocketPeers> peers;
    std::unique_ptr<Quillon3App> app;
};

// The icon shows and the chords are grabbed before the rest of the application exists: a turn of the event loop inside
// the build would hand a click on the icon, a held chord or a tray's message to parts not built yet. Main turns the
// loop only between the application's steps; nothing the build calls may turn it (a QEventLoop, a dialog's exec, a
// processEvents): the main thread's event dispatcher says when it wakes or is about to wait.
TEST_F(CompositionRootX11Test, BuildingTheApplicationNeverTurnsTheEventLoop)
{
    app.reset();
    drainEvents();
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread());
    ASSERT_NE(dispatcher, nullptr);
    int turns = 0;
    const QMetaObject::Connection awake =
        QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, [&] { ++turns; });
    const QMetaObject::Connection blocking =
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [&] { ++turns; });
    LaunchOptions options;
    options.loginItem = true;
    app = std::make_unique<Quillon3App>(options, Quillon3App::Services{&microphone, &keyring, peers.get(), &trayHost});
    const int duringBuild = turns;
    // The watch itself sees a turn of the loop.
    drainEvents();
    const int afterBuild = turns - duringBuild;
    QObject::disconnect(awake);
    QObject::disconnect(blocking);
    EXPECT_EQ(duringBuild, 0) << "the build turned the event loop";
    EXPECT_GT(afterBuild, 0) << "the dispatcher's signals were not seen";
}

TEST_F(CompositionRootX11Test, DesktopToolsFindAndDriveTheWindowsOfOtherProcesses)
{
    ChildProcess target;
    ASSERT_NO_FATAL_FAILURE(startTarget(target, QStringLiteral("quillon-gtk-target"), kTargetClass));

    // The front application, then the same by its name.
    const ToolResult front = snapshotWhenReady({});
    ASSERT_TRUE(front.ok && front.output.contains(QStringLiteral("Press"))) << front.output.toStdString();
    const ToolResult named = snapshotWhenReady({{"app", kTargetClass}});
    ASSERT_TRUE(named.ok) << named.output.toStdString();
    const QString field = refOf(named.output, QStringLiteral("Name field"));
    const QString button = refOf(named.output, QStringLiteral("Press"));
    const QString secret = refOf(named.output, QStringLiteral("SecureTextField"));
    ASSERT_FALSE(field.isEmpty() || button.isEmpty() || secret.isEmpty()) << named.output.toStdString();

    const ToolResult typed =
        run(QStringLiteral("ui_action"), {{"ref", field}, {"action", "set_value"}, {"value", "你好 root"}});
    EXPECT_TRUE(typed.ok) << typed.output.toStdString();
    EXPECT_TRUE(target.waitExactLine(QStringLiteral("text ") + base64(QStringLiteral("你好 root"))));
    const ToolResult clicked = run(QStringLiteral("ui_action"), {{"ref", button}, {"action", "click"}});
    EXPECT_TRUE(clicked.ok) << clicked.output.toStdString();
    EXPECT_TRUE(target.waitExactLine(QStringLiteral("clicked 1")));

    // The agent's session log hides what went into a password field: the application knows the field is one.
    // The run's sheet reads the call in words: nothing of what went into the password field shows.
    const QStringList lines = sheetLines(
        QStringLiteral("登录"),
        {toolCall(QStringLiteral("ui_action"), {{"ref", secret}, {"action", "set_value"}, {"value", "hunter22"}})});
    EXPECT_EQ(lines, QStringList{QStringLiteral("操作当前页面")});
    EXPECT_FALSE(lines.join(QLatin1Char(' ')).contains(QStringLiteral("hunter22")));

    // A Qt application's menu bar, in front.
    ChildProcess qtTarget;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    qtTarget.process().setProcessEnvironment(env);
    qtTarget.start(testHelperPath("ax_qt_controls"), {});
    ASSERT_TRUE(qtTarget.waitLine(QStringLiteral("ready ")));
    ASSERT_TRUE(x11test::activateProcess(testX, qtTarget.pid())) << describe();
    const ToolResult qtSnapshot = snapshotWhenReady({}, QStringLiteral("Increment"));
    ASSERT_TRUE(qtSnapshot.ok) << qtSnapshot.output.toStdString();
    const ToolResult menu = run(QStringLiteral("menu_click"), {{"path", QJsonArray{"file", "Quit..."}}});
    EXPECT_EQ(menu.output, QStringLiteral("已点击菜单: file → Quit..."));
    EXPECT_TRUE(qtTarget.waitExactLine(QStringLiteral("menu quit")));

    // Another application in front: switching and the window tools find the target by its name.
    ChildProcess terminal;
    terminal.start(QStringLiteral("xterm"), {QStringLiteral("-T"), QStringLiteral("Quillon xterm")});
    ASSERT_TRUE(terminal.process().waitForStarted(5000));
    ASSERT_TRUE(x11test::activateProcess(testX, terminal.pid())) << describe();
    const ToolResult switched = run(QStringLiteral("switch_app"), {{"app", kTargetClass}});
    EXPECT_TRUE(switched.ok) << switched.output.toStdString();
    EXPECT_TRUE(pumpUntil([&] {
        const auto window = x11test::clientWindowOf(testX, target.pid());
        return window && x11test::hasFocus(testX, *window);
    })) << describe();
    const ToolResult backToTerminal = run(QStringLiteral("switch_app"), {{"app", QStringLiteral("XTerm")}});
    EXPECT_TRUE(backToTerminal.ok) << backToTerminal.output.toStdString();

    const std::optional<XID> window = x11test::clientWindowOf(testX, target.pid());
    ASSERT_TRUE(window) << describe();
    const std::optional<QRect> before = x11test::viewableGeometry(testX, *window);
    ASSERT_TRUE(before) << describe();
    const ToolResult half = run(QStringLiteral("window_manage"), {{"app", kTargetClass}, {"action", "left_half"}});
    EXPECT_EQ(half.output, QStringLiteral("窗口已left_half"));
    EXPECT_TRUE(half.ok);

    // Mapped is not yet painted: without a compositor an unpainted window reads back black. The look comes once the
    // target has drawn itself at the size it was given.
    EXPECT_TRUE(pumpUntil(
        [&] {
            const std::optional<QRect> now = x11test::viewableGeometry(testX, *window);
            if (!now || now->size() == before->size())
                return false;
            target.send("painted");
            return target.waitLine(QStringLiteral("painted "), 15000) ==
                   QStringLiteral("%1 %2").arg(now->width()).arg(now->height());
        },
        30000))
        << describe();
    const ToolResult looked =
        run(QStringLiteral("screen_look"), {{"app", kTargetClass}, {"question", "窗口里有什么?"}});
    EXPECT_EQ(looked.output, kVisionAnswer);
    EXPECT_TRUE(looked.ok);
    EXPECT_EQ(chat.requests().size(), 1) << "the picture went to the vision model of the settings";
}

// The user opened Quillon's window earlier and the application the agent works in later, over it: a click goes by the
// window on top at the point, never by what lies underneath, and never lands on a window of ours.
TEST_F(CompositionRootX11Test, CoordinateClicksGoByTheWindowOnTopAtThePoint)
{
    // A user past the first-run guide: no sheet comes to the front of the window once it is on screen.
    app->settings().setValue(QStringLiteral("onboarding.shown"), true);
    app->showMainWindow();
    QWidget *ours = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (qobject_cast<MainWindow *>(widget) && widget->windowHandle() && widget->windowHandle()->isExposed())
                ours = widget;
        return ours != nullptr;
    })) << "the main window did not open";

    ChildProcess target;
    ASSERT_NO_FATAL_FAILURE(startTarget(target, QStringLiteral("quillon-gtk-target"), kTargetClass));
    const QRect area = ours->frameGeometry();
    target.send(QStringLiteral("move %1 %2").arg(area.x() + 120).arg(area.y() + 120).toUtf8());
    // The screen points of the target's button and check box, once both lie over our window.
    QList<QPoint> points;
    const bool over = pumpUntil(
        [&] {
            target.send("where");
            const std::optional<QString> at = target.waitLine(QStringLiteral("at "));
            const QStringList n = at.value_or(QString()).split(u' ', Qt::SkipEmptyParts);
            if (n.size() != 4)
                return false;
            points = {QPoint(n[0].toInt(), n[1].toInt()), QPoint(n[2].toInt(), n[3].toInt())};
            return area.contains(points[0]) && area.contains(points[1]);
        },
        15000);
    ASSERT_TRUE(over) << "the target's controls do not lie over the main window "
                      << (points.isEmpty() ? QString()
                                           : QStringLiteral("(%1,%2 and %3,%4 in %5,%6 %7×%8) ")
                                                 .arg(points[0].x())
                                                 .arg(points[0].y())
                                                 .arg(points[1].x())
                                                 .arg(points[1].y())
                                                 .arg(area.x())
                                                 .arg(area.y())
                                                 .arg(area.width())
                                                 .arg(area.height()))
                             .toStdString()
                      << describe();
    ASSERT_TRUE(x11test::activateProcess(testX, target.pid())) << describe();

    const ToolResult snapshot = snapshotWhenReady({{"app", kTargetClass}}, QStringLiteral("Remember"));
    const QString button = refOf(snapshot.output, QStringLiteral("Press"));
    const QString check = refOf(snapshot.output, QStringLiteral("Remember"));
    ASSERT_FALSE(button.isEmpty() || check.isEmpty()) << snapshot.output.toStdString();
    const struct {
        QString ref;
        const char *action;
        QString effect;
    } controls[] = {{button, "click", QStringLiteral("clicked 1")}, {check, "toggle", QStringLiteral("toggled on")}};

    // The target in front of our window: the click reaches its controls ("xy": by the pointer, not by accessibility).
    for (const auto &c : controls) {
        const ToolResult r = run(QStringLiteral("ui_action"), {{"ref", c.ref}, {"action", c.action}, {"value", "xy"}});
        EXPECT_EQ(r.output, QString(QStringLiteral("已通过坐标点击 ") + c.ref)) << c.action;
        EXPECT_TRUE(r.ok) << c.action;
        EXPECT_TRUE(target.waitExactLine(c.effect)) << c.action;
    }

    // Our window over the target's controls while the target stays the active window: refused, as the target's
    // activation before the click cannot lift it above a window it is kept below.
    target.send("below");
    ASSERT_TRUE(pumpUntil([&] {
        const auto window = x11test::clientWindowOf(testX, target.pid());
        const auto states = window ? testX.property(*window, "_NET_WM_STATE", "ATOM") : std::nullopt;
        if (!states || states->format != 32)
            return false;
        const auto *atoms = reinterpret_cast<const unsigned long *>(states->data.constData());
        return std::find(atoms, atoms + states->items, testX.atom("_NET_WM_STATE_BELOW")) != atoms + states->items;
    })) << describe();
    for (const auto &c : controls) {
        const ToolResult r = run(QStringLiteral("ui_action"), {{"ref", c.ref}, {"action", c.action}, {"value", "xy"}});
        EXPECT_EQ(r.output, QStringLiteral("点击失败: 目标位置是 Quillon 自己的窗口")) << c.action;
        EXPECT_FALSE(r.ok) << c.action;
    }
}

// GTK 3 lists a button's and a check box's action in the user's language ("Click" in English, "点击" in Chinese): the
// agent's press still presses them through the accessibility bus, so that it reaches them under another window, where
// a click by the pointer would land on that window.
TEST_F(CompositionRootX11Test, TheAgentPressesGtkButtonsAndCheckBoxesThroughTheBus)
{
    for (const char *language : {"en", "zh_CN"}) {
        SCOPED_TRACE(language);
        ChildProcess target;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LANGUAGE"), QString::fromLatin1(language));
        target.process().setProcessEnvironment(env);
        ASSERT_NO_FATAL_FAILURE(startTarget(target, QStringLiteral("quillon-gtk-target"), kTargetClass));
        const ToolResult snapshot = snapshotWhenReady({{"app", kTargetClass}}, QStringLiteral("Remember"));
        const QString button = refOf(snapshot.output, QStringLiteral("Press"));
        const QString check = refOf(snapshot.output, QStringLiteral("Remember"));
        ASSERT_FALSE(button.isEmpty() || check.isEmpty()) << snapshot.output.toStdString();
        // Under an xterm that covers the target: only a press through the bus reaches the controls.
        ChildProcess cover;
        cover.start(QStringLiteral("xterm"), {QStringLiteral("-geometry"), QStringLiteral("200x80+0+0")});
        ASSERT_TRUE(cover.process().waitForStarted(5000));
        ASSERT_TRUE(x11test::activateProcess(testX, cover.pid())) << describe();

        const ToolResult clicked = run(QStringLiteral("ui_action"), {{"ref", button}, {"action", "click"}});
        EXPECT_TRUE(clicked.ok && clicked.output.startsWith(QStringLiteral("已点击 ") + button))
            << clicked.output.toStdString();
        EXPECT_TRUE(target.waitExactLine(QStringLiteral("clicked 1")));
        const ToolResult toggled = run(QStringLiteral("ui_action"), {{"ref", check}, {"action", "toggle"}});
        EXPECT_EQ(toggled.output, QString(QStringLiteral("已点击 ") + check));
        EXPECT_TRUE(target.waitExactLine(QStringLiteral("toggled on")));
    }
}

// The agent types a password into another application's password field: the session log file on disk holds its
// length, never the password, in the call and in what the call answered.
TEST_F(CompositionRootX11Test, APasswordTheAgentTypesNeverReachesItsSessionLogFile)
{
    ChildProcess target;
    ASSERT_NO_FATAL_FAILURE(startTarget(target, QStringLiteral("quillon-gtk-target"), kTargetClass));
    const ToolResult named = snapshotWhenReady({{"app", kTargetClass}});
    ASSERT_TRUE(named.ok) << named.output.toStdString();
    const QString secret = refOf(named.output, QStringLiteral("SecureTextField"));
    ASSERT_FALSE(secret.isEmpty()) << named.output.toStdString();

    app->settings().setValue(QStringLiteral("agent.enabled"), true);
    app->settings().setValue(QStringLiteral("agent.allowComputerUse"), true);
    const auto call = [](const QString &id, const QString &name, const QJsonObject &arguments) {
        const QJsonObject function{{"name", name}, {"arguments", QString::fromUtf8(QJsonDocument(arguments).toJson())}};
        return QJsonObject{{"id", id}, {"type", "function"}, {"function", function}};
    };
    const auto reply = [&](const QJsonObject &toolCall) {
        chat.script(
            FakeChatServer::completion({{"role", "assistant"}, {"content", ""}, {"tool_calls", QJsonArray{toolCall}}}));
    };
    reply(call("c1", "ui_action", {{"ref", secret}, {"action", "set_value"}, {"value", "hunter22"}}));
    reply(call("c2", "finish", {{"summary", "已填好"}}));
    AgentTask *task = app->agentTasks().start(QStringLiteral("登录"), std::nullopt);
    ASSERT_TRUE(task);
    ASSERT_TRUE(pumpUntil([&] { return !task->status().isRunning(); }, 30000));

    const QString logPath =
        AgentSessionLog::sessionsDirectory(appSupportDirectory()) + u'/' + task->id() + QStringLiteral(".jsonl");
    // The log is appended on the store queue: wait for the run's last line.
    QByteArray log;
    EXPECT_TRUE(pumpUntil([&] {
        log = readFileBytes(logPath);
        return log.contains(R"("type":"status")");
    })) << log.toStdString();
    EXPECT_TRUE(log.contains(R"("type":"tool_call")")) << log.toStdString();
    EXPECT_TRUE(log.contains("<redacted 8 chars>")) << log.toStdString();
    EXPECT_FALSE(log.contains("hunter22")) << log.toStdString();
}

TEST_F(CompositionRootX11Test, AFieldOfAnExcludedApplicationIsNeverWatchedForCorrections)
{
    ChildProcess keepass;
    ASSERT_NO_FATAL_FAILURE(startTarget(keepass, QStringLiteral("keepassxc"), QStringLiteral("KeePassXC")));
    ASSERT_NO_FATAL_FAILURE(focusField(keepass));
    // Read as long as another application's field is read before it is given up: nothing to watch after a paste,
    // so no correction there becomes a dictionary term.
    EXPECT_EQ(editTargetOf(keepass.pid()), std::nullopt);

    // The same window under another name is watched: the read itself works.
    ChildProcess editor;
    ASSERT_NO_FATAL_FAILURE(startTarget(editor, QStringLiteral("quillon-gtk-target"), kTargetClass));
    ASSERT_NO_FATAL_FAILURE(focusField(editor));
    const std::optional<FocusContext::EditTarget> watched = editTargetOf(editor.pid());
    ASSERT_TRUE(watched);
    EXPECT_EQ(watched->pid, editor.pid());
    EXPECT_TRUE(app->dictionary().entries().isEmpty());
}

// The overlays' caret read through the composed application's own screen context: the front application's caret,
// read on a worker as the overlays read it, lies in that application's window. (One screen here: the overlays
// themselves read it only where there are screens to choose between.)
TEST_F(CompositionRootX11Test, TheFrontApplicationsCaretIsReadInItsWindow)
{
    ChildProcess target;
    ASSERT_NO_FATAL_FAILURE(startTarget(target, QStringLiteral("quillon-gtk-target"), kTargetClass));
    ASSERT_NO_FATAL_FAILURE(focusField(target));
    ScreenContext &screens = app->screenContext();
    ASSERT_EQ(screens.frontmostPid(), qint32(target.pid()));
    AccessibilityBackend *accessibility = screens.accessibility();
    ASSERT_TRUE(accessibility);
    std::optional<QRectF> caret;
    EXPECT_TRUE(pumpUntil(
        [&] {
            std::function<std::optional<QRectF>()> read = [accessibility] { return focusedCaretRect(*accessibility); };
            QFuture<std::optional<QRectF>> reading = runOnThreadPool(std::move(read));
            reading.waitForFinished();
            caret = reading.result();
            return caret.has_value();
        },
        10000))
        << "no caret read";
    const QList<QRectF> frames = screens.windowFrames(qint32(target.pid()));
    ASSERT_FALSE(frames.isEmpty());
    EXPECT_TRUE(frames.first().contains(caret->center()))
        << "caret at " << caret->x() << "," << caret->y() << " outside the window at " << frames.first().x() << ","
        << frames.first().y();
}

// The agent clicks what the vision model located: the click lands on the other application's control.
TEST_F(CompositionRootX11Test, AVisionClickReachesTheControlTheModelLocated)
{
    ChildProcess target;
    ASSERT_NO_FATAL_FAILURE(startTarget(target, QStringLiteral("quillon-gtk-target"), kTargetClass));
    QPoint button;
    std::optional<QRect> client;
    ASSERT_TRUE(pumpUntil([&] {
        target.send("where");
        const QStringList n =
            target.waitLine(QStringLiteral("at ")).value_or(QString()).split(u' ', Qt::SkipEmptyParts);
        const std::optional<XID> window = x11test::clientWindowOf(testX, target.pid());
        client = window ? x11test::viewableGeometry(testX, *window) : std::nullopt;
        if (n.size() != 4 || !client)
            return false;
        button = QPoint(n[0].toInt(), n[1].toInt());
        return client->contains(button);
    })) << describe();
    // The picture is the window at its own size: the model answers the button's centre in its pixels.
    const QPoint inPicture = button - client->topLeft();
    chat.defaultReply =
        FakeChatServer::assistant(QStringLiteral("{\"x\": %1, \"y\": %2}").arg(inPicture.x()).arg(inPicture.y()));

    const ToolResult clicked = run(QStringLiteral("screen_click"), {{"app", kTargetClass}, {"target", "Press 按钮"}});
    EXPECT_TRUE(clicked.ok) << clicked.output.toStdString();
    EXPECT_TRUE(target.waitExactLine(QStringLiteral("clicked 1"))) << clicked.output.toStdString();
    EXPECT_EQ(chat.requests().size(), 1);
}

// The home page asks for an API key only while the dictation service of one's own has none.
TEST_F(CompositionRootX11Test, TheHomePageAsksForAKeyOnlyWhileDictationLacksOne)
{
    HomePage *home = shownHomePage();
    ASSERT_NE(home, nullptr) << "the home page did not open";
    EXPECT_TRUE(home->visibleSectionNames().contains(QStringLiteral("apiKeyBanner")))
        << home->visibleSectionNames().join(u',').toStdString();

    app.reset();
    drainEvents();
    const QString keyRef = dictationKeyRef();
    ASSERT_FALSE(keyRef.isEmpty()) << "the dictation slot has a provider";
    keyring.put(keyRef, QStringLiteral("sk-dictation"));
    startApp();
    home = shownHomePage();
    ASSERT_NE(home, nullptr) << "the home page did not open";
    EXPECT_FALSE(home->visibleSectionNames().contains(QStringLiteral("apiKeyBanner")))
        << home->visibleSectionNames().join(u',').toStdString();
}

// A run that ibus did not answer at its start goes without Qt's ibus context: the first letter the user types into one
// of Quillon's own fields (the dictionary's) brings the word of it on the HUD, and a run where ibus answered says
// nothing.
TEST_F(CompositionRootX11Test, TypingIntoAFieldOfOursSaysWhenIbusWasLeftOut)
{
    for (const bool leftOut : {false, true}) {
        SCOPED_TRACE(leftOut ? "ibus left out" : "ibus answered");
        app.reset();
        drainEvents();
        LaunchOptions options;
        options.loginItem = true;
        options.ibusLeftOut = leftOut;
        app = std::make_unique<Quillon3App>(options,
                                            Quillon3App::Services{&microphone, &keyring, peers.get(), &trayHost});
        drainEvents();
        app->showMainWindow();
        app->controller().setMainPage(MainPage::dictionary);
        QLineEdit *field = nullptr;
        ASSERT_TRUE(pumpUntil([&] {
            for (QWidget *widget : QApplication::topLevelWidgets())
                if (auto *window = qobject_cast<MainWindow *>(widget); window && window->isVisible())
                    field = window->findChild<QLineEdit *>(QStringLiteral("quillon.dictionary.newText"));
            return field && field->isVisible();
        })) << "the dictionary's field did not show";
        ASSERT_EQ(app->controller().hud(), AppController::HUDPhase::hidden());
        QTest::keyClick(field, Qt::Key_N);
        EXPECT_EQ(field->text(), QStringLiteral("n")) << "the letter reached the field";
        EXPECT_EQ(app->controller().hud(), leftOut
                                               ? AppController::HUDPhase::error(QtInputMethodChoice::kLeftOutMessage)
                                               : AppController::HUDPhase::hidden());
    }
}

// The desktop turns dark while Quillon runs (KDE's colour scheme, a GTK theme through XSETTINGS: both reach Qt as a new
// application palette) and light again, with each page of the main window and the first-run guide on it built before
// the switch: in the dark every text and symbol keeps 3:1 against its ground, and back in the light each page looks as
// it did before the switch.
TEST_F(CompositionRootX11Test, EveryPageAndTheGuideFollowASwitchToDarkAndBack)
{
    app->showMainWindow();
    MainWindow *window = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *main = qobject_cast<MainWindow *>(widget); main && main->isVisible() && main->onboardingSheet())
                window = main;
        return window != nullptr;
    })) << "the main window and its guide did not open";
    const QPalette light = QApplication::palette();
    const struct {
        const char *name;
        QPalette palette;
        bool dark;
    } looks[] = {{"breeze-dark", WidgetTestKit::breezeDarkPalette(), true},
                 {"light", light, false},
                 {"adwaita-dark", WidgetTestKit::adwaitaDarkPalette(), true},
                 {"light-again", light, false}};
    for (MainPage page :
         {MainPage::home, MainPage::history, MainPage::speaker, MainPage::dictionary, MainPage::settings}) {
        SCOPED_TRACE(toString(page).toStdString());
        app->controller().setMainPage(page);
        drainEvents();
        QList<QWidget *> roots{window};
        if (page == MainPage::home && window->onboardingSheet())
            roots.append(window->onboardingSheet());
        const auto lowOnes = [](QWidget *root) {
            return WidgetTestKit::lowContrastTexts(root, 3.0) + WidgetTestKit::lowContrastSymbols(root, 3.0);
        };
        QList<QStringList> before;
        for (QWidget *root : roots)
            before.append(lowOnes(root));
        for (const auto &look : looks) {
            SCOPED_TRACE(look.name);
            QApplication::setPalette(look.palette);
            drainEvents();
            for (qsizetype i = 0; i < roots.size(); ++i) {
                const QStringList low = lowOnes(roots[i]);
                EXPECT_EQ(low, look.dark ? QStringList() : before[i]) << low.join(u'\n').toStdString();
                WidgetTestKit::saveArtifact(roots[i]->grab().toImage(), QStringLiteral("palette-switch-%1-%2-%3")
                                                                            .arg(roots[i]->objectName(), toString(page),
                                                                                 QString::fromLatin1(look.name)));
            }
        }
        // Past the guide: the pages after the first are seen without it.
        if (QDialog *guide = window->onboardingSheet())
            guide->reject();
    }
    QApplication::setPalette(light);
}

// Xfce's settings (and the settings daemons of Cinnamon and MATE) name the GTK theme in XSETTINGS, which Qt reads only
// at its start: switched to Adwaita-dark while Quillon ran, its windows stayed light. The composed application turns
// its open window dark with the switch, and light again with the switch back.
TEST_F(CompositionRootX11Test, ALiveSwitchOfTheDesktopsThemeTurnsTheWindowDarkAndBack)
{
    const QByteArray desktopBefore = qgetenv("XDG_CURRENT_DESKTOP");
    const QPalette light = QApplication::palette();
    const auto restore = qScopeGuard([&] {
        app.reset();
        drainEvents();
        qputenv("XDG_CURRENT_DESKTOP", desktopBefore);
        QApplication::setPalette(light);
    });
    ASSERT_FALSE(DesktopLook::isDark(light));
    app.reset();
    drainEvents();
    qputenv("XDG_CURRENT_DESKTOP", "XFCE");
    startApp();
    app->showMainWindow();
    MainWindow *window = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *main = qobject_cast<MainWindow *>(widget); main && main->isVisible())
                window = main;
        return window != nullptr;
    })) << "the main window did not open";
    // How dark the window looks: the colour most of it is drawn in.
    const auto ground = [&] {
        const QImage drawn = window->grab().toImage();
        QHash<QRgb, int> counts;
        for (int y = 0; y < drawn.height(); y += 4)
            for (int x = 0; x < drawn.width(); x += 4)
                ++counts[drawn.pixel(x, y)];
        return QColor::fromRgb(std::max_element(counts.cbegin(), counts.cend()).key());
    };
    const std::unique_ptr<XSettingsManager> daemon = XSettingsManager::take(96);
    ASSERT_TRUE(daemon) << "the test owns the screen's XSETTINGS selection";
    const struct {
        const char *theme;
        bool dark;
    } switches[] = {{"Adwaita", false}, {"Adwaita-dark", true}, {"Adwaita", false}, {"Adwaita-dark", true}};
    for (const auto &s : switches) {
        SCOPED_TRACE(s.theme);
        daemon->setThemeName(s.theme);
        EXPECT_TRUE(pumpUntil([&] { return DesktopLook::isDark(QApplication::palette()) == s.dark; }))
            << "the application's window colour is "
            << QApplication::palette().color(QPalette::Window).name().toStdString();
        EXPECT_TRUE(pumpUntil([&] { return (ground().lightnessF() < 0.5) == s.dark; }))
            << "the window is drawn in " << ground().name().toStdString();
    }
    daemon->setThemeName("Adwaita");
    EXPECT_TRUE(pumpUntil([&] {
        return QApplication::palette().color(QPalette::Window) == light.color(QPalette::Window);
    })) << "back in the light, the look Qt's theme gave at the start";
}

TEST_F(CompositionRootX11Test, TheAgentRunSheetDescribesEachCall)
{
    EXPECT_EQ(
        sheetLines(QStringLiteral("看看笔记"), {toolCall(QStringLiteral("bash"), {{"command", "ls -la ~/notes"}})}),
        QStringList{QStringLiteral("执行本机操作：ls -la ~/notes")});
}

TEST_F(CompositionRootX11Test, TheAgentTabFollowsTheExtensionComingAndGoing)
{
    BrowserExtensionStatus &status = app->extensionStatus();
    QSignalSpy changed(&status, &BrowserExtensionStatus::changed);
    status.start();
    FakeBrowserExtension extension(appSupportDirectory() + QStringLiteral("/browser/v1.sock"));
    ASSERT_TRUE(pumpUntil([&] { return extension.connectToServer(); }, 10000)) << "the browser socket is listening";

    changed.clear();
    ASSERT_TRUE(extension.greet(QStringLiteral("A0000000-0000-4000-8000-000000000001"), QStringLiteral("1.4.2")));
    ASSERT_TRUE(pumpUntil([&] { return status.connected(); }));
    EXPECT_GT(changed.count(), 0) << "the tab hears of the connection";
    EXPECT_EQ(status.clientCount(), 1);
    EXPECT_EQ(status.extensionVersion(), QStringLiteral("1.4.2"));

    changed.clear();
    extension.close();
    ASSERT_TRUE(pumpUntil([&] { return !status.connected(); }));
    EXPECT_GT(changed.count(), 0) << "the tab hears that the last extension left";
    EXPECT_EQ(status.clientCount(), 0);
}

} // namespace
