#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>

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

// Started where no X display can be reached (the README's run command outside a desktop session, a session that
// ended before Quillon got to its X server): one line says so, and the start ends with a status, not with Qt's
// advice to reinstall and an abort that leaves a core dump.
TEST(ApplicationLifecycleTest, AStartThatReachesNoXDisplaySaysSoInOneLineAndEndsWithAStatus)
{
    // A display nobody serves.
    int unused = 4000;
    while (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(unused)) ||
           QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(unused)))
        ++unused;
    struct Case {
        const char *name;
        std::optional<QString> display;
        std::optional<QString> platform;
    };
    const Case cases[] = {
        {"a display nobody serves", QStringLiteral(":%1").arg(unused), std::nullopt},
        {"a display nobody serves, xcb chosen", QStringLiteral(":%1").arg(unused), QStringLiteral("xcb")},
        {"no display named", std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir home;
        ASSERT_TRUE(QDir(home.path()).mkpath("runtime"));
        ASSERT_TRUE(
            QFile::setPermissions(home.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"})
            env.remove(name);
        if (c.display)
            env.insert("DISPLAY", *c.display);
        if (c.platform)
            env.insert("QT_QPA_PLATFORM", *c.platform);
        env.insert("HOME", home.path());
        env.insert("XDG_RUNTIME_DIR", home.filePath("runtime"));
        env.insert("XDG_CONFIG_HOME", home.filePath("config"));
        env.insert("XDG_DATA_HOME", home.filePath("data"));
        QProcess app;
        app.setProcessEnvironment(env);
        app.start(QCoreApplication::applicationDirPath() + "/Quillon3");
        ASSERT_TRUE(app.waitForStarted(60000));
        ASSERT_TRUE(app.waitForFinished(60000)) << "the start went on without a display";
        const QString errors = QString::fromUtf8(app.readAllStandardError());
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << errors.toStdString();
        EXPECT_EQ(app.exitCode(), 1) << errors.toStdString();
        EXPECT_EQ(errors, QStringLiteral("[App] 无法连接到 X 显示 %1, 已退出: Quillon 需要 X11 桌面会话\n")
                              .arg(c.display.value_or(QStringLiteral("(未设置 DISPLAY)"))));
        EXPECT_TRUE(app.readAllStandardOutput().isEmpty());
    }
}
