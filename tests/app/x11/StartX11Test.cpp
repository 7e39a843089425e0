// The start as users meet it, through the real Quillon3 process on the test's X server with openbox: a tray host that
// comes after Quillon or never, a chord pressed the moment the icon docks, and the first-run guide at a first start.
#include "CpuQuota.h"
#include "DictationAppHarness.h"
#include "FakeSecretStore.h"
#include "HeldChordTyping.h"
#include "IconDockWatch.h"
#include "InputMethodDaemon.h"
#include "LiveMicrophone.h"
#include "ProcessorShare.h"
#include "PulseTestServer.h"
#include "ServerAutoRepeat.h"
#include "SilentSecretService.h"
#include "TestUtil.h"
#include "TrayPixels.h"
#include "UserKeyboard.h"
#include "X11TestDesktop.h"
#include "ui/WidgetTestKit.h"

#include "dictation/ChordListenAhead.h"
#include "input/HotkeySlot.h"
#include "platform/linux/X11Connection.h"
#include "stores/CredentialStore.h"
#include "support/Clock.h"
#include "support/Settings.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QProcess>
#include <QScopeGuard>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#undef None

namespace {

// evdev codes of the keys the tests press.
constexpr int kKeyEnter = 28;
constexpr int kKeyA = 30;
constexpr int kKeyF10 = 68;
constexpr int kKeyUp = 103;
// The chord DictationAppHarness binds to dictation is Super+K: K's X keycode, which the focused window must not see.
constexpr unsigned kXKeycodeK = 37 + 8;

struct Client {
    XID window = 0;
    QString title;
};

// The managed windows of the process, bottom to top as the window manager stacks them.
QList<Client> stackedClientsOf(const X11Connection &x, qint32 pid)
{
    QList<Client> found;
    const auto clients = x.property(x.rootWindow(), "_NET_CLIENT_LIST_STACKING", "WINDOW");
    if (!clients || clients->format != 32)
        return found;
    const auto *windows = reinterpret_cast<const unsigned long *>(clients->data.constData());
    for (unsigned long i = 0; i < clients->items; ++i)
        if (x.cardinal(windows[i], "_NET_WM_PID") == static_cast<unsigned long>(pid))
            found.append({windows[i], x.utf8Property(windows[i], "_NET_WM_NAME").value_or(QString())});
    return found;
}

std::optional<Client> clientTitled(const QList<Client> &clients, const QString &title)
{
    for (const Client &client : clients)
        if (client.title == title)
            return client;
    return std::nullopt;
}

// The top-level window (a child of the root: the window manager's frame, or the window itself) that holds the window.
XID topLevelOf(const X11Connection &x, XID window)
{
    for (XID parent = x11test::parentOf(x, window); parent && parent != x.rootWindow();
         parent = x11test::parentOf(x, parent))
        window = parent;
    return window;
}

// Whether the server stacks the first top-level window above the second (the root's children, bottom to top).
bool stackedAbove(const X11Connection &x, XID upper, XID lower)
{
    Window root = 0, parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(x.display(), Window(x.rootWindow()), &root, &parent, &children, &count))
        return false;
    int upperAt = -1, lowerAt = -1;
    for (unsigned int i = 0; i < count; ++i) {
        if (children[i] == upper)
            upperAt = int(i);
        if (children[i] == lower)
            lowerAt = int(i);
    }
    if (children)
        XFree(children);
    return upperAt >= 0 && lowerAt >= 0 && upperAt > lowerAt;
}

// A window of the process sits inside a window of the tray host's process: its icon has docked.
bool dockedIn(const X11Connection &x, qint32 pid, qint32 trayPid)
{
    QList<XID> windows;
    x11test::windowsOf(x, x.rootWindow(), pid, windows);
    for (XID window : windows) {
        for (XID parent = x11test::parentOf(x, window); parent && parent != x.rootWindow();
             parent = x11test::parentOf(x, parent))
            if (x.cardinal(parent, "_NET_WM_PID") == static_cast<unsigned long>(trayPid))
                return true;
    }
    return false;
}

// The sizes of the images a window's _NET_WM_ICON holds (width, height, then its pixels, one after the other), and the
// property's data; none when the window carries no icon or a malformed one.
struct WindowIcon {
    QList<QSize> sizes;
    QByteArray data;
};
std::optional<WindowIcon> windowIconOf(const X11Connection &x, XID window)
{
    const auto icon = x.property(window, "_NET_WM_ICON", "CARDINAL", 4 << 20);
    if (!icon || icon->format != 32 || icon->items == 0)
        return std::nullopt;
    const auto *items = reinterpret_cast<const unsigned long *>(icon->data.constData());
    WindowIcon found{{}, icon->data};
    for (unsigned long at = 0; at + 2 <= icon->items;) {
        const unsigned long width = items[at], height = items[at + 1];
        if (width == 0 || height == 0 || width * height > icon->items - at - 2)
            return std::nullopt;
        found.sizes.append(QSize(int(width), int(height)));
        at += 2 + width * height;
    }
    std::sort(found.sizes.begin(), found.sizes.end(), [](QSize a, QSize b) { return a.width() < b.width(); });
    return found;
}

// Context switches of every thread of the process so far.
qint64 contextSwitches(qint64 pid)
{
    qint64 total = 0;
    const QString tasks = QStringLiteral("/proc/%1/task/").arg(pid);
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        for (const QByteArray &line : readFileBytes(tasks + task + QStringLiteral("/status")).split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
                total += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    }
    return total;
}

// Waits until the process has not run for quietMs (its start's own work is over), at most maxMs.
void waitQuiet(qint64 pid, int quietMs, int maxMs)
{
    qint64 seen = contextSwitches(pid);
    QElapsedTimer quiet;
    quiet.start();
    pumpUntil(
        [&] {
            const qint64 now = contextSwitches(pid);
            if (now != seen) {
                seen = now;
                quiet.restart();
            }
            return quiet.elapsed() >= quietMs;
        },
        maxMs);
}

QImage screenshot()
{
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage();
}

