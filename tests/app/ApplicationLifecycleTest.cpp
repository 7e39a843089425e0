#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// True once the process has installed its own handler for sig (the "SigCgt" mask of /proc/<pid>/status).
bool catchesSignal(qint64 pid, int sig)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (sig - 1)) & 1;
    }
    return false;
}

} // namespace

// The application stays up until it is asked to stop, and then leaves cleanly through its event loop.
TEST(ApplicationLifecycleTest, QuitsCleanlyOnSigintAndSigterm)
{
    for (int sig : {SIGTERM, SIGINT}) {
        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // A runtime folder of its own, so that no other running instance takes the start over.
        QTemporaryDir runtime;
        env.insert("XDG_RUNTIME_DIR", runtime.path());
        app.setProcessEnvironment(env);
        app.start(QCoreApplication::applicationDirPath() + "/Quillon3");
        // The limits only catch an application that never gets there: a Debug build starts and stops in seconds on
        // a loaded machine.
        ASSERT_TRUE(app.waitForStarted(60000));
        QDeadlineTimer ready(60000);
        while (!catchesSignal(app.processId(), sig) && !ready.hasExpired())
            QThread::msleep(5);
        ASSERT_TRUE(catchesSignal(app.processId(), sig)) << "the application handles the signal once started";
        EXPECT_FALSE(app.waitForFinished(100)) << "the application must stay idle, not exit by itself";
        ::kill(pid_t(app.processId()), sig);
        ASSERT_TRUE(app.waitForFinished(60000));
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << sig;
        EXPECT_EQ(app.exitCode(), 0) << sig;
    }
}
