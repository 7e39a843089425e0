// The X server's end under the real Quillon3 process (the session's end at logout, a display server that crashed),
// on an X server of the test's own that the test ends: Quillon ends as cleanly as a SIGTERM ends it, with what it held
// on disk.
#include "OwnServerLoginStart.h"
#include "XServerRelay.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <X11/Xlib.h>

namespace {

// evdev codes of the chord DictationAppHarness binds to dictation, Super+K.
constexpr int kKeyLeftMeta = 125;
constexpr int kKeyK = 37;

// The process's end after its X server's: status 0, no fault, and the history on disk still holds what was said.
void expectCleanEnd(QProcess &app, QByteArray &output, const QString &historyPath, const QString &said)
{
    ASSERT_TRUE(app.waitForFinished(30000)) << "Quillon outlived its X server\n"
                                            << QByteArray(output + app.readAll()).toStdString();
    output += app.readAll();
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(app.exitCode(), 0) << output.toStdString();
    for (const char *fault : {"AddressSanitizer", "runtime error", "double free", "Segmentation", "Sanitizer"})
        EXPECT_FALSE(output.contains(fault)) << output.toStdString();
    QFile history(historyPath);
    ASSERT_TRUE(history.open(QIODevice::ReadOnly)) << output.toStdString();
    EXPECT_TRUE(QString::fromUtf8(history.readAll()).contains(said)) << output.toStdString();
}

// An atom of the server, asked on a connection of the test's own that is closed again before the server ends.
unsigned long serverAtom(const QString &display, const char *name)
{
    Display *d = XOpenDisplay(display.toLocal8Bit().constData());
    if (!d)
        return 0;
    const Atom atom = XInternAtom(d, name, False);
    XCloseDisplay(d);
    return atom;
}

class SessionEndX11Test : public OwnServerDictationTest {
protected:
    SessionEndX11Test()
        : OwnServerDictationTest(QStringLiteral("注销之前说的话"))
    {
    }

    // Quillon started as the login starts it, with the user's keyboard on its server and its log in output; killed, if
    // it still runs, as it goes.
    struct Started {
        ~Started()
        {
            if (app)
                OwnServerLoginStart::stop(*app);
        }
        std::unique_ptr<QProcess> app;
        std::unique_ptr<UserKeyboard> keyboard;
        QByteArray output;
    };

    // Starts Quillon on the desktop, whose server runs and whose user is settled.
    static void start(OwnServerLoginStart &desktop, Started &quillon)
    {
        quillon.app = desktop.start(quillon.output);
        ASSERT_TRUE(quillon.app) << quillon.output.toStdString();
        quillon.keyboard = desktop.keyboard();
        ASSERT_TRUE(quillon.keyboard->isOpen());
    }

    // Starts Quillon on the desktop's own server, and the user dictates once.
    void startAndDictate(OwnServerLoginStart &desktop, Started &quillon)
    {
        ASSERT_TRUE(desktop.startServer()) << "Xvfb did not start";
        ASSERT_TRUE(desktop.settle(recognition()));
        ASSERT_NO_FATAL_FAILURE(start(desktop, quillon));
        ASSERT_TRUE(OwnServerLoginStart::dictate(*quillon.app, *quillon.keyboard, quillon.output))
            << quillon.output.toStdString();
    }
};

} // namespace

// Over several rounds the server ends at another moment after a chord's press: as soon as the press reached it (the
// keyboard watcher opens the microphone, the focus worker reads the front window on its own connection), and once
// the dictation it started connects. Before, Qt's xcb and Xlib's handler each called exit() on the thread that met
// its broken connection: status 1, and now and then two exit()s at once or a static destructor under the sound thread
// (SIGSEGV, double frees). The dictation finished just before stays in the history.
TEST_F(SessionEndX11Test, TheXServersEndRightAfterAChordEndsQuillonCleanlyWithTheHistoryOnDisk)
{
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const bool endAtThePress = round % 2 == 0;
        OwnServerLoginStart desktop;
        Started quillon;
        ASSERT_NO_FATAL_FAILURE(startAndDictate(desktop, quillon));
        auto &[app, keyboard, output] = quillon;
        output.clear();

        keyboard->key(kKeyLeftMeta, true);
        keyboard->key(kKeyK, true);
        if (!endAtThePress) {
            ASSERT_TRUE(waitForOutput(*app, output, "[Dictate] idle → connecting")) << output.toStdString();
        }
        // The keyboard's own connection goes first: its end would end the test's process.
        keyboard.reset();
        desktop.server.end();

        expectCleanEnd(*app, output, desktop.session.dataPath() + QStringLiteral("/history.json"), said);
    }
}

// The server's end lands, through a relay that ends it for Quillon down to the request, at the two moments of a
// fresh start's first chord that ended Quillon badly: while a connection is being opened (the focus worker's, inside
// XOpenDisplay, where Xlib's own exit handler is the connection's until XOpenDisplay returns: exit(1), and exit()'s
// destructors under the sound thread), and while the HUD first shows (its title set on Qt's connection, whose next
// Xlib request after a returning handler dereferenced null). The history a dictation wrote before stays whole.
TEST_F(SessionEndX11Test, TheXServersEndWhileAConnectionOpensOrTheHudFirstShowsEndsQuillonCleanly)
{
    // Each round's start has the history of one dictation, said on a start before.
    QByteArray history;
    {
        OwnServerLoginStart desktop;
        Started quillon;
        ASSERT_NO_FATAL_FAILURE(startAndDictate(desktop, quillon));
        auto &[app, keyboard, output] = quillon;
        app->terminate();
        ASSERT_TRUE(app->waitForFinished(30000)) << output.toStdString();
        QFile file(desktop.session.dataPath() + QStringLiteral("/history.json"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        history = file.readAll();
        ASSERT_TRUE(QString::fromUtf8(history).contains(said));
    }

    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        const bool whileOpening = round % 2 == 0;
        OwnServerLoginStart desktop;
        ASSERT_TRUE(desktop.startServer()) << "Xvfb did not start";
        XServerRelay relay(desktop.server.display());
        ASSERT_TRUE(relay.start()) << "no display free for the relay";
        desktop.session.env.insert(QStringLiteral("DISPLAY"), relay.display());
        ASSERT_TRUE(desktop.settle(recognition()));
        const QString historyPath = desktop.session.dataPath() + QStringLiteral("/history.json");
        {
            QFile file(historyPath);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(history) == history.size());
        }
        const unsigned long title = serverAtom(desktop.server.display(), "_NET_WM_NAME");
        ASSERT_NE(title, 0u);
        Started quillon;
        ASSERT_NO_FATAL_FAILURE(start(desktop, quillon));
        auto &[app, keyboard, output] = quillon;

        relay.endAt(whileOpening ? XServerRelay::Moment::connectionOpening : XServerRelay::Moment::propertySet, title);
        keyboard->key(kKeyLeftMeta, true);
        keyboard->key(kKeyK, true);
        ASSERT_TRUE(relay.waitForEnd()) << "the moment did not come\n"
                                        << QByteArray(output + app->readAll()).toStdString();
        keyboard.reset();
        desktop.server.end();
        expectCleanEnd(*app, output, historyPath, said);
    }
}
