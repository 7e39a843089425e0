// A later start of the real Quillon3 process (the tray's relaunch, an update's second start, a quillon: link the
// desktop opens) while an instance runs: it hands its link over and leaves at once, whatever holds the instance's main
// thread or the desktop.
#include "TestUtil.h"
#include "X11TestDesktop.h"

#include "app/SingleInstance.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>

// The instance is this test's process, its main thread held in a blocking wait for the later start, as a login
// start's own work holds it on a busy machine: none of its event loop runs until that start has left. The start
// hands its link over all the same, and the instance takes it once its main thread is free. With the desktop stuck
// as well (an X server that accepts connections and never answers, a session bus that never says hello) the start
// still leaves at once: it needs neither to hand a link over. Before, the receipt waited for the instance's main
// thread (3 s, then a message box that kept the start), and the start connected to the X server and the buses first.
TEST(SecondStartX11Test, ALinkIsHandedToABusyInstanceAndTheStartLeavesAtOnce)
{
    struct Case {
        const char *name;
        bool stuckDesktop;
    };
    for (const Case &c : {Case{"a busy instance", false}, Case{"a busy instance on a stuck desktop", true}}) {
        SCOPED_TRACE(c.name);
        UserSessionFolders session;
        const QByteArray runtimeBefore = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", session.env.value(QStringLiteral("XDG_RUNTIME_DIR")).toLocal8Bit());
        const auto runtimeBack = qScopeGuard([&] { qputenv("XDG_RUNTIME_DIR", runtimeBefore); });

        PrivateXServer stoppedServer;
        QTemporaryDir busFolder;
        QLocalServer silentBus;
        if (c.stuckDesktop) {
            ASSERT_TRUE(stoppedServer.start()) << "Xvfb did not start";
            ASSERT_EQ(::kill(pid_t(stoppedServer.pid()), SIGSTOP), 0);
            session.env.insert(QStringLiteral("DISPLAY"), stoppedServer.display());
            ASSERT_TRUE(silentBus.listen(busFolder.filePath(QStringLiteral("bus"))));
            session.env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                               QStringLiteral("unix:path=") + busFolder.filePath(QStringLiteral("bus")));
        }

        SingleInstance instance;
        ASSERT_EQ(instance.claimOrRelay({}), SingleInstance::RelayResult::noInstance);
        ASSERT_TRUE(instance.listen());
        instance.serve();
        QSignalSpy received(&instance, &SingleInstance::argumentsReceived);

        const QString link = QStringLiteral("quillon://agent?goal=%1").arg(QString::fromUtf8(c.name));
        auto later = session.startQuillon({link});
        const auto stopLater = qScopeGuard([&] {
            later->kill();
            later->waitForFinished(5000);
        });
        QElapsedTimer took;
        took.start();
        // The limit only catches a start that waits: a Debug build leaves in well under a second on a busy machine.
        const bool left = later->waitForFinished(10000);
        std::printf("%s: the later start left after %lld ms\n", c.name, static_cast<long long>(took.elapsed()));
        ASSERT_TRUE(left) << "the later start was still there after 10 s\n" << later->readAll().toStdString();
        EXPECT_EQ(later->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(later->exitCode(), 0) << later->readAll().toStdString();

        ASSERT_TRUE(pumpUntil([&] { return received.count() > 0; }, 10000)) << "the instance never got the link";
        EXPECT_EQ(received.at(0).at(0).toStringList(), QStringList{link});
    }
}
