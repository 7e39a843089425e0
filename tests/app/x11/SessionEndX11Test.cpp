// The X server's end under the real Quillon3 process (the session's end at logout, a display server that crashed),
// on an X server of the test's own that the test ends: Quillon ends as cleanly as a SIGTERM ends it, with what it held
// on disk.
#include "FakeDashScopeServer.h"
#include "OwnServerLoginStart.h"
#include "PulseTestServer.h"

#include <QFile>
#include <QProcess>
#include <QScopeGuard>

#include <gtest/gtest.h>

namespace {

// evdev codes of the chord DictationAppHarness binds to dictation, Super+K.
constexpr int kKeyLeftMeta = 125;
constexpr int kKeyK = 37;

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
        OwnServerLoginStart desktop;
        ASSERT_TRUE(desktop.startServer()) << "Xvfb did not start";
        ASSERT_TRUE(desktop.settle(asr.url(QStringLiteral("/api-ws/v1/inference"))));
        QByteArray output;
        auto app = desktop.start(output);
        ASSERT_TRUE(app) << output.toStdString();
        const auto stopApp = qScopeGuard([&] { OwnServerLoginStart::stop(*app); });
        auto keyboard = desktop.keyboard();
        ASSERT_TRUE(keyboard->isOpen());
        ASSERT_TRUE(OwnServerLoginStart::dictate(*app, *keyboard, output)) << output.toStdString();
        output.clear();

        keyboard->key(kKeyLeftMeta, true);
        keyboard->key(kKeyK, true);
        if (!endAtThePress) {
            ASSERT_TRUE(waitForOutput(*app, output, "[Dictate] idle → connecting")) << output.toStdString();
        }
        // The keyboard's own connection goes first: its end would end the test's process.
        keyboard.reset();
        desktop.server.end();

        ASSERT_TRUE(app->waitForFinished(30000)) << "Quillon outlived its X server\n"
                                                 << QByteArray(output + app->readAll()).toStdString();
        output += app->readAll();
        EXPECT_EQ(app->exitStatus(), QProcess::NormalExit) << output.toStdString();
        EXPECT_EQ(app->exitCode(), 0) << output.toStdString();
        for (const char *fault : {"AddressSanitizer", "runtime error", "double free", "Segmentation"})
            EXPECT_FALSE(output.contains(fault)) << output.toStdString();
        QFile history(desktop.session.dataPath() + QStringLiteral("/history.json"));
        ASSERT_TRUE(history.open(QIODevice::ReadOnly)) << output.toStdString();
        EXPECT_TRUE(QString::fromUtf8(history.readAll()).contains(said)) << output.toStdString();
    }
}
