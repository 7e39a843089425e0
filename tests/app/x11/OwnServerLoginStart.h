#pragma once

// The real Quillon3 process started as the login starts it (--login-item), on an X server of the test's own that
// has no tray, recognising with a fake service and taking the user's chords from a keyboard on that server. For the
// tests that end the server or kill the process, which the shared test desktop must outlive.
#include "DictationAppHarness.h"
#include "FakeDashScopeServer.h"
#include "PulseTestServer.h"
#include "TestUtil.h"
#include "UserKeyboard.h"
#include "X11TestDesktop.h"

#include "support/Settings.h"

#include <QProcess>
#include <QUrl>

#include <memory>
#include <string>

#include <gtest/gtest.h>

struct OwnServerLoginStart {
    // Starts the server and points the session at it; the folders exist, and may be mounted on, before settle().
    [[nodiscard]] bool startServer()
    {
        if (!server.start())
            return false;
        session.env.insert(QStringLiteral("DISPLAY"), server.display());
        session.env.remove(QStringLiteral("XAUTHORITY"));
        session.env.insert(QStringLiteral("PULSE_SERVER"), qEnvironmentVariable("PULSE_SERVER"));
        return true;
    }

    // A user past the guide, without animations, whose dictations go to the recognition service at the address.
    [[nodiscard]] bool settle(const QUrl &recognition)
    {
        {
            Settings settings(session.settingsPath());
            settings.setValue(QStringLiteral("onboarding.shown"), true);
            settings.setValue(QStringLiteral("app.reduceMotion"), true);
        }
        return DictationAppHarness::pointProcessAtRecognition(session.settingsPath(), session.dataPath(), recognition);
    }

    // Started and waiting for the user. Without a tray the login start opens its main window after a grace: the
    // wait includes it, so that every chord meets one desktop (the window appearing under a chord on a slow machine
    // is not what these tests are about). Empty, with the log in the output, when either line does not come.
    std::unique_ptr<QProcess> start(QByteArray &output)
    {
        auto app = session.startQuillon({QStringLiteral("--login-item")});
        if (!waitForOutput(*app, output, "[App] 没有系统托盘") ||
            !waitForOutput(*app, output, "[App] 登录后仍没有系统托盘")) {
            output += app->readAll();
            stop(*app);
            return nullptr;
        }
        return app;
    }

    // The user's keyboard on this server (UserKeyboard opens the display DISPLAY names).
    std::unique_ptr<UserKeyboard> keyboard() const
    {
        const QByteArray before = qgetenv("DISPLAY");
        qputenv("DISPLAY", server.display().toLocal8Bit());
        auto keyboard = std::make_unique<UserKeyboard>();
        qputenv("DISPLAY", before);
        return keyboard;
    }

    // One dictation from chord to chord, until the application is idle again; the log, on failure, in the output.
    static bool dictate(QProcess &app, UserKeyboard &keyboard, QByteArray &output)
    {
        DictationAppHarness::typeChord(keyboard);
        if (!waitForOutput(app, output, "[Dictate] connecting → streaming"))
            return false;
        DictationAppHarness::typeChord(keyboard);
        return waitForOutput(app, output, " → idle");
    }

    static void stop(QProcess &app)
    {
        if (app.state() == QProcess::NotRunning)
            return;
        app.kill();
        app.waitForFinished(5000);
    }

    PrivateXServer server;
    UserSessionFolders session;
};

// A test of dictations on such desktops: a microphone on the test's sound server, and a recognition service that
// hears what the test names.
class OwnServerDictationTest : public ::testing::Test {
protected:
    explicit OwnServerDictationTest(const QString &said)
        : said(said)
    {
        asr.finalResults = {{1, said}};
    }
    void SetUp() override { ASSERT_TRUE(pulse.start()) << pulse.error().toStdString(); }
    QUrl recognition() const { return asr.url(QStringLiteral("/api-ws/v1/inference")); }

    PulseTestServer pulse{{{QStringLiteral("mic"), 16000, 1}}};
    FakeDashScopeServer asr;
    const QString said;
};
