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
#include <QUuid>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Data = SaveFailures::Data;

bool setModified(const QString &path, const QDateTime &when)
{
    const timespec times[2]{{0, UTIME_OMIT}, {time_t(when.toSecsSinceEpoch()), 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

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
    EXPECT_EQ(filesUnder(held), (QStringList{"dictionary.json", "history.json"}))
        << "what is not ours stays as found; the temporary and what no start could take back go";
    for (const QString &line :
         {QStringLiteral("[StoreIO] 暂存的 audio 不是普通文件, 已跳过"),
          QStringLiteral("[StoreIO] 暂存的 dictionary.json 不是普通文件, 已跳过"),
          QStringLiteral("[StoreIO] 暂存的 history.json 不是普通文件, 已跳过"),
          QStringLiteral("[StoreIO] 暂存的 metrics.json 大于 %1 字节, 无法补存, 已删除").arg(StoreIO::kMaxFileBytes)})
        EXPECT_TRUE(log.contains(line)) << line.toStdString() << "\n" << log.text().toStdString();

    EXPECT_FALSE(next.io.loadJSONFile<DiskItem>(data + "/history.json", "HistoryStore").has_value())
        << "the link's target was read as the history";
    EXPECT_TRUE(log.contains("[HistoryStore] 暂存的 history.json 无法读取, 改读磁盘上的文件: symbolic link"))
        << log.text().toStdString();

    QString error;
    EXPECT_FALSE(HeldCopies(data, runtimePath(), 4).keep(data + "/large.json", "12345", &error))
        << "a copy past the bound would never come back";
    EXPECT_EQ(error, "大于 4 字节");
}

// Every folder of the copies is checked on the way out as the way back checks it: where one is a link (to a folder
// outside or to one of ours) or another user's, nothing is written there, the recording is said to be in memory only,
// the others' copies are kept, and what was kept comes back after a kill while nothing lands where the link points.
TEST_F(HeldCopiesTest, AFolderOfTheCopiesThatIsNotOursIsRefusedOnTheWayOutAsOnTheWayBack)
{
    const QString held = HeldCopies(io.directory(), runtimePath(), StoreIO::kMaxFileBytes).folder();
    const QString outside = dir.filePath("outside");
    struct Case {
        const char *name;
        std::function<bool()> plant; // at held + "/audio"
    };
    const QList<Case> cases{
        {"a link", [&] { return QDir().mkpath(outside) && QFile::link(outside, held + "/audio"); }},
        {"a link to a folder of ours",
         [&] { return QDir().mkpath(held + "/other") && QFile::link(held + "/other", held + "/audio"); }},
        {"another user's folder",
         [&] {
             return QDir().mkpath(held + "/audio") &&
                    ::chown(QFile::encodeName(held + "/audio").constData(), 65534, 65534) == 0;
         }},
    };
    ASSERT_TRUE(QDir().mkpath(io.directory()));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir().mkpath(held));
        ASSERT_TRUE(c.plant());
        ASSERT_TRUE(disk.setReadOnly(true));
        const QString recording = QStringLiteral("audio/%1.wav").arg(c.name);
        const QString items = QStringLiteral("%1.json").arg(c.name);
        {
            NextRun run(io.directory());
            run.io.writeRecordingAsync(run.io.filePath(recording), "HistoryStore", "RIFF in memory");
            run.io.writeJSONFileAsync(QList<DiskItem>{{"kept"}}, run.io.filePath(items), "DictionaryStore");
            EXPECT_EQ(failingOf(run.io), (QList<Data>{Data::recordings, Data::dictionary}));
            EXPECT_EQ(run.io.saveFailures().failingInMemoryOnly(), QList<Data>{Data::recordings})
                << "the recording is said to be lost with the process";
            EXPECT_EQ(logged(QStringLiteral("[StoreIO] %1 也未能暂存, 只保存在内存中, Quillon 崩溃时会丢失: ")
                                 .arg(QFileInfo(recording).fileName())),
                      1)
                << log.text().toStdString();
        } // killed: nothing flushed
        ASSERT_TRUE(disk.setReadOnly(false));
        NextRun next(io.directory());
        EXPECT_EQ(readFileBytes(io.filePath(items)), R"([{"name":"kept"}])");
        EXPECT_FALSE(QFileInfo::exists(io.filePath(recording)));
        EXPECT_EQ(filesUnder(outside), QStringList{});
        EXPECT_EQ(filesUnder(held), QStringList{});
        ASSERT_TRUE(QFile::remove(held + "/audio") || QDir(held + "/audio").removeRecursively());
    }
}

