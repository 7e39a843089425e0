// The start as users meet it, through the real Quillon3 process on the test's X server with openbox: a chord pressed
// the moment the icon docks.
#include "DictationAppHarness.h"
#include "FakeSecretStore.h"
#include "PulseTestServer.h"
#include "TestUtil.h"
#include "UserKeyboard.h"
#include "X11TestDesktop.h"

#include "llm/PostProcess.h"
#include "platform/linux/X11Connection.h"
#include "stores/CredentialStore.h"
#include "support/Settings.h"

#include <QProcess>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#undef None

namespace {

// evdev codes of the keys the tests press.
constexpr int kKeyA = 30;
// The chord DictationAppHarness binds to dictation is Super+K: K's X keycode, which the focused window must not see.
constexpr unsigned kXKeycodeK = 37 + 8;

// One user's session for the application processes of a test, on the X server of the test.
struct AppSession : UserSessionFolders {
    AppSession()
    {
        Settings settings(settingsPath());
        settings.setValue(QStringLiteral("app.reduceMotion"), true);
    }

    std::unique_ptr<QProcess> start(const QStringList &arguments)
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(QCoreApplication::applicationDirPath() + "/Quillon3", arguments);
        return process;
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

bool waitForOutput(QProcess &process, QByteArray &output, const QByteArray &text, int timeoutMs = 30000)
{
    return pumpUntil(
               [&] {
                   output += process.readAll();
                   return output.contains(text) || process.state() == QProcess::NotRunning;
               },
               timeoutMs) &&
           output.contains(text);
}

class StartX11Test : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(X11WindowManager::startShared()) << "openbox did not start"; }
    static void TearDownTestSuite() { X11WindowManager::stopShared(); }

    void TearDown() override { stopTray(); }

    bool trayOwned() const { return XGetSelectionOwner(x.display(), Atom(x.atom("_NET_SYSTEM_TRAY_S0"))) != 0; }

    // trayer, the tray host of the test desktops, until it owns the tray's selection.
    void startTray()
    {
        tray.start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120", "--height",
                              "24", "--SetDockType", "true"});
        ASSERT_TRUE(pumpUntil([&] { return trayOwned(); })) << "trayer owns the tray selection";
    }

    void stopTray()
    {
        stop(tray);
        pumpUntil([&] { return !trayOwned(); });
    }

    X11Connection x;
    QProcess tray;
};

} // namespace

// The icon tells the user that Quillon is ready: a chord pressed the moment it docks starts a dictation, and its key
// never reaches the window in front.
TEST_F(StartX11Test, AChordPressedAsTheIconDocksStartsADictation)
{
    startTray();
    PulseTestServer pulse{{{QStringLiteral("mic"), 16000, 1}}};
    ASSERT_TRUE(pulse.start()) << pulse.error().toStdString();
    FakeDashScopeServer asr;
    AppSession session;
    session.guideDone();
    session.env.insert(QStringLiteral("PULSE_SERVER"), qEnvironmentVariable("PULSE_SERVER"));
    {
        Settings settings(session.settingsPath());
        const auto keys = DictationAppHarness::pointAtServices(
            settings, asr.url(QStringLiteral("/api-ws/v1/inference")), QStringLiteral("http://127.0.0.1:9/v1"));
        ASSERT_TRUE(keys);
        settings.setValue(PostProcess::kPolishEnabledKey, false);
        settings.setValue(PostProcess::kTranslateEnabledKey, false);
        // The keys as the application keeps them without a keyring.
        FakeSecretStore none(false);
        SystemClock clock;
        CredentialStore credentials(session.dataPath(), settings, none, clock);
        credentials.set(DictationAppHarness::kDictationKey, keys->dictation);
    }
    ChildProcess focused;
    focused.start(testHelperPath("key_recorder_window"), {});
    ASSERT_TRUE(focused.waitLine(QStringLiteral("ready ")));
    ASSERT_TRUE(x11test::activateProcess(x, focused.pid())) << x11test::describeDesktop(x, X11WindowManager::shared());
    UserKeyboard keyboard;
    ASSERT_TRUE(keyboard.isOpen());

    // The dock as the X server announces it, on a connection of the test's own.
    X11Connection watch;
    XSelectInput(watch.display(), Window(watch.rootWindow()), SubstructureNotifyMask);
    XSync(watch.display(), False);

    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        while (XPending(watch.display())) {
            XEvent event;
            XNextEvent(watch.display(), &event);
        }
        auto app = session.start({"--login-item"});
        const auto stopApp = qScopeGuard([&] { stop(*app); });
        const qint32 pid = qint32(app->processId());
        bool docked = false;
        ASSERT_TRUE(pumpUntil(
                        [&] {
                            while (!docked && XPending(watch.display())) {
                                XEvent event;
                                XNextEvent(watch.display(), &event);
                                docked = event.type == ReparentNotify &&
                                         event.xreparent.parent != Window(watch.rootWindow()) &&
                                         watch.cardinal(event.xreparent.window, "_NET_WM_PID") ==
                                             static_cast<unsigned long>(pid);
                            }
                            return docked || app->state() == QProcess::NotRunning;
                        },
                        30000) &&
                    docked)
            << "the icon did not dock\n"
            << app->readAll().toStdString();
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