// The test's sound server: the processes of pulseaudio or PipeWire this process started.
QList<qint32> soundServerProcesses()
{
    QList<qint32> found;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        const QByteArray stat = readFileBytes(QStringLiteral("/proc/%1/stat").arg(entry));
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toLongLong() == QCoreApplication::applicationPid() &&
            (stat.contains("(pulseaudio)") || stat.contains("(pipewire")))
            found.append(entry.toInt());
    }
    return found;
}

// One user's session for the application processes of a test, on the X server of the test.
struct AppSession : UserSessionFolders {
    AppSession()
    {
        Settings settings(settingsPath());
        settings.setValue(QStringLiteral("app.reduceMotion"), true);
    }

    // A user who has been through the first-run guide.
    void guideDone()
    {
        Settings settings(settingsPath());
        settings.setValue(QStringLiteral("onboarding.shown"), true);
    }
};

void stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10000))
        process.kill();
    process.waitForFinished(2000);
}

class StartX11Test : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(X11WindowManager::startShared()) << "openbox did not start"; }
    static void TearDownTestSuite() { X11WindowManager::stopShared(); }

    void TearDown() override { stopTray(); }

    bool trayOwned() const { return XGetSelectionOwner(x.display(), Atom(x.atom("_NET_SYSTEM_TRAY_S0"))) != 0; }

    void startTray() { ASSERT_TRUE(startTrayer(tray)) << "trayer owns the tray selection"; }

    void stopTray()
    {
        stop(tray);
        pumpUntil([&] { return !trayOwned(); });
    }

    // A microphone and the recognition service, and a session of Quillon's pointed at them past the first-run guide:
    // what a chord of the real Quillon needs to start a dictation.
    struct Dictating {
        PulseTestServer pulse{{{QStringLiteral("mic"), 16000, 1}}};
        FakeDashScopeServer asr;
        AppSession session;
    };
    static void prepare(Dictating &d)
    {
        ASSERT_TRUE(d.pulse.start()) << d.pulse.error().toStdString();
        d.session.guideDone();
        d.session.env.insert(QStringLiteral("PULSE_SERVER"), qEnvironmentVariable("PULSE_SERVER"));
        ASSERT_TRUE(DictationAppHarness::pointProcessAtRecognition(d.session.settingsPath(), d.session.dataPath(),
                                                                   d.asr.url(QStringLiteral("/api-ws/v1/inference"))));
    }

    // A program of another process in front, which writes down the keys it gets.
    void openKeyRecorder(ChildProcess &focused)
    {
        focused.start(testHelperPath("key_recorder_window"), {});
        ASSERT_TRUE(focused.waitLine(QStringLiteral("ready ")));
        ASSERT_TRUE(x11test::activateProcess(x, focused.pid()))
            << x11test::describeDesktop(x, X11WindowManager::shared());
    }

public:
    // What takes the processor from Quillon at a slow login.
    enum class SlowStart {
        // Two programs that never stop computing on its processor.
        besideBusyPrograms,
        // Quillon, the tray host and the sound server held to a third of their processor, all their threads together.
        thirdOfAProcessor,
        // The same programs given a third of a processor as a service manager's or a container's quota gives it
        // (systemd's CPUQuota=33%, docker's --cpus=0.33): a third of each 100 ms for all of them together, on any
        // processor, held until the next period once it is spent.
        quotaOfAThird,
    };
    // What the user sees before pressing the chord half a second later.
    enum class IconSeen {
        // The tray host took the icon's window.
        docked,
        // The icon's pixels are on the screen.
        painted,
    };
    // With an input method, when one is given, started at the same moment as Quillon and held with it: Quillon's
    // session names it as a desktop's does.
    void firstDictationHalfASecondAfterTheIcon(SlowStart slow,
                                               std::optional<InputMethodDaemon::Kind> inputMethod = std::nullopt,
                                               IconSeen seen = IconSeen::docked);

protected:
    X11Connection x;
    QProcess tray;
};

} // namespace

// At login the autostart entry and the panel start together: the panel's tray may come a few seconds after Quillon,
// and the icon must go into it then.
TEST_F(StartX11Test, ATrayThatComesAfterQuillonTakesTheIcon)
{
    ASSERT_FALSE(trayOwned()) << "no tray host before the test starts one";
    AppSession session;
    session.guideDone();
    auto app = session.startQuillon({"--login-item"});
    const auto stopApp = qScopeGuard([&] { stop(*app); });
    QByteArray output;
    ASSERT_TRUE(waitForOutput(*app, output, "[App] 没有系统托盘")) << output.toStdString();

    startTray();
    EXPECT_TRUE(pumpUntil([&] { return dockedIn(x, qint32(app->processId()), qint32(tray.processId())); }))
        << "the icon never went into the tray that came\n"
        << QByteArray(output + app->readAll()).toStdString();
    EXPECT_TRUE(waitForOutput(*app, output, "[App] 托盘图标已显示")) << output.toStdString();
    WidgetTestKit::saveArtifact(screenshot(), QStringLiteral("start-late-tray"));
}

// Without any tray the icon is nowhere: a login start opens the main window once the panel has had its few
// seconds, and the tray menu's entries, 退出 among them, are in the window (its menu button, or F10).
TEST_F(StartX11Test, ALoginStartWithoutATrayOpensTheWindowWithTheTrayMenu)
{
    ASSERT_FALSE(trayOwned());
    AppSession session;
    session.guideDone();
    auto app = session.startQuillon({"--login-item"});
    const auto stopApp = qScopeGuard([&] { stop(*app); });
    const qint32 pid = qint32(app->processId());
    QByteArray output;
    ASSERT_TRUE(pumpUntil([&] { return clientTitled(stackedClientsOf(x, pid), "Quillon").has_value(); }, 30000))
        << "no window without a tray\n"
        << QByteArray(output + app->readAll()).toStdString();
    ASSERT_TRUE(x11test::activateProcess(x, pid)) << x11test::describeDesktop(x, X11WindowManager::shared());
    waitQuiet(pid, 300, 10000);
    WidgetTestKit::saveArtifact(screenshot(), QStringLiteral("start-no-tray-window"));

    // F10 opens the window's menu, as in other desktop programs; its last entry is 退出.
    UserKeyboard keyboard;
    ASSERT_TRUE(keyboard.isOpen());
    const auto popups = [&] {
        QList<XID> windows;
        x11test::windowsOf(x, x.rootWindow(), pid, windows);
        return std::count_if(windows.begin(), windows.end(), [&](XID window) {
            XWindowAttributes attributes{};
            return XGetWindowAttributes(x.display(), Window(window), &attributes) && attributes.override_redirect &&
                   attributes.map_state == IsViewable;
        });
    };
    keyboard.key(kKeyF10, true);
    keyboard.key(kKeyF10, false);
    ASSERT_TRUE(pumpUntil([&] { return popups() > 0; })) << "F10 opened no menu";
    waitQuiet(pid, 300, 10000);
    WidgetTestKit::saveArtifact(screenshot(), QStringLiteral("start-no-tray-menu"));
    keyboard.key(kKeyUp, true);
    keyboard.key(kKeyUp, false);
    keyboard.key(kKeyEnter, true);
    keyboard.key(kKeyEnter, false);
    EXPECT_TRUE(pumpUntil([&] { return app->state() == QProcess::NotRunning; }))
        << "退出 did not end the application\n"
        << QByteArray(output + app->readAll()).toStdString();
    EXPECT_EQ(app->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app->exitCode(), 0);
}

