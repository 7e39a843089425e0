// Chords held as users hold them, through the real Quillon3 process on the test's X server with openbox and the
// server's key auto-repeat on: when the chord is let go, the keyboard is the user's again, in another program's window.
#include "DictationAppHarness.h"
#include "IconDockWatch.h"
#include "PulseTestServer.h"
#include "ServerAutoRepeat.h"
#include "TestUtil.h"
#include "UserKeyboard.h"
#include "X11TestDesktop.h"

#include "input/HotkeySlot.h"
#include "platform/linux/X11Connection.h"
#include "support/Settings.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#undef None

namespace {

// evdev codes of the keys the test presses.
constexpr int kHeldCtrl = 29;
constexpr int kHeldAlt = 56;
constexpr int kHeldSpace = 57;
constexpr int kHeldZ = 44;
constexpr int kHeldK = 37;
constexpr int kHeldSuper = 125;
constexpr int kTypedA = 30;

void stopProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10000))
        process.kill();
    process.waitForFinished(2000);
}

class HeldChordX11Test : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(X11WindowManager::startShared()) << "openbox did not start"; }
    static void TearDownTestSuite() { X11WindowManager::stopShared(); }

    void TearDown() override { stopProcess(tray); }

    X11Connection x;
    QProcess tray;
};

} // namespace

// A user who holds the dictation chord (Ctrl+Alt+Space) as they begin to speak, the undo chord (Ctrl+Alt+Z) a little
// long, or the voice command's (Super+K) while speaking, has every key that follows reach the program in front: each of
// the server's repeats of the chord's key is answered, none reaches that program, and the chord acts once per press.
// With the repeats left unanswered the session's keyboard stayed frozen until Quillon quit.
TEST_F(HeldChordX11Test, AChordHeldWhileTheServerRepeatsItsKeyLeavesTheKeyboardToTheUser)
{
    ASSERT_TRUE(startTrayer(tray)) << "trayer owns the tray selection";
    PulseTestServer pulse{{{QStringLiteral("mic"), 16000, 1}}};
    ASSERT_TRUE(pulse.start()) << pulse.error().toStdString();
    FakeDashScopeServer asr;
    UserSessionFolders session;
    session.env.insert(QStringLiteral("PULSE_SERVER"), qEnvironmentVariable("PULSE_SERVER"));
    ASSERT_TRUE(DictationAppHarness::pointProcessAtRecognition(session.settingsPath(), session.dataPath(),
                                                               asr.url(QStringLiteral("/api-ws/v1/inference"))));
    {
        Settings settings(session.settingsPath());
        settings.setValue(QStringLiteral("onboarding.shown"), true);
        settings.setValue(QStringLiteral("app.reduceMotion"), true);
        settings.setValue(HotkeySlots::settingsKey(HotkeySlot::dictation),
                          QStringLiteral("leftControl+leftOption+key49"));
        settings.setValue(HotkeySlots::settingsKey(HotkeySlot::undo), QStringLiteral("leftControl+leftOption+key6"));
        settings.setValue(HotkeySlots::settingsKey(HotkeySlot::command), QStringLiteral("leftCommand+key40"));
    }
    ChildProcess front;
    front.start(testHelperPath("key_recorder_window"), {});
    ASSERT_TRUE(front.waitLine(QStringLiteral("ready ")));
    ASSERT_TRUE(x11test::activateProcess(x, front.pid())) << x11test::describeDesktop(x, X11WindowManager::shared());
    UserKeyboard keyboard;
    ASSERT_TRUE(keyboard.isOpen());
    const auto releaseKeys = qScopeGuard([&] { keyboard.releaseAll(); });
    const ServerAutoRepeat repeat(x.display());

    // Quillon hears its chords once its icon has docked.
    IconDockWatch dock;
    auto app = session.startQuillon({"--login-item"});
    const auto stopApp = qScopeGuard([&] { stopProcess(*app); });
    ASSERT_TRUE(dock.waitForDock(*app)) << "the icon did not dock\n" << app->readAll().toStdString();

    struct Hold {
        const char *chord;
        std::vector<int> modifiers;
        int key;
        int ms;
    };
    // The dictation chord starts a dictation and then stops it; the undo chord takes its text back, and then finds
    // nothing to undo; the voice command's chord is held while the command is spoken.
    const std::vector<int> ctrlAlt{kHeldCtrl, kHeldAlt};
    const Hold holds[] = {
        {"dictation", ctrlAlt, kHeldSpace, 600},
        {"dictation", ctrlAlt, kHeldSpace, 2000},
        {"undo", ctrlAlt, kHeldZ, 600},
        {"undo", ctrlAlt, kHeldZ, 2000},
        {"voice command", {kHeldSuper}, kHeldK, 2000},
    };
    QByteArray output;
    for (const Hold &hold : holds) {
        SCOPED_TRACE(testing::Message() << hold.chord << " held " << hold.ms << " ms");
        for (int modifier : hold.modifiers)
            keyboard.key(modifier, true);
        keyboard.key(hold.key, true);
        // The hold is the user's, on the server's clock: its repeats come meanwhile.
        QElapsedTimer held;
        held.start();
        pumpUntil([&] { return held.elapsed() >= hold.ms; }, hold.ms + 1000);
        keyboard.key(hold.key, false);
        for (auto modifier = hold.modifiers.rbegin(); modifier != hold.modifiers.rend(); ++modifier)
            keyboard.key(*modifier, false);

        // A key typed after the chord reaches the program in front, and marks the end of what it got for the chord.
        keyboard.key(kTypedA, true);
        keyboard.key(kTypedA, false);
        const QString typed = QStringLiteral("press %1").arg(kTypedA + 8);
        ASSERT_TRUE(front.waitExactLine(typed, 15000))
            << "the key typed after the chord never arrived: the keyboard is frozen\n"
            << front.lines().join(QLatin1Char('\n')).toStdString();
        EXPECT_FALSE(front.lines().contains(QStringLiteral("press %1").arg(hold.key + 8)))
            << "the chord's key or a repeat of it reached the program in front";
        // This hold's lines go.
        front.waitLine(typed, 0);
        ASSERT_EQ(app->state(), QProcess::Running);
    }
    output += app->readAll();
    // Each chord acted on its press alone, whatever the number of repeats: the first hold started one dictation and
    // the second stopped it; the voice command's hold started one command.
    EXPECT_EQ(output.count("[Dictate] 开始 mode=dictation "), 1) << output.toStdString();
    EXPECT_EQ(output.count("[Dictate] 开始 mode=command "), 1) << output.toStdString();
}
