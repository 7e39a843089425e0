#include "FullDiskFixture.h"
#include "TestUtil.h"

#include "StoreFakes.h"

#include "stores/DictationRecord.h"
#include "stores/HeldCopies.h"
#include "stores/HistoryStore.h"
#include "stores/StoreIO.h"
#include "support/Json.h"
#include "support/Settings.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using Data = SaveFailures::Data;

mode_t permissionBits(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The delivered texts of the history file on disk, newest first; none when it cannot be read.
std::optional<QStringList> textsOnDisk(const QString &path)
{
    const auto value = Json::parse(readFileBytes(path), nullptr);
    const auto records = value ? Json::decodeList<DictationRecord>(*value, nullptr) : std::nullopt;
    if (!records)
        return std::nullopt;
    QStringList texts;
    for (const DictationRecord &r : *records)
        texts.append(r.renderText);
    return texts;
}

// A later run of Quillon over the same folders, with a queue and a clock of its own.
struct NextRun {
    explicit NextRun(const QString &directory)
        : queue(kStoreIOQueueLabel)
        , io(directory, queue, clock)
    {}
    TestClock clock;
    SerialQueue queue;
    StoreIO io;
};

class HeldCopiesTest : public FullDiskFixture {
protected:
    // The user's history: one dictation saved, then, on a read-only disk, one with its recording that only this run
    // holds. Then Quillon is killed: this run's store I/O is never flushed, retried or ended from here on.
    void dictateThenCrashOnAReadOnlyDisk()
    {
        HistoryStore history(io, settings, sink);
        HistoryStore::NewDictation d;
        d.renderText = QStringLiteral("已写盘的");
        history.add(d);
        ASSERT_EQ(failing(), QList<Data>{});
        ASSERT_TRUE(disk.setReadOnly(true));
        d.renderText = QStringLiteral("只在内存里的");
        d.audioWAV = "RIFF held";
        history.add(d);
        ASSERT_EQ(failing(), (QList<Data>{Data::history, Data::recordings}));
        ASSERT_TRUE(history.records().first().audioFile.has_value());
        recording = "audio/" + *history.records().first().audioFile;
        ASSERT_EQ(filesUnder(heldFolder()), (QStringList{recording, "history.json"}));
    }

    Settings settings{dir.filePath("settings.json")};
    FakeStatisticsSink sink;
    QString recording; // within the data folder
};

} // namespace

// Every write the disk refuses leaves a copy of its content in the runtime folder, private to the user, the latest
// content of each file; once the disk takes the file, its copy goes, and so do the folders it leaves empty.
TEST_F(HeldCopiesTest, WhatTheDiskRefusesIsCopiedToTheRuntimeFolderUntilTheDiskTakesIt)
{
    for (const Refusal &r : refusals()) {
        SCOPED_TRACE(r.name);
        const QString items = io.filePath("items.json");
        const QString recordingName = QStringLiteral("audio/%1.wav").arg(r.name);
        ASSERT_TRUE(r.refuse());
        io.writeJSONFileAsync(QList<DiskItem>{{"first"}}, items, "DictionaryStore");
        io.writeRecordingAsync(io.filePath(recordingName), "HistoryStore", "RIFF recording");
        io.writeJSONFileAsync(QList<DiskItem>{{"second"}}, items, "DictionaryStore");
        EXPECT_EQ(failing(), (QList<Data>{Data::recordings, Data::dictionary}));

        const QString held = heldFolder();
        ASSERT_FALSE(held.isEmpty());
        EXPECT_EQ(filesUnder(held), (QStringList{recordingName, "items.json"}));
        EXPECT_EQ(readFileBytes(held + "/items.json"), R"([{"name":"second"}])") << "the later write replaces it";
        EXPECT_EQ(readFileBytes(held + "/" + recordingName), "RIFF recording");
        EXPECT_EQ(permissionBits(held + "/items.json"), 0600u);
        EXPECT_EQ(permissionBits(held + "/" + recordingName), 0600u);
        for (const QString &folder :
             QStringList{runtimePath() + "/Quillon", runtimePath() + "/Quillon/held", held, held + "/audio"})
            EXPECT_EQ(permissionBits(folder), 0700u) << folder.toStdString();

        ASSERT_TRUE(r.allow());
        retryDue();
        EXPECT_EQ(failing(), QList<Data>{});
        EXPECT_EQ(readFileBytes(items), R"([{"name":"second"}])");
        EXPECT_EQ(filesUnder(held), QStringList{});
        EXPECT_FALSE(QFileInfo::exists(held + "/audio")) << "the emptied folder goes";
    }
}