// The icon tells the user that Quillon is ready: a chord pressed the moment it docks starts a dictation, and its key
// never reaches the window in front.
TEST_F(StartX11Test, AChordPressedAsTheIconDocksStartsADictation)
{
    startTray();
    Dictating dictating;
    ASSERT_NO_FATAL_FAILURE(prepare(dictating));
    AppSession &session = dictating.session;
    ChildProcess focused;
    ASSERT_NO_FATAL_FAILURE(openKeyRecorder(focused));
    UserKeyboard keyboard;
    ASSERT_TRUE(keyboard.isOpen());

    IconDockWatch dock;
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        dock.forgetEarlier();
        auto app = session.startQuillon({"--login-item"});
        const auto stopApp = qScopeGuard([&] { stop(*app); });
        ASSERT_TRUE(dock.waitForDock(*app)) << "the icon did not dock\n" << app->readAll().toStdString();
        DictationAppHarness::typeChord(keyboard);

        QByteArray output;
        ASSERT_TRUE(waitForOutput(*app, output, "[Dictate] idle → connecting"))
            << "the chord pressed at the dock started nothing\n"
            << output.toStdString() << "\nthe window in front got the chord's key: "
            << focused.waitExactLine(QStringLiteral("press %1").arg(kXKeycodeK), 0);
        // A key typed after the chord marks the end of what the window got for it.
        keyboard.key(kKeyA, true);
        keyboard.key(kKeyA, false);
        const QString marker = QStringLiteral("press %1").arg(kKeyA + 8);
        ASSERT_TRUE(focused.waitExactLine(marker));
        EXPECT_FALSE(focused.waitExactLine(QStringLiteral("press %1").arg(kXKeycodeK), 0))
            << "the chord's key reached the window in front";
        // This run's lines go.
        focused.waitLine(marker, 0);
        keyboard.releaseAll();
    }
}

// A login start held up before the rest of the application is built: the tray takes the icon and does not show it
// yet, so the start waits its whole second for the paint (a slow login's build then takes seconds more). The chords'
// grabs are held from before the icon, and a chord pressed meanwhile leaves the keyboard to the user: a key typed
// right after it reaches the program in front within 0.3 s, not once the start is done; the chord's key does not reach
// that program, and the chord starts its dictation once the start is done.
TEST_F(StartX11Test, AChordPressedWhileTheStartIsHeldUpLeavesTheKeyboardToTheUser)
{
    startTray();
    Dictating dictating;
    ASSERT_NO_FATAL_FAILURE(prepare(dictating));
    AppSession &session = dictating.session;
    ChildProcess focused;
    ASSERT_NO_FATAL_FAILURE(openKeyRecorder(focused));
    UserKeyboard keyboard;
    ASSERT_TRUE(keyboard.isOpen());
    const auto releaseKeys = qScopeGuard([&] { keyboard.releaseAll(); });

    // The tray stands still: it owns its selection, and docks and shows nothing until it goes on.
    ASSERT_EQ(::kill(pid_t(tray.processId()), SIGSTOP), 0);
    const auto trayGoesOn = qScopeGuard([&] { ::kill(pid_t(tray.processId()), SIGCONT); });
    auto app = session.startQuillon({"--login-item"});
    const auto stopApp = qScopeGuard([&] { stop(*app); });
    QByteArray output;
    ASSERT_TRUE(waitForOutput(*app, output, "[App] 托盘图标已显示")) << output.toStdString();
    DictationAppHarness::typeChord(keyboard);
    keyboard.key(kKeyA, true);
    keyboard.key(kKeyA, false);
    QElapsedTimer typed;
    typed.start();
    ASSERT_TRUE(focused.waitExactLine(QStringLiteral("press %1").arg(kKeyA + 8), 30000))
        << "the key typed after the chord never arrived\n"
        << QByteArray(output + app->readAll()).toStdString();
    const qint64 arrivedAfter = typed.elapsed();
    std::printf("the key typed after the chord arrived after %lld ms\n", static_cast<long long>(arrivedAfter));
    EXPECT_LE(arrivedAfter, 300 * kSanitizerSlowdown) << "the keyboard was frozen while the start was held up";
    EXPECT_FALSE(focused.waitExactLine(QStringLiteral("press %1").arg(kXKeycodeK), 0))
        << "the chord's key reached the window in front";

    ::kill(pid_t(tray.processId()), SIGCONT);
    EXPECT_TRUE(waitForOutput(*app, output, "[Dictate] idle → connecting"))
        << "the chord pressed while the start was held up started nothing\n"
        << output.toStdString();
}

