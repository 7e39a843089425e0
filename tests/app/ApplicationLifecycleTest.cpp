#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

// The application stays up until it is asked to stop, and then leaves cleanly through its event loop.
TEST(ApplicationLifecycleTest, QuitsCleanlyOnSigintAndSigterm)
{
    for (int sig : {SIGTERM, SIGINT}) {
        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        app.setProcessEnvironment(env);
        app.start(QCoreApplication::applicationDirPath() + "/Quillon3");
        ASSERT_TRUE(app.waitForStarted(10000));
        EXPECT_FALSE(app.waitForFinished(300)) << "the application must stay idle, not exit by itself";
        ::kill(pid_t(app.processId()), sig);
        ASSERT_TRUE(app.waitForFinished(10000));
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << sig;
        EXPECT_EQ(app.exitCode(), 0) << sig;
    }
}