// Quillon is killed while the disk refuses writes, and the disk takes writes again by the next start: the start
// writes what was held into the data folder before the history loads, which then has every dictation.
TEST_F(HeldCopiesTest, TheStartAfterACrashWritesWhatWasHeldBeforeTheHistoryLoads)
{
    dictateThenCrashOnAReadOnlyDisk();
    if (HasFatalFailure())
        return;
    const QString held = heldFolder();
    ASSERT_TRUE(disk.setReadOnly(false));

    NextRun next(io.directory());
    EXPECT_EQ(textsOnDisk(io.filePath("history.json")), (QStringList{"只在内存里的", "已写盘的"}));
    EXPECT_EQ(readFileBytes(io.filePath(recording)), "RIFF held");
    EXPECT_EQ(filesUnder(held), QStringList{});
    EXPECT_TRUE(log.contains("[StoreIO] 暂存的 history.json 已写盘")) << log.text().toStdString();

    HistoryStore history(next.io, settings, sink);
    ASSERT_EQ(history.records().size(), 2);
    EXPECT_EQ(history.records().first().renderText, "只在内存里的");
    EXPECT_TRUE(history.audioURL(history.records().first()).has_value());
    EXPECT_EQ(failingOf(next.io), QList<Data>{});
}

// The disk still refuses writes at the next start: the history loads the held content in place of the stale file,
// the copies stay, the failure is said again, and everything reaches the disk once it takes writes.
TEST_F(HeldCopiesTest, WhileTheDiskStillRefusesTheStartLoadsWhatWasHeldAndKeepsItHeld)
{
    dictateThenCrashOnAReadOnlyDisk();
    if (HasFatalFailure())
        return;
    const QString held = heldFolder();

    NextRun next(io.directory());
    HistoryStore history(next.io, settings, sink);
    ASSERT_EQ(history.records().size(), 2);
    EXPECT_EQ(history.records().first().renderText, "只在内存里的");
    EXPECT_EQ(failingOf(next.io), (QList<Data>{Data::history, Data::recordings}));
    EXPECT_EQ(textsOnDisk(io.filePath("history.json")), QStringList{"已写盘的"});
    EXPECT_EQ(filesUnder(held), (QStringList{recording, "history.json"}));
    EXPECT_TRUE(log.contains("[HistoryStore] history.json 读入暂存的内容, 磁盘上的文件尚未更新"))
        << log.text().toStdString();

    ASSERT_TRUE(disk.setReadOnly(false));
    retryDue(next.clock, next.io);
    EXPECT_EQ(failingOf(next.io), QList<Data>{});
    EXPECT_EQ(textsOnDisk(io.filePath("history.json")), (QStringList{"只在内存里的", "已写盘的"}));
    EXPECT_EQ(readFileBytes(io.filePath(recording)), "RIFF held");
    EXPECT_EQ(filesUnder(held), QStringList{});
}

// The folder of copies holds only what the store I/O put there; anything else found in it (a link, a FIFO, a file
// past the bound, a killed write's temporary) is skipped with a line in the log, never followed, never written, and
// nothing lands outside the data folder. A store loading its file never reads through a link either.
TEST_F(HeldCopiesTest, WhatCannotBeAHeldCopyIsSkippedAndNothingIsWrittenOutsideTheDataFolder)
{
    const QString data = dir.filePath("other/Quillon");
    const QString held = HeldCopies(data, runtimePath(), StoreIO::kMaxFileBytes).folder();
    const QString outside = dir.filePath("outside");
    writeFileBytes(outside + "/secret.json", "[]");
    writeFileBytes(outside + "/x.wav", "RIFF not ours");
    writeFileBytes(held + "/speaker.json", R"([{"name":"held"}])");
    writeFileBytes(held + "/.speaker.json.Ab12Cd", "a killed copy");
    ASSERT_TRUE(QFile::link(outside + "/secret.json", held + "/history.json"));
    ASSERT_TRUE(QFile::link(outside, held + "/audio"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(held + "/dictionary.json").constData(), 0600), 0);
    {
        QFile large(held + "/metrics.json");
        ASSERT_TRUE(large.open(QIODevice::WriteOnly) && large.resize(StoreIO::kMaxFileBytes + 1));
    }

    NextRun next(data);
    EXPECT_EQ(readFileBytes(data + "/speaker.json"), R"([{"name":"held"}])");
    EXPECT_EQ(QDir(data).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList{"speaker.json"});
    EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{"secret.json", "x.wav"}));
    EXPECT_EQ(readFileBytes(outside + "/x.wav"), "RIFF not ours");
    EXPECT_EQ(filesUnder(held), (QStringList{"dictionary.json", "history.json", "metrics.json"}))
        << "what is not ours stays as found; the temporary goes";
    for (const QString &line :
         {QStringLiteral("[StoreIO] 暂存的 audio 不是普通文件, 已跳过"),
          QStringLiteral("[StoreIO] 暂存的 dictionary.json 不是普通文件, 已跳过"),
          QStringLiteral("[StoreIO] 暂存的 history.json 不是普通文件, 已跳过"),
          QStringLiteral("[StoreIO] 暂存的 metrics.json 大于 %1 字节, 已跳过").arg(StoreIO::kMaxFileBytes)})
        EXPECT_TRUE(log.contains(line)) << line.toStdString() << "\n" << log.text().toStdString();

    EXPECT_FALSE(next.io.loadJSONFile<DiskItem>(data + "/history.json", "HistoryStore").has_value())
        << "the link's target was read as the history";
    EXPECT_TRUE(log.contains("[HistoryStore] 暂存的 history.json 无法读取, 改读磁盘上的文件: symbolic link"))
        << log.text().toStdString();
}

