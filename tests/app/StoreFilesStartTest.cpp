#include "TestUtil.h"

#include "stores/DictationRecord.h"
#include "support/Json.h"
#include "support/Settings.h"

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

// The environment of an application of its own, in home.
QProcessEnvironment ownSession(const QTemporaryDir &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", home.path());
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    env.insert("XDG_RUNTIME_DIR", home.filePath("runtime"));
    // No keyring: the credentials file is the one read.
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.filePath("no-bus"));
    QDir(home.path()).mkpath("runtime");
    QFile::setPermissions(home.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return env;
}

} // namespace

// Three years of dictations, 10,000 with their recordings, and "history.retention" "365d": the application as main
// builds it applies retention at its start to every record of the file, not only to the newest 500 it holds in
// memory. The last year stays on disk in its order with its recordings; the older records go with theirs.
TEST(StoreFilesStartTest, RetentionAtStartReachesEveryRecordOfALongHistory)
{
    QTemporaryDir home;
    const QProcessEnvironment env = ownSession(home);
    const QString data = home.filePath("data/Quillon");
    ASSERT_TRUE(QDir().mkpath(data + "/audio"));
    Settings(home.filePath("config/Quillon/settings.json")).setValue("history.retention", QStringLiteral("365d"));

    constexpr qint64 kYear = 31536000;
    constexpr qint64 kStep = 3 * kYear / 10000;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<DictationRecord> records;
    for (int i = 0; i < 10000; ++i) {
        DictationRecord r;
        r.id = QUuid::createUuid();
        r.date = now.addSecs(-(600 + i * kStep));
        r.rawTextFromASR = r.dictionaryRenderText = r.localRuleRenderText = r.LLMRenderText = r.textBeforeHUDReview =
            r.textAfterHUDReview = r.renderText = QStringLiteral("第 %1 条").arg(i);
        r.durationSec = 2;
        r.audioFile = Json::uuidToJson(r.id) + ".wav";
        writeFileBytes(data + "/audio/" + *r.audioFile, "RIFF");
        records.append(r);
    }
    writeFileBytes(data + "/history.json", Json::encode(Json::encodeList(records)));
    const qsizetype year = (kYear - 600) / kStep + 1; // 3,334 records
    ASSERT_EQ(year, 3334);

    const auto onDisk = [&]() -> std::optional<QList<QUuid>> {
        auto value = Json::parse(readFileBytes(data + "/history.json"), nullptr);
        auto list = value ? Json::decodeList<DictationRecord>(*value, nullptr) : std::nullopt;
        if (!list)
            return std::nullopt;
        QList<QUuid> ids;
        for (const DictationRecord &r : *list)
            ids.append(r.id);
        return ids;
    };
    const auto recordings = [&] { return QDir(data + "/audio").entryList({"*.wav"}, QDir::Files).size(); };

    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(QCoreApplication::applicationDirPath() + "/Quillon3");
    ASSERT_TRUE(app.waitForStarted(10000));
    // A whole application's start and thousands of removals: a sanitizer build on a busy machine takes a while.
    const qint64 before = QFileInfo(data + "/history.json").size();
    const bool pruned = pumpUntil(
        [&] {
            return (QFileInfo(data + "/history.json").size() < before && recordings() == year) ||
                   app.state() != QProcess::Running;
        },
        60000);
    QByteArray output = app.readAll();
    ::kill(pid_t(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(15000));
    output += app.readAll();
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0) << output.toStdString();
    ASSERT_TRUE(pruned) << recordings() << " recordings left; " << output.toStdString();

    QList<QUuid> expected;
    for (qsizetype i = 0; i < year; ++i)
        expected.append(records[i].id);
    EXPECT_EQ(onDisk(), std::optional(expected)) << "the last year, in its order";
    for (qsizetype i = 0; i < records.size(); i += 97)
        EXPECT_EQ(QFile::exists(data + "/audio/" + *records[i].audioFile), i < year) << i;
}

// Every store file as a FIFO, then as a link to /dev/zero: the application as main builds it starts all the same
// (a FIFO's open used to wait for ever, /dev/zero to fill the memory), moves each entry aside as it is, says so,
// starts with empty stores, and quits cleanly when asked.
TEST(StoreFilesStartTest, StoreFilesThatNeverEndDoNotStopTheStart)
{
    for (const char *kind : {"fifo", "/dev/zero"}) {
        SCOPED_TRACE(kind);
        QTemporaryDir home;
        const QProcessEnvironment env = ownSession(home);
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
