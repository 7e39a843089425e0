// The X server's end under the real Quillon3 process (the session's end at logout, a display server that crashed),
// on an X server of the test's own that the test ends: Quillon ends as cleanly as a SIGTERM ends it, with what it held
// on disk.
#include "DictationAppHarness.h"
#include "FakeDashScopeServer.h"
#include "PulseTestServer.h"
#include "TestUtil.h"
#include "UserKeyboard.h"
#include "X11TestDesktop.h"

#include "support/Settings.h"

#include <QFile>
#include <QProcess>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

// evdev codes of the chord DictationAppHarness binds to dictation, Super+K.
constexpr int kKeyLeftMeta = 125;
constexpr int kKeyK = 37;

// The user's keyboard on the test's own server (UserKeyboard opens the display DISPLAY names).
std::unique_ptr<UserKeyboard> keyboardOn(const QString &display)
{
    const QByteArray before = qgetenv("DISPLAY");
    qputenv("DISPLAY", display.toLocal8Bit());
    auto keyboard = std::make_unique<UserKeyboard>();
    qputenv("DISPLAY", before);
    return keyboard;
}

} // namespace

// Over several rounds the server ends at another moment after a chord's press: as soon as the press reached it (the
// keyboard watcher opens the microphone, the focus worker reads the front window on its own connection), and once
// the dictation it started connects. Before, Qt's xcb and Xlib's handler each called exit() on the thread that met
// its broken connection: status 1, and now and then two exit()s at once or a static destructor under the sound thread
// (SIGSEGV, double frees). The dictation finished just before stays in the history.
TEST(SessionEndX11Test, TheXServersEndRightAfterAChordEndsQuillonCleanlyWithTheHistoryOnDisk)
{
    PulseTestServer pulse{{{QStringLiteral("mic"), 16000, 1}}};
    ASSERT_TRUE(pulse.start()) << pulse.error().toStdString();
    FakeDashScopeServer asr;
    const QString said = QStringLiteral("注销之前说的话");
    asr.finalResults = {{1, said}};

    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const bool endAtThePress = round % 2 == 0;
        PrivateXServer server;
        ASSERT_TRUE(server.start()) << "Xvfb did not start";
        UserSessionFolders session;
        session.env.insert(QStringLiteral("DISPLAY"), server.display());
        session.env.remove(QStringLiteral("XAUTHORITY"));
        session.env.insert(QStringLiteral("PULSE_SERVER"), qEnvironmentVariable("PULSE_SERVER"));
        {
            Settings settings(session.settingsPath());
            settings.setValue(QStringLiteral("onboarding.shown"), true);
            settings.setValue(QStringLiteral("app.reduceMotion"), true);
        }
        ASSERT_TRUE(DictationAppHarness::pointProcessAtRecognition(session.settingsPath(), session.dataPath(),
                                                                   asr.url(QStringLiteral("/api-ws/v1/inference"))));
        auto app = session.startQuillon({QStringLiteral("--login-item")});
        const auto stopApp = qScopeGuard([&] {
            if (app->state() != QProcess::NotRunning) {
                app->kill();
                app->waitForFinished(5000);
            }
        });
        QByteArray output;
        // The chords are grabbed before the icon is tried: a press from now on waits for the coordinator.
        ASSERT_TRUE(waitForOutput(*app, output, "[App] 没有系统托盘")) << output.toStdString();
        auto keyboard = keyboardOn(server.display());
        ASSERT_TRUE(keyboard->isOpen());

        DictationAppHarness::typeChord(*keyboard);
        ASSERT_TRUE(waitForOutput(*app, output, "[Dictate] connecting → streaming")) << output.toStdString();
        DictationAppHarness::typeChord(*keyboard);
        ASSERT_TRUE(waitForOutput(*app, output, " → idle")) << output.toStdString();
        output.clear();

        keyboard->key(kKeyLeftMeta, true);
        keyboard->key(kKeyK, true);
        if (!endAtThePress) {
            ASSERT_TRUE(waitForOutput(*app, output, "[Dictate] idle → connecting")) << output.toStdString();
        }
        // The keyboard's own connection goes first: its end would end the test's process.
        keyboard.reset();
        server.end();

        ASSERT_TRUE(app->waitForFinished(30000)) << "Quillon outlived its X server\n"
                                                 << QByteArray(output + app->readAll()).toStdString();
        output += app->readAll();
        EXPECT_EQ(app->exitStatus(), QProcess::NormalExit) << output.toStdString();
        EXPECT_EQ(app->exitCode(), 0) << output.toStdString();
        for (const char *fault : {"AddressSanitizer", "runtime error", "double free", "Segmentation"})
            EXPECT_FALSE(output.contains(fault)) << output.toStdString();
        QFile history(session.dataPath() + QStringLiteral("/history.json"));
        ASSERT_TRUE(history.open(QIODevice::ReadOnly)) << output.toStdString();
        EXPECT_TRUE(QString::fromUtf8(history.readAll()).contains(said)) << output.toStdString();
    }
}