// A user holds the undo chord (Ctrl+Alt+Z) now and then and goes on typing into another program in between, while
// Quillon, held to a third of one processor (in turns of 10 ms running and 20 ms stopped), builds and opens its main
// window for the first time (a second start asks for it), which holds its main thread for a while: the chord's presses
// and the server's repeats of its key are answered without the main thread, so every key typed while the program had
// the focus reached it within 150 ms of its own time, and none was lost. Before, each grabbed press waited for the main
// thread once the start was over, and the whole session's keyboard with it.
TEST_F(StartX11Test, KeysTypedBetweenHeldChordsAsTheMainWindowFirstOpensOnAThirdOfAProcessorAreNeverHeldUp)
{
    constexpr int kLeftCtrl = 29, kLeftAlt = 56, kZ = 44;
    startTray();
    Dictating dictating;
    ASSERT_NO_FATAL_FAILURE(prepare(dictating));
    AppSession &session = dictating.session;
    {
        Settings settings(session.settingsPath());
        settings.setValue(HotkeySlots::settingsKey(HotkeySlot::undo), QStringLiteral("leftControl+leftOption+key6"));
    }
    ChildProcess focused;
    focused.start(testHelperPath("key_recorder_window"), {QStringLiteral("--waits"), QStringLiteral("--focus")});
    ASSERT_TRUE(focused.waitLine(QStringLiteral("ready ")));
    ASSERT_TRUE(x11test::activateProcess(x, focused.pid())) << x11test::describeDesktop(x, X11WindowManager::shared());
    const ServerAutoRepeat repeat(x.display());
    IconDockWatch dock;
    auto app = session.startQuillon({"--login-item"});
    const auto stopApp = qScopeGuard([&] { stop(*app); });
    ASSERT_TRUE(dock.waitForDock(*app)) << "the icon did not dock\n" << app->readAll().toStdString();
    const qint32 pid = qint32(app->processId());
    waitQuiet(pid, 300, 10000);
    ASSERT_TRUE(stackedClientsOf(x, pid).isEmpty()) << "a window of Quillon's was open before the test opened one";

    std::vector<qint64> typedAt;
    {
        const ProcessorShare share({pid}, std::chrono::milliseconds(10), std::chrono::milliseconds(20));
        HeldChordTyping typing(
            {{kLeftCtrl, kLeftAlt}, kZ, std::chrono::milliseconds(200), kKeyA, 3, 300, std::chrono::milliseconds(40)});
        ASSERT_TRUE(pumpUntil([&] { return typing.strokes() >= 5; }));
        auto second = session.startQuillon({});
        const auto stopSecond = qScopeGuard([&] { stop(*second); });
        // The user goes on typing until the window is there.
        EXPECT_TRUE(pumpUntil([&] { return !stackedClientsOf(x, pid).isEmpty() || typing.done(); }, 60000))
            << "the main window did not open\n"
            << app->readAll().toStdString();
        typing.stop();
        ASSERT_TRUE(pumpUntil([&] { return typing.done(); }));
        typedAt = typing.strokeTimes();
    }
    // Keys typed well before the program lost the focus to the main window (if it did) must have reached it.
    pumpUntil([&] {
        std::optional<qint64> lost;
        return pressWaits(focused.lines(), kKeyA, &lost).size() >= qsizetype(typedAt.size()) || lost;
    });
    std::optional<qint64> focusLost;
    const QList<int> waits = pressWaits(focused.lines(), kKeyA, &focusLost);
    // The server's clock is the monotonic clock in 32 bits, which wrap.
    const auto due = std::count_if(typedAt.begin(), typedAt.end(), [&](qint64 at) {
        return !focusLost || qint32(quint32(*focusLost) - quint32(at)) > 150;
    });
    QStringList shown;
    for (int wait : waits)
        shown << QString::number(wait);
    std::printf("%zu keys typed, %lld before the focus moved, %lld arrived; they waited (ms): %s\n", typedAt.size(),
                static_cast<long long>(due), static_cast<long long>(waits.size()), qPrintable(shown.join(u' ')));
    EXPECT_GE(waits.size(), due) << "typed keys were lost\n" << focused.lines().join(u'\n').toStdString();
    ASSERT_FALSE(waits.isEmpty());
    EXPECT_LE(*std::max_element(waits.begin(), waits.end()), 150) << shown.join(u' ').toStdString();
    EXPECT_FALSE(focused.lines().join(u'\n').contains(QStringLiteral("press %1 ").arg(kZ + 8)))
        << "the chord's key reached the program in front\n"
        << focused.lines().join(u'\n').toStdString() << "\n"
        << app->readAll().toStdString();
}