// Where no copy can be kept, the write is held in memory as before: the log says so once while the disk refuses
// writes, and the content reaches the disk once it takes writes. Nothing is put anywhere in the runtime folder.
TEST_F(HeldCopiesTest, WithoutACopyTheWriteIsHeldInMemoryAsBeforeAndTheLogSaysItOnce)
{
    SmallFileSystem tiny(dir.filePath("tiny"), 16 << 10);
    ASSERT_FALSE(tiny.failure()) << tiny.failure()->toStdString();
    const QString theirs = dir.filePath("theirs");
    ASSERT_TRUE(QDir().mkpath(theirs));
    ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), 65534, 65534), 0);
    ASSERT_TRUE(QDir().mkpath(dir.filePath("real")));
    ASSERT_TRUE(QFile::link(dir.filePath("real"), dir.filePath("linked")));
    struct Case {
        const char *name;
        QString runtime;
        QString file;    // within the data folder
        QString watched; // where nothing may appear
    };
    const QList<Case> cases{
        {"no runtime folder", QString(), "audio/a.wav", QString()},
        {"another user's runtime folder", theirs, "audio/b.wav", theirs},
        {"a link as the runtime folder", dir.filePath("linked"), "audio/c.wav", dir.filePath("real")},
        {"a full runtime folder", dir.filePath("tiny"), "audio/d.wav", dir.filePath("tiny")},
        {"a path outside the data folder", dir.filePath("ok"), "../e.wav", dir.filePath("ok")},
    };
    const QByteArray bytes(32 << 10, 'r');
    ASSERT_TRUE(QDir().mkpath(io.directory()));
    ASSERT_TRUE(disk.setReadOnly(true));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype before = logged("[StoreIO] ");
        std::optional<NextRun> run;
        {
            ScopedRuntimeFolder folder(c.runtime);
            run.emplace(io.directory());
        }
        StoreIO &runIO = run->io;
        runIO.writeRecordingAsync(runIO.filePath(c.file), "HistoryStore", bytes);
        runIO.writeRecordingAsync(runIO.filePath(c.file + ".2"), "HistoryStore", bytes);
        EXPECT_EQ(failingOf(runIO), QList<Data>{Data::recordings});
        const QStringList said = log.lines().filter(QRegularExpression("^\\[StoreIO\\] "));
        ASSERT_EQ(said.size(), before + 1) << log.text().toStdString();
        EXPECT_TRUE(
            said.last().startsWith(QStringLiteral("[StoreIO] %1 也未能暂存, 只保存在内存中, Quillon 崩溃时会丢失: ")
                                       .arg(QFileInfo(c.file).fileName())))
            << said.last().toStdString();
        if (!c.watched.isEmpty()) {
            EXPECT_EQ(filesUnder(c.watched), QStringList{});
        }

        ASSERT_TRUE(disk.setReadOnly(false));
        retryDue(run->clock, runIO);
        EXPECT_EQ(failingOf(runIO), QList<Data>{}) << log.text().toStdString();
        EXPECT_TRUE(readFileBytes(runIO.filePath(c.file)) == bytes);
        ASSERT_TRUE(disk.setReadOnly(true));
    }
}