// The start writes a copy back only where the disk's file is not newer: a run in between that wrote the file (an
// older build, one without a runtime folder) keeps what it wrote. A list of records takes in the records only the copy
// holds, its own version of a record both hold winning; anything else is set aside beside it, private to the user, who
// is told where. Where the disk refuses writes at the start, the copy stays held until the disk takes what it holds:
// nothing held is given up, and nothing is kept in place to be loaded over the newer file.
TEST_F(HeldCopiesTest, TheStartWritesACopyBackOnlyOverAnOlderFileAndKeepsWhatOnlyTheCopyHoldsBesideANewerOne)
{
    const HeldCopies copies(io.directory(), runtimePath(), StoreIO::kMaxFileBytes);
    const QDateTime copied = QDateTime::fromSecsSinceEpoch(1'800'000'000);
    const auto record = [](char id, const char *v) -> QByteArray {
        return QByteArrayLiteral(R"({"id":"00000000-0000-4000-8000-00000000000)") + id + R"(","v":")" + v + R"("})";
    };
    const auto list = [](const QList<QByteArray> &records) -> QByteArray { return '[' + records.join(',') + ']'; };
    const QByteArray heldList = list({record('1', "held only"), record('2', "held"), record('3', "both")});
    const QByteArray diskList = list({record('4', "disk only"), record('2', "disk"), record('3', "both")});
    const QByteArray merged =
        list({record('4', "disk only"), record('1', "held only"), record('2', "disk"), record('3', "both")});
    struct Case {
        const char *name;
        QByteArray held;
        std::optional<int> diskSecondsAfterCopy; // none: no file on disk
        QByteArray disk;
        bool diskRefuses;
        QByteArray onDisk; // once the disk takes writes
        QByteArray aside;  // beside it, empty: none
        const char *logged;
    };
    const QList<Case> cases{
        {"no file", "held", std::nullopt, "", false, "held", "", "[StoreIO] 暂存的 a.json 已写盘"},
        {"an older file", "held", -60, "disk", false, "held", "", "[StoreIO] 暂存的 b.json 已写盘"},
        {"a file of the same time", "held", 0, "disk", false, "held", "", "[StoreIO] 暂存的 c.json 已写盘"},
        {"a newer file", "held", 1, "disk", false, "disk", "held",
         "[StoreIO] 磁盘上的 d.json 比暂存的内容新, 保留磁盘上的文件; 暂存的内容另存为 "},
        {"a newer file on a read-only disk", "held", 60, "disk", true, "disk", "held",
         "[StoreIO] 磁盘上的 e.json 比暂存的内容新, 保留磁盘上的文件; 暂存的内容仍未能写盘, 磁盘可写后另存为 "},
        {"a newer list", heldList, 1, diskList, false, merged, "",
         "[StoreIO] 磁盘上的 f.json 比暂存的内容新, 暂存的 1 条记录已并入并写盘"},
        {"a newer list on a read-only disk", heldList, 60, diskList, true, merged, "",
         "[StoreIO] 磁盘上的 g.json 比暂存的内容新, 暂存的 1 条记录已并入, 仍未能写盘: "},
        {"a newer list holding every record held", list({record('2', "held")}), 1, diskList, true, diskList, "",
         "[StoreIO] 暂存的 h.json 中的记录都已在磁盘上较新的文件中"},
        {"a newer file of the same bytes", "held", 1, "held", true, "held", "",
         "[StoreIO] 暂存的 i.json 与磁盘上较新的文件相同, 已在磁盘上"},
        {"a newer list with a record without an id", heldList, 1, list({R"({"v":"no id"})"}), false,
         list({R"({"v":"no id"})"}), heldList,
         "[StoreIO] 磁盘上的 j.json 比暂存的内容新, 保留磁盘上的文件; 暂存的内容另存为 "},
    };
    ASSERT_TRUE(QDir().mkpath(io.directory()));
    char name = 'a';
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = io.filePath(QStringLiteral("%1.json").arg(QLatin1Char(name++)));
        ASSERT_TRUE(copies.keep(file, c.held, nullptr));
        ASSERT_TRUE(setModified(copies.folder() + "/" + QFileInfo(file).fileName(), copied));
        if (c.diskSecondsAfterCopy) {
            writeFileBytes(file, c.disk);
            ASSERT_TRUE(setModified(file, copied.addSecs(*c.diskSecondsAfterCopy)));
        }
        ASSERT_TRUE(disk.setReadOnly(c.diskRefuses));
        NextRun next(io.directory());
        EXPECT_EQ(logged(c.logged), 1) << log.text().toStdString();
        const bool heldAtStart = !filesUnder(copies.folder()).isEmpty();
        EXPECT_EQ(heldAtStart, c.diskRefuses && (c.onDisk != c.disk || !c.aside.isEmpty()))
            << "given up before the disk took it";
        EXPECT_EQ(failingOf(next.io).isEmpty(), !heldAtStart);
        ASSERT_TRUE(disk.setReadOnly(false));
        retryDue(next.clock, next.io);
        EXPECT_EQ(readFileBytes(file), c.onDisk);
        const QStringList beside =
            QDir(io.directory()).entryList({QFileInfo(file).fileName() + ".held-*"}, QDir::Files | QDir::Hidden);
        EXPECT_EQ(beside.size(), c.aside.isEmpty() ? 0 : 1) << beside.join(' ').toStdString();
        const QList<SaveFailures::Aside> &told = next.io.saveFailures().setAside();
        EXPECT_EQ(told.size(), beside.size()) << "the user is told where it is";
        if (!beside.isEmpty()) {
            EXPECT_EQ(readFileBytes(io.filePath(beside.first())), c.aside);
            EXPECT_EQ(permissionBits(io.filePath(beside.first())), 0600u);
            if (!told.isEmpty()) {
                EXPECT_EQ(told.first().file, io.filePath(beside.first()));
            }
        }
        EXPECT_EQ(filesUnder(copies.folder()), QStringList{}) << "every copy is on disk now";
        EXPECT_EQ(failingOf(next.io), QList<Data>{});
    }
}

// The user's case: a dictation made while the data folder was read-only is held; another run (one without the runtime
// folder) adds a dictation of its own to the history; at the next start the folder is read-only again. The history
// shows both, and once the disk takes writes, both and the held recording are on disk and nothing stays held.
TEST_F(HeldCopiesTest, AHeldDictationJoinsANewerHistoryTheDiskRefusesAndIsWrittenOnceItTakesWrites)
{
    dictateThenCrashOnAReadOnlyDisk();
    if (HasFatalFailure())
        return;
    const QString held = heldFolder();
    ASSERT_TRUE(disk.setReadOnly(false));
    {
        std::optional<NextRun> other;
        {
            ScopedRuntimeFolder none{QString()};
            other.emplace(io.directory());
        }
        HistoryStore history(other->io, settings, sink);
        HistoryStore::NewDictation d;
        d.renderText = QStringLiteral("另一次运行的");
        history.add(d);
        history.flush();
        ASSERT_EQ(failingOf(other->io), QList<Data>{});
    }
    ASSERT_EQ(textsOnDisk(io.filePath("history.json")), (QStringList{"另一次运行的", "已写盘的"}));
    // Written after the copy, whatever the file system's clock granularity.
    ASSERT_TRUE(
        setModified(held + "/history.json", QFileInfo(io.filePath("history.json")).lastModified().addSecs(-60)));
    ASSERT_TRUE(disk.setReadOnly(true));

    NextRun next(io.directory());
    HistoryStore history(next.io, settings, sink);
    QStringList texts;
    for (const DictationRecord &r : history.records())
        texts.append(r.renderText);
    EXPECT_EQ(texts, (QStringList{"另一次运行的", "只在内存里的", "已写盘的"}));
    EXPECT_EQ(failingOf(next.io), (QList<Data>{Data::history, Data::recordings}));
    EXPECT_EQ(filesUnder(held), (QStringList{recording, "history.json"}));

    ASSERT_TRUE(disk.setReadOnly(false));
    retryDue(next.clock, next.io);
    EXPECT_EQ(failingOf(next.io), QList<Data>{});
    EXPECT_EQ(textsOnDisk(io.filePath("history.json")), (QStringList{"另一次运行的", "只在内存里的", "已写盘的"}));
    EXPECT_EQ(readFileBytes(io.filePath(recording)), "RIFF held");
    EXPECT_EQ(filesUnder(held), QStringList{});
}

// A recording the start set aside beside another file of its name goes with its record, whether it reached the disk
// or is still held for it: the history's delete leaves nothing of it behind, and nothing is written later.
TEST_F(HeldCopiesTest, ARecordingSetAsideGoesWithItsRecord)
{
    const HeldCopies copies(io.directory(), runtimePath(), StoreIO::kMaxFileBytes);
    for (const bool diskRefuses : {false, true}) {
        SCOPED_TRACE(diskRefuses ? "held for the disk" : "on disk");
        const QUuid id = QUuid::createUuid();
        const QString audio = "audio/" + Json::uuidToJson(id) + ".wav";
        DictationRecord r;
        r.schemaVersion = DictationRecord::kCurrentSchemaVersion;
        r.id = id;
        r.date = clock.now();
        r.renderText = QStringLiteral("有录音的");
        r.audioFile = QFileInfo(audio).fileName();
        writeFileBytes(io.filePath("history.json"), Json::encode(Json::encodeList(QList<DictationRecord>{r})));
        ASSERT_TRUE(copies.keep(io.filePath(audio), "RIFF held", nullptr));
        writeFileBytes(io.filePath(audio), "RIFF on disk");
        ASSERT_TRUE(
            setModified(copies.folder() + "/" + audio, QFileInfo(io.filePath(audio)).lastModified().addSecs(-60)));
        ASSERT_TRUE(disk.setReadOnly(diskRefuses));

        NextRun next(io.directory());
        HistoryStore history(next.io, settings, sink);
        ASSERT_EQ(history.records().size(), 1);
        EXPECT_EQ(failingOf(next.io).isEmpty(), !diskRefuses);
        ASSERT_EQ(next.io.saveFailures().setAside().size(), 1);
        EXPECT_TRUE(next.io.saveFailures().setAside().first().file.startsWith(io.filePath(audio) + ".held-"));
        EXPECT_EQ(next.io.saveFailures().setAside().first().data, Data::recordings);
        ASSERT_TRUE(disk.setReadOnly(false));
        history.remove({id});
        history.flush();
        retryDue(next.clock, next.io);
        EXPECT_EQ(filesUnder(io.filePath("audio")), QStringList{}) << "nothing of the recording stays";
        EXPECT_EQ(filesUnder(copies.folder()), QStringList{});
        EXPECT_EQ(failingOf(next.io), QList<Data>{});
    }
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