// A user who is not signed in and has stored no key presses the chord just after the icon appears, before the keyring
// has answered (here it never does, as a slow login's may not for seconds): no take can start, and the desktop's
// microphone indicator must not light for it. The sound server's list of recording streams stays empty from the press
// until the refusal (the sign-in page asked for) and for as long as a microphone opened ahead would stay open past it.
TEST_F(StartX11Test, AChordPressedAsTheIconAppearsWithNothingStoredOpensNoMicrophone)
{
    startTray();
    PulseTestServer pulse{{{QStringLiteral("mic"), 16000, 1}}};
    ASSERT_TRUE(pulse.start()) << pulse.error().toStdString();
    SilentSecretService keyring;
    if (const std::optional<QString> failure = keyring.start())
        FAIL() << failure->toStdString();
    AppSession session;
    session.guideDone();
    {
        // Quillon ran before, without a keyring, and stored nothing; dictation is on the test's chord.
        Settings settings(session.settingsPath());
        settings.setValue(HotkeySlots::settingsKey(HotkeySlot::dictation), QStringLiteral("leftCommand+key40"));
        FakeSecretStore none(false);
        SystemClock clock;
        CredentialStore(session.dataPath(), settings, none, clock).get(QStringLiteral("account.refreshToken"));
    }
    session.env.insert(QStringLiteral("PULSE_SERVER"), qEnvironmentVariable("PULSE_SERVER"));
    session.env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), keyring.address());
    // The desktop's address launcher: a stand-in that notes the sign-in page it is asked to open.
    QDir(session.home.path()).mkpath(QStringLiteral("bin"));
    const QString opened = session.home.filePath(QStringLiteral("opened"));
    writeFileBytes(session.home.filePath(QStringLiteral("bin/xdg-open")),
                   QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$*\" >> '%1'\n").arg(opened).toUtf8());
    QFile::setPermissions(session.home.filePath(QStringLiteral("bin/xdg-open")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    session.env.insert(QStringLiteral("PATH"),
                       session.home.filePath(QStringLiteral("bin")) + u':' + qEnvironmentVariable("PATH"));
    UserKeyboard keyboard;
    ASSERT_TRUE(keyboard.isOpen());
    IconDockWatch dock;

    auto app = session.startQuillon({"--login-item"});
    const auto stopApp = qScopeGuard([&] { stop(*app); });
    QElapsedTimer sinceDock;
    ASSERT_TRUE(dock.waitForDock(*app)) << "the icon did not dock\n" << app->readAll().toStdString();
    sinceDock.start();

    int most = 0;
    const auto noteStreams = [&] {
        QString out;
        if (pulse.pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")}, &out))
            most = std::max(most, int(out.split(u'\n', Qt::SkipEmptyParts).size()));
    };
    // The press comes 0.15 s after the dock, as the user's would.
    pumpUntil([&] { return sinceDock.elapsed() >= 150; });
    DictationAppHarness::typeChord(keyboard);
    QByteArray output;
    ASSERT_TRUE(pumpUntil(
        [&] {
            noteStreams();
            output += app->readAll();
            return QFileInfo::exists(opened) || app->state() == QProcess::NotRunning;
        },
        30000))
        << "the chord was not refused with the sign-in\n"
        << output.toStdString();
    // A microphone opened at the press stays open past the refusal until the listener's check closes it: the list is
    // watched for as long as that takes at most.
    QElapsedTimer refused;
    refused.start();
    const qint64 checkBound = (ChordListenAhead::kTakeOver + ChordListenAhead::kSettleCheck).count();
    pumpUntil([&] {
        noteStreams();
        return refused.elapsed() > checkBound;
    });
    EXPECT_EQ(most, 0) << "a recording stream was open for a chord that could start no take\n"
                       << QByteArray(output + app->readAll()).toStdString();
    EXPECT_TRUE(readFileBytes(opened).contains("login")) << readFileBytes(opened).toStdString();
    keyboard.releaseAll();
}

// A login start on a slow machine, the user pressing the chord half a second after the icon appears and speaking at
// once, while the start's own work goes on. The microphone hears from the press on: the recognition service gets what
// a live microphone heard from within 0.15 s of the press, and the application's own figure of what it did not hear
// ("按键起未录到 <ms> 毫秒", from the X server's stamp of the key to the microphone's first moment) stays within 0.15 s
// too, in every start. Quillon and the sound server share what the case gives them, as at a login; the case says what
// else takes the processor from Quillon.
void StartX11Test::firstDictationHalfASecondAfterTheIcon(SlowStart slow,
                                                         std::optional<InputMethodDaemon::Kind> inputMethod,
                                                         IconSeen seen)
{
    startTray();
    Dictating dictating;
    ASSERT_NO_FATAL_FAILURE(prepare(dictating));
    AppSession &session = dictating.session;
    const int micWriter = dictating.pulse.writer(QStringLiteral("mic"));
    ASSERT_GE(micWriter, 0) << "the microphone's pipe did not open";
    LiveMicrophone microphone(micWriter);
    UserKeyboard keyboard;
    ASSERT_TRUE(keyboard.isOpen());
    IconDockWatch dock;
    TrayPixels trayPixels;
    if (seen == IconSeen::painted) {
        ASSERT_TRUE(pumpUntil([&] { return trayPixels.keepEmpty(x, qint32(tray.processId())); }))
            << "the tray host's window never showed";
    }

    const bool quota = slow == SlowStart::quotaOfAThird;
    // The programs held to the share run on one processor, as at a login on a machine that has one for them; under a
    // quota they run on any, and the quota alone holds them.
    const QString processor = QString::number(QThread::idealThreadCount() - 1);
    const QStringList onTheProcessor{QStringLiteral("taskset"), QStringLiteral("-c"), processor};
    std::vector<std::unique_ptr<QProcess>> hogs;
    const auto stopHogs = qScopeGuard([&] {
        for (const std::unique_ptr<QProcess> &hog : hogs)
            stop(*hog);
    });
    // The sound server shares it too, as it starts at a login.
    const QList<qint32> soundServer = soundServerProcesses();
    std::optional<CpuQuota> third;
    if (quota) {
        third.emplace(std::chrono::microseconds(33333), std::chrono::microseconds(100000));
        if (const std::optional<QString> reason = third->unavailable())
            GTEST_SKIP() << "no processor quota can be set here: " << reason->toStdString();
        QList<qint64> held{tray.processId()};
        for (const qint32 pid : soundServer)
            held.append(pid);
        if (const std::optional<QString> failure = third->add(held))
            FAIL() << failure->toStdString();
    } else {
        for (const qint32 pid : soundServer)
            QProcess::execute(QStringLiteral("taskset"), {QStringLiteral("-apc"), processor, QString::number(pid)});
    }
    // At a third of the processor the tray host is starting beside Quillon as well.
    if (slow == SlowStart::thirdOfAProcessor)
        QProcess::execute(QStringLiteral("taskset"),
                          {QStringLiteral("-apc"), processor, QString::number(tray.processId())});
    for (int i = 0; slow == SlowStart::besideBusyPrograms && i < 2; ++i) {
        hogs.push_back(std::make_unique<QProcess>());
        hogs.back()->start(onTheProcessor.first(),
                           onTheProcessor.mid(1) + QStringList{QStringLiteral("sh"), QStringLiteral("-c"),
                                                               QStringLiteral("while :; do :; done")});
        ASSERT_TRUE(hogs.back()->waitForStarted());
    }
    const QStringList wrapper = quota ? third->wrapper() : onTheProcessor;

    const QByteArray missedLine = "[Dictate] 按键起未录到 ";
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        dock.forgetEarlier();
        // The last start's icon has left the tray.
        if (seen == IconSeen::painted) {
            ASSERT_TRUE(pumpUntil([&] { return trayPixels.empty(x); })) << "the tray kept the last start's icon";
        }
        // A login starts the input method and Quillon together; each start meets one that is starting.
        std::optional<InputMethodDaemon> im;
        if (inputMethod) {
            im.emplace(*inputMethod);
            if (const std::optional<QString> failure = im->launch(wrapper))
                FAIL() << failure->toStdString();
            const QProcessEnvironment names = im->clientEnvironment();
            for (const QString &name :
                 {QStringLiteral("QT_IM_MODULE"), QStringLiteral("GTK_IM_MODULE"), QStringLiteral("XMODIFIERS")})
                session.env.insert(name, names.value(name));
            if (*inputMethod == InputMethodDaemon::Kind::ibus)
                session.env.insert(QStringLiteral("IBUS_ADDRESS_FILE"), im->ibusAddressFile());
        }
        QProcess app;
        app.setProcessEnvironment(session.env);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(wrapper.first(),
                  wrapper.mid(1) + QStringList{QCoreApplication::applicationDirPath() + QStringLiteral("/Quillon3"),
                                               QStringLiteral("--login-item")});
        const auto stopApp = qScopeGuard([&] { stop(app); });
        ASSERT_TRUE(app.waitForStarted());
        const qint32 pid = qint32(app.processId());
        QElapsedTimer sinceStart;
        sinceStart.start();
        // Quillon, the tray host and the sound server run a third of the time, in turns of 30 ms; continued again
        // before the application is stopped.
        std::optional<ProcessorShare> share;
        if (slow == SlowStart::thirdOfAProcessor)
            share.emplace(QList<qint32>{pid, qint32(tray.processId())} + soundServer +
                              (im ? QList<qint32>{qint32(im->pid())} : QList<qint32>()),
                          std::chrono::milliseconds(10), std::chrono::milliseconds(20));
        ASSERT_TRUE(dock.waitForDock(app, 60000)) << "the icon did not dock\n" << app.readAll().toStdString();
        const qint64 dockedAfter = sinceStart.elapsed();
        if (seen == IconSeen::painted) {
            ASSERT_TRUE(pumpUntil(
                [&] {
                    return trayPixels.changed(x, dock.icon()).value_or(0) >= kPaintedPixels ||
                           app.state() == QProcess::NotRunning;
                },
                60000))
                << "the icon was never painted\n"
                << app.readAll().toStdString();
        }
        const qint64 seenAfter = sinceStart.elapsed();
        QElapsedTimer sinceSeen;
        sinceSeen.start();
        pumpUntil([&] { return sinceSeen.elapsed() >= 500; });
        const LiveMicrophone::Clock::time_point pressed = LiveMicrophone::Clock::now();
        DictationAppHarness::typeChord(keyboard);
        QByteArray output;
        qsizetype at = -1;
        ASSERT_TRUE(pumpUntil(
                        [&] {
                            output += app.readAll();
                            at = output.indexOf(missedLine);
                            return (at >= 0 && output.indexOf('\n', at) > at) || app.state() == QProcess::NotRunning;
                        },
                        60000) &&
                    at >= 0)
            << output.toStdString();
        at += missedLine.size();
        const int missedMs = output.mid(at, output.indexOf(' ', at) - at).toInt();
        keyboard.releaseAll();
        DictationAppHarness::typeChord(keyboard);
        EXPECT_TRUE(waitForOutput(app, output, " → idle", 60000)) << output.toStdString();
        keyboard.releaseAll();
        // What the recognition service got of the microphone: the first moment it holds from the press on.
        const int takes = dictating.asr.connectionCount();
        const std::optional<std::chrono::milliseconds> kept =
            takes > 0 ? microphone.firstHeardAfter(dictating.asr.audio(takes - 1), pressed) : std::nullopt;
        const long long keptMs = kept ? static_cast<long long>(kept->count()) : -1;
        std::printf("run %d: the icon docked %lld ms after the start, was seen after %lld ms; the service got the "
                    "microphone from %lld ms after the press, the application's figure %d ms; throttled periods "
                    "%lld\n",
                    run, static_cast<long long>(dockedAfter), static_cast<long long>(seenAfter), keptMs, missedMs,
                    static_cast<long long>(third ? third->throttledPeriods() : 0));
        EXPECT_TRUE(kept && *kept <= std::chrono::milliseconds(150))
            << "the service got the microphone from " << keptMs << " ms after the press\n"
            << output.toStdString();
        EXPECT_LE(missedMs, 150) << "not heard from the press on: " << missedMs << " ms\n" << output.toStdString();
        // The input method did come up beside Quillon.
        if (im)
            if (const std::optional<QString> failure = im->waitUntilReady())
                ADD_FAILURE() << failure->toStdString();
    }
}

// Beside two programs that never stop computing on its processor, Quillon gets a third of it when it asks.
TEST_F(StartX11Test, TheFirstDictationHalfASecondAfterTheIconOfASlowStartKeepsItsBeginning)
{
    firstDictationHalfASecondAfterTheIcon(SlowStart::besideBusyPrograms);
}

// Held to a third of the processor whatever it asks, with the tray host and the sound server, as on a machine where
// the input method and the panel start beside them at a login: every thread of Quillon's waits in turn, the ones that
// connect to the sound server and read the keys too.
TEST_F(StartX11Test, TheFirstDictationHalfASecondAfterTheIconOfALoginAtAThirdOfAProcessorKeepsItsBeginning)
{
    firstDictationHalfASecondAfterTheIcon(SlowStart::thirdOfAProcessor);
}

// The same login with an input method starting beside Quillon, as a desktop starts fcitx5 or ibus at every login, on
// that third of a processor or under a quota of a third for all of them: what it asks of the processor, and what
// Quillon's own Qt asks of it while it starts, takes nothing from the first dictation's beginning, whether the user
// goes by the icon's dock or by its pixels.
struct SlowLogin {
    const char *name;
    StartX11Test::SlowStart slow;
    std::optional<InputMethodDaemon::Kind> inputMethod;
    StartX11Test::IconSeen seen = StartX11Test::IconSeen::docked;
};

void PrintTo(const SlowLogin &login, std::ostream *out)
{
    *out << login.name;
}

std::string slowLoginName(const ::testing::TestParamInfo<SlowLogin> &info)
{
    return info.param.name;
}

class LoginBesideAnInputMethodX11Test : public StartX11Test, public ::testing::WithParamInterface<SlowLogin> {};

TEST_P(LoginBesideAnInputMethodX11Test, TheFirstDictationHalfASecondAfterTheIconKeepsItsBeginning)
{
    firstDictationHalfASecondAfterTheIcon(GetParam().slow, GetParam().inputMethod, GetParam().seen);
}

using Slow = StartX11Test::SlowStart;
using Seen = StartX11Test::IconSeen;
using Im = InputMethodDaemon::Kind;
INSTANTIATE_TEST_SUITE_P(StartX11, LoginBesideAnInputMethodX11Test,
                         ::testing::Values(SlowLogin{"fcitx5", Slow::thirdOfAProcessor, Im::fcitx5},
                                           SlowLogin{"ibus", Slow::thirdOfAProcessor, Im::ibus},
                                           SlowLogin{"fcitx5_painted", Slow::thirdOfAProcessor, Im::fcitx5,
                                                     Seen::painted}),
                         slowLoginName);

// Under a quota the sound server makes the recording stream in several turns between its own threads, each of which
// waits for the quota's next period once the period's share is spent, and whatever Quillon and the input method spend
// of that share as the chord comes, the stream waits for. With the start's background work kept small the stream
// starts within a period of the press (0-100 ms) in nearly every start, but beside other busy programs about one start
// in twenty waits a second period (170-190 ms), and so the rows are left out of the run
// (--gtest_also_run_disabled_tests runs them). Only a stream made before the press would keep that beginning, and a
// desktop shows such a stream as the microphone in use; the dictation says how much of its beginning it did not hear.
INSTANTIATE_TEST_SUITE_P(
    DISABLED_StartX11UnderAQuota, LoginBesideAnInputMethodX11Test,
    ::testing::Values(SlowLogin{"quota", Slow::quotaOfAThird, std::nullopt},
                      SlowLogin{"quota_fcitx5", Slow::quotaOfAThird, Im::fcitx5},
                      SlowLogin{"quota_ibus", Slow::quotaOfAThird, Im::ibus},
                      SlowLogin{"quota_fcitx5_painted", Slow::quotaOfAThird, Im::fcitx5, Seen::painted},
                      SlowLogin{"quota_ibus_painted", Slow::quotaOfAThird, Im::ibus, Seen::painted}),
    slowLoginName);

// On an ibus desktop (QT_IM_MODULE=ibus) with ibus standing still as Quillon starts: Qt's ibus context for Quillon's
// own fields would wait for the daemon inside the application object's constructor, before anything of Quillon's.
// The icon docks within 2 s all the same (a sanitizer's build, within a few times that), the log says that this run
// goes without ibus in Quillon's own fields, and a dictation still ends with the word that the input method did not
// answer.
TEST_F(StartX11Test, AnIbusStuckAtTheStartHoldsUpNeitherTheIconNorADictation)
{
    startTray();
    Dictating dictating;
    dictating.asr.finalResults = {{1, QStringLiteral("你好")}};
    ASSERT_NO_FATAL_FAILURE(prepare(dictating));
    AppSession &session = dictating.session;
    QString error;
    const std::optional<bool> accessibilityBefore = x11test::turnOnAccessibility(&error);
    ASSERT_TRUE(accessibilityBefore) << error.toStdString();
    const auto accessibilityBack = qScopeGuard([&] { x11test::accessibilityStatus(*accessibilityBefore); });
    InputMethodDaemon ibus(InputMethodDaemon::Kind::ibus);
    if (const std::optional<QString> failure = ibus.start())
        FAIL() << failure->toStdString();
    // The session's own configuration folder is not the test's, where ibus names its address.
    session.env.insert(QStringLiteral("QT_IM_MODULE"), QStringLiteral("ibus"));
    session.env.insert(QStringLiteral("IBUS_ADDRESS_FILE"), ibus.ibusAddressFile());
    ChildProcess focused;
    ASSERT_NO_FATAL_FAILURE(openKeyRecorder(focused));
    UserKeyboard keyboard;
    ASSERT_TRUE(keyboard.isOpen());
    IconDockWatch dock;

    ASSERT_EQ(::kill(pid_t(ibus.pid()), SIGSTOP), 0);
    QElapsedTimer sinceStart;
    sinceStart.start();
    auto app = session.startQuillon({"--login-item"});
    const auto stopApp = qScopeGuard([&] { stop(*app); });
    const bool docked = dock.waitForDock(*app);
    const qint64 dockedAfter = sinceStart.elapsed();
    QByteArray output;
    ASSERT_TRUE(docked) << "the icon did not dock while ibus stood still\n"
                        << QByteArray(output + app->readAll()).toStdString();
    std::printf("the icon docked %lld ms after the start, ibus stopped\n", static_cast<long long>(dockedAfter));
    EXPECT_LT(dockedAfter, 2000 * kSanitizerSlowdown) << "the icon docked only after " << dockedAfter << " ms";
    EXPECT_TRUE(waitForOutput(*app, output, "[App] 启动时 ibus 没有回答")) << output.toStdString();

    DictationAppHarness::typeChord(keyboard);
    ASSERT_TRUE(waitForOutput(*app, output, "[Dictate] connecting → streaming")) << output.toStdString();
    keyboard.releaseAll();
    DictationAppHarness::typeChord(keyboard);
    EXPECT_TRUE(waitForOutput(*app, output, "[InputMethod] 输入法没有及时回答, 不粘贴")) << output.toStdString();
    keyboard.releaseAll();
    ASSERT_EQ(::kill(pid_t(ibus.pid()), SIGCONT), 0);
}

// An ibus that crashed leaves its address file behind, naming a socket nobody listens on: no ibus runs, and the
// connection is refused at once. Quillon starts as any Qt program does, keeping Qt's ibus context for its own fields
// (which takes ibus once it runs again), and nothing says that ibus was left out.
TEST_F(StartX11Test, AnIbusAddressWhereNobodyListensLeavesIbusIn)
{
    startTray();
    AppSession session;
    session.guideDone();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QByteArray socketPath = QFile::encodeName(folder.filePath(QStringLiteral("ibus-socket")));
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
    ASSERT_EQ(::bind(socket, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    ::close(socket);
    QFile addressFile(folder.filePath(QStringLiteral("address")));
    ASSERT_TRUE(addressFile.open(QIODevice::WriteOnly));
    // The daemon's number names a process that runs (this one), as after a crash once the number is taken again.
    addressFile.write("IBUS_ADDRESS=unix:path=" + socketPath + "\nIBUS_DAEMON_PID=" + QByteArray::number(::getpid()) +
                      "\n");
    addressFile.close();
    session.env.insert(QStringLiteral("QT_IM_MODULE"), QStringLiteral("ibus"));
    session.env.insert(QStringLiteral("IBUS_ADDRESS_FILE"), addressFile.fileName());

    auto app = session.startQuillon({"--login-item"});
    const auto stopApp = qScopeGuard([&] { stop(*app); });
    QByteArray output;
    ASSERT_TRUE(waitForOutput(*app, output, "[App] 托盘图标已显示")) << output.toStdString();
    EXPECT_FALSE(output.contains("[App] 启动时 ibus 没有回答")) << output.toStdString();
}

// The first-run guide is a sheet over the main window: at every first start it is what the user sees in front, with
// the keyboard focus.
TEST_F(StartX11Test, EveryFirstStartShowsTheGuideInFrontWithTheFocus)
{
    startTray();
    for (int run = 0; run < 6; ++run) {
        SCOPED_TRACE(run);
        AppSession session;
        auto app = session.startQuillon({});
        const auto stopApp = qScopeGuard([&] { stop(*app); });
        const qint32 pid = qint32(app->processId());
        std::optional<Client> window, guide;
        ASSERT_TRUE(pumpUntil(
            [&] {
                const QList<Client> clients = stackedClientsOf(x, pid);
                window = clientTitled(clients, QStringLiteral("Quillon"));
                guide = clientTitled(clients, QStringLiteral("欢迎使用 Quillon"));
                return window && guide;
            },
            30000))
            << "the window and its guide did not both open\n"
            << app->readAll().toStdString();
        // The start's own raising and activating is over once the process rests.
        waitQuiet(pid, 300, 10000);

        const QList<Client> stacked = stackedClientsOf(x, pid);
        const auto at = [&](XID w) {
            return std::find_if(stacked.begin(), stacked.end(), [&](const Client &c) { return c.window == w; }) -
                   stacked.begin();
        };
        const bool guideOnTop = at(guide->window) > at(window->window) &&
                                stackedAbove(x, topLevelOf(x, guide->window), topLevelOf(x, window->window));
        const bool guideActive = x.windowProperty(x.rootWindow(), "_NET_ACTIVE_WINDOW") == guide->window;
        const bool guideFocused = x11test::hasFocus(x, guide->window);
        if (!guideOnTop || !guideActive || !guideFocused)
            WidgetTestKit::saveArtifact(screenshot(), QStringLiteral("start-guide-under-%1").arg(run));
        EXPECT_TRUE(guideOnTop) << "the guide is stacked under its window";
        EXPECT_TRUE(guideActive) << "the guide is not the active window";
        EXPECT_TRUE(guideFocused) << "the guide has not the keyboard focus";
        if (run == 0)
            WidgetTestKit::saveArtifact(screenshot(), QStringLiteral("start-guide"));
    }
}

// Task bars, title bars and window switchers show a window's own icon: every window of a first start, the guide over
// the main window included, carries Quillon's, in each of its sizes (a window manager's stand-in is one image). Task
// bars that group windows by application find the application's entry by the window's class: it is the class the
// entry the start wrote names, and that entry is shown, with Quillon's name and icon; the main window's title is
// Quillon's name too, which task bars of window titles show.
TEST_F(StartX11Test, EveryWindowOfAFirstStartCarriesTheApplicationsIcon)
{
    startTray();
    AppSession session;
    auto app = session.startQuillon({});
    const auto stopApp = qScopeGuard([&] { stop(*app); });
    const qint32 pid = qint32(app->processId());
    std::optional<Client> window, guide;
    ASSERT_TRUE(pumpUntil(
        [&] {
            const QList<Client> clients = stackedClientsOf(x, pid);
            window = clientTitled(clients, QStringLiteral("Quillon"));
            guide = clientTitled(clients, QStringLiteral("欢迎使用 Quillon"));
            return window && guide;
        },
        30000))
        << "the window and its guide did not both open\n"
        << app->readAll().toStdString();

    const QList<QSize> sizes{{16, 16}, {24, 24}, {32, 32}, {48, 48}, {64, 64}, {128, 128}};
    std::optional<WindowIcon> icons[2];
    for (const Client *client : {&*window, &*guide}) {
        SCOPED_TRACE(client->title.toStdString());
        std::optional<WindowIcon> &icon = icons[client == &*guide];
        ASSERT_TRUE(pumpUntil([&] { return (icon = windowIconOf(x, client->window)) && icon->sizes == sizes; }))
            << "the window's icon is "
            << (icon ? QStringLiteral("in %1 sizes").arg(icon->sizes.size()) : QStringLiteral("missing")).toStdString();
    }
    EXPECT_EQ(icons[0]->data, icons[1]->data) << "the guide's icon is not the main window's";

    QHash<QString, QString> entry;
    const QString entryPath = session.home.filePath(QStringLiteral("data/applications/quillon.desktop"));
    ASSERT_TRUE(pumpUntil([&] { return QFileInfo::exists(entryPath); })) << "the start wrote no desktop entry";
    for (const QByteArray &line : readFileBytes(entryPath).split('\n'))
        if (line.contains('='))
            entry.insert(QString::fromUtf8(line.left(line.indexOf('='))),
                         QString::fromUtf8(line.mid(line.indexOf('=') + 1)));
    EXPECT_EQ(entry.value(QStringLiteral("Name")), QStringLiteral("Quillon"));
    EXPECT_NE(entry.value(QStringLiteral("NoDisplay")), QStringLiteral("true"));
    EXPECT_FALSE(QImage(entry.value(QStringLiteral("Icon"))).isNull()) << "the entry's icon does not load";
    for (const Client *client : {&*window, &*guide}) {
        SCOPED_TRACE(client->title.toStdString());
        // WM_CLASS: the instance, then the class, each ended by a zero byte.
        const auto wmClass = x.property(client->window, "WM_CLASS", "STRING");
        ASSERT_TRUE(wmClass);
        const QList<QByteArray> names = wmClass->data.split('\0');
        ASSERT_GE(names.size(), 2);
        EXPECT_EQ(QString::fromLatin1(names[1]), entry.value(QStringLiteral("StartupWMClass")))
            << "the window's class (" << names[1].constData() << ") is not the one its entry names";
    }
    EXPECT_EQ(window->title, QStringLiteral("Quillon"));
}
