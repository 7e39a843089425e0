#include "TestUtil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

namespace {

// The store files of the data folder and the settings file of the config folder, each with the words its loader
// logs when it moves an unreadable file aside.
struct StoreFile {
    const char *folder;
    const char *name;
    const char *logged;
};
const StoreFile kStoreFiles[] = {
    {"data/Quillon", "history.json", "history.json 加载失败, 旧文件已备份为 history.json.corrupt-"},
    {"data/Quillon", "metrics.json", "metrics.json 加载失败, 旧文件已备份为 metrics.json.corrupt-"},
    {"data/Quillon", "dictionary.json", "dictionary.json 加载失败, 旧文件已备份为 dictionary.json.corrupt-"},
    {"data/Quillon", "dictionary-learning.json",
     "dictionary-learning.json 加载失败, 旧文件已备份为 dictionary-learning.json.corrupt-"},
    {"data/Quillon", "account-statistics.json",
     "account-statistics.json 加载失败, 旧文件已备份为 account-statistics.json.corrupt-"},
    {"data/Quillon", "speaker.json", "speaker.json 加载失败, 旧文件已备份为 speaker.json.corrupt-"},
    {"data/Quillon", "credentials.json", "credentials.json unreadable (not a regular file), moved aside as "},
    {"config/Quillon", "settings.json", "[Settings] settings.json 加载失败, 旧文件已备份为 settings.json.corrupt-"},
};

} // namespace

// Every store file as a FIFO, then as a link to /dev/zero: the application as main builds it starts all the same
// (a FIFO's open used to wait for ever, /dev/zero to fill the memory), moves each entry aside as it is, says so,
// starts with empty stores, and quits cleanly when asked.
TEST(StoreFilesStartTest, StoreFilesThatNeverEndDoNotStopTheStart)
{
    for (const char *kind : {"fifo", "/dev/zero"}) {
        SCOPED_TRACE(kind);
        QTemporaryDir home;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("HOME", home.path());
        env.insert("XDG_DATA_HOME", home.filePath("data"));
        env.insert("XDG_CONFIG_HOME", home.filePath("config"));
        env.insert("XDG_RUNTIME_DIR", home.filePath("runtime"));
        // No keyring: the credentials file is the one read.
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.filePath("no-bus"));
        ASSERT_TRUE(QDir(home.path()).mkpath("runtime"));
        QFile::setPermissions(home.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        for (const StoreFile &file : kStoreFiles) {
            ASSERT_TRUE(QDir(home.path()).mkpath(file.folder));
            const QString path = home.filePath(QString::fromLatin1(file.folder) + '/' + file.name);
            if (kind == std::string("fifo"))
                ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0) << file.name;
            else
                ASSERT_TRUE(QFile::link("/dev/zero", path)) << file.name;
        }

        QProcess app;
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(QCoreApplication::applicationDirPath() + "/Quillon3");
        ASSERT_TRUE(app.waitForStarted(10000));
        QByteArray output;
        const auto allSaid = [&] {
            output += app.readAll();
            const QString text = QString::fromUtf8(output);
            for (const StoreFile &file : kStoreFiles)
                if (!text.contains(QString::fromUtf8(file.logged)))
                    return false;
            return true;
        };
        // A whole application's start: a sanitizer build on a busy machine takes several seconds.
        const bool said = pumpUntil([&] { return allSaid() || app.state() != QProcess::Running; }, 30000) && allSaid();
        if (!said) {
            app.kill();
            app.waitForFinished(5000);
        }
        ASSERT_TRUE(said) << output.toStdString();
        EXPECT_EQ(app.state(), QProcess::Running) << output.toStdString();

        for (const StoreFile &file : kStoreFiles) {
            const QDir folder(home.filePath(file.folder));
            const QStringList backups =
                folder.entryList({QString::fromLatin1(file.name) + ".corrupt-*"}, QDir::AllEntries | QDir::System);
            ASSERT_EQ(backups.size(), 1) << file.name;
            struct stat info {};
            ASSERT_EQ(::lstat(QFile::encodeName(folder.filePath(backups.first())).constData(), &info), 0);
            EXPECT_EQ(S_ISFIFO(info.st_mode), kind == std::string("fifo")) << file.name;
            EXPECT_EQ(S_ISLNK(info.st_mode), kind == std::string("/dev/zero")) << file.name;
        }

        ::kill(pid_t(app.processId()), SIGTERM);
        ASSERT_TRUE(app.waitForFinished(15000)) << output.toStdString();
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app.exitCode(), 0);
        // The stores started empty: what they wrote since is a regular file again.
        for (const StoreFile &file : kStoreFiles) {
            const QFileInfo info(home.filePath(QString::fromLatin1(file.folder) + '/' + file.name));
            EXPECT_TRUE(!info.exists() || (info.isFile() && !info.isSymLink())) << file.name;
        }
    }
}
