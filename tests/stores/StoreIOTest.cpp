/*
 * Runs the JSON store IO on files in a temporary folder and checks the result of a load, the disk
 * and the log. Writes are queued, so a test flushes before it reads what was written. A file that
 * cannot be loaded is renamed to a backup that carries the clock's seconds; if no rename succeeds,
 * later writes to that path are skipped. Two tests start helper programs from the test binary's
 * folder, to see what a killed write and a quick exit leave behind.
 */
#include "LogCapture.h"
#include "TestClock.h"
#include "TestUtil.h"

#include "StoreFakes.h"

#include "stores/HistoryStore.h"
#include "stores/StoreIO.h"
#include "support/Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Keeps the permission bits with setuid, setgid and sticky, and drops the file type. A path that
// cannot be read gives 0, which fails a comparison with 0700.
mode_t modeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

using Item = NamedItem;

class StoreIOTest : public ::testing::Test {
protected:
    // Neither data nor Quillon exists yet, so the first write has two folder levels to create.
    StoreIOTest() : queue(kStoreIOQueueLabel), io(dir.filePath("data/Quillon"), queue, clock) {}

    QString path() const { return io.filePath("items.json"); }
    QStringList backups() const { return QDir(io.directory()).entryList({"items.json.corrupt-*"}, QDir::Files); }
    // A missing file and a refused one both give nullopt; only the log and the backups tell them
    // apart.
    std::optional<QList<Item>> load() { return io.loadJSONFile<Item>(path(), "ItemStore"); }

    // What every refused file must end in: the exact log line naming the backup, and a store that writes afresh.
    void expectLoggedAsMovedAsideThenWritesAfresh(const QString &backup)
    {
        ASSERT_FALSE(log.lines().isEmpty());
        // Only the start of the line is compared, because the reason after the colon differs from
        // one kind of damage to another.
        EXPECT_TRUE(log.lines().last().startsWith("[ItemStore] items.json 加载失败, 旧文件已备份为 " + backup + ": "))
            << log.lines().last().toStdString();
        io.writeJSONFileAsync(QList<Item>{{"fresh"}}, path(), "ItemStore");
        io.flush();
        EXPECT_EQ(readFileBytes(path()), R"([{"name":"fresh"}])");
    }

    // Members are built in this order: io takes its folder from dir and is handed queue and clock,
    // so all three must stand before it. Destruction runs backwards, so the folder goes last.
    QTemporaryDir dir;
    // These seconds become the suffix of the backup names that the tests expect, so both must
    // change together.
    TestClock clock{QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC)};
    SerialQueue queue;
    StoreIO io;
    LogCapture log;
};

} // namespace

TEST_F(StoreIOTest, MissingFileLoadsNothingAndLogsNothing)
{
    EXPECT_FALSE(load().has_value());
    EXPECT_TRUE(log.lines().isEmpty());
    // Must be checked before the write below, which creates the folder.
    EXPECT_FALSE(QDir(io.directory()).exists()) << "loading creates nothing";

    io.writeJSONFileAsync(QList<Item>{{"a"}}, path(), "ItemStore");
    io.flush();
    EXPECT_EQ(readFileBytes(path()), R"([{"name":"a"}])") << "the first write creates the folders and the file";
    EXPECT_EQ(modeOf(dir.filePath("data")), 0700u) << "the stores hold the user's dictations";
    EXPECT_EQ(modeOf(io.directory()), 0700u);
}

TEST_F(StoreIOTest, EmptyArrayLoadsEmptyAndStays)
{
    writeFileBytes(path(), "[]");
    auto items = load();
    ASSERT_TRUE(items.has_value());
    EXPECT_TRUE(items->isEmpty());
    EXPECT_TRUE(backups().isEmpty());
}

TEST_F(StoreIOTest, UnreadableFilesAreMovedAsideWithTheExactLine)
{
    // The first text breaks off in the middle; the second is valid JSON whose second element has
    // no name. One bad element refuses the whole file, so the good "a" is not loaded either.
    for (const QByteArray &bad : {QByteArray("[{\"name\":"), QByteArray(R"([{"name":"a"},{"other":1}])")}) {
        // Clears the backup of the previous pass; with it still there, the next one would get the
        // suffix -1.
        QDir(io.directory()).removeRecursively();
        writeFileBytes(path(), bad);
        const QString backup = QStringLiteral("items.json.corrupt-1767225600");
        EXPECT_FALSE(load().has_value());
        EXPECT_EQ(backups(), QStringList{backup});
        EXPECT_EQ(readFileBytes(io.filePath(backup)), bad);
        EXPECT_FALSE(QFile::exists(path()));
        expectLoggedAsMovedAsideThenWritesAfresh(backup);
    }
}

// A FIFO, a link to a device and a file past the bound are moved aside as they are (nothing of them is read: the
// open of a FIFO would wait for a writer, /dev/zero never ends), and the store starts empty and writes afresh.
TEST_F(StoreIOTest, WhatIsNoRegularFileWithinTheBoundIsMovedAsideUnread)
{
    const QString backup = QStringLiteral("items.json.corrupt-1767225600");
    for (const char *kind : {"fifo", "/dev/zero", "oversized"}) {
        SCOPED_TRACE(kind);
        QDir(io.directory()).removeRecursively();
        // Neither mkfifo nor link creates missing folders.
        ASSERT_TRUE(QDir().mkpath(io.directory()));
        const QByteArray name = QFile::encodeName(path());
        // Comparing with a std::string compares the text; two char pointers would compare
        // addresses.
        if (kind == std::string("fifo")) {
            ASSERT_EQ(::mkfifo(name.constData(), 0600), 0);
        } else if (kind == std::string("/dev/zero")) {
            ASSERT_TRUE(QFile::link("/dev/zero", path()));
        } else {
            writeFileBytes(path(), "[]");
            // Grows the two-byte file to one byte over the bound without writing that much data.
            ASSERT_EQ(::truncate(name.constData(), StoreIO::kMaxFileBytes + 1), 0);
        }
        EXPECT_FALSE(load().has_value());
        struct stat info {};
        // lstat looks at the entry itself; stat would follow the link and describe the device
        // instead.
        ASSERT_EQ(::lstat(QFile::encodeName(io.filePath(backup)).constData(), &info), 0);
        EXPECT_EQ(S_ISFIFO(info.st_mode), kind == std::string("fifo"));
        EXPECT_EQ(S_ISLNK(info.st_mode), kind == std::string("/dev/zero"));
        if (kind == std::string("oversized")) {
            EXPECT_EQ(info.st_size, StoreIO::kMaxFileBytes + 1);
        }
        expectLoggedAsMovedAsideThenWritesAfresh(backup);
    }
}

TEST_F(StoreIOTest, ExistingBackupOfTheSameNameIsNeverReplaced)
{
    const QString taken = io.filePath("items.json.corrupt-1767225600");
    writeFileBytes(taken, "older backup");
    writeFileBytes(path(), "not json");
    EXPECT_FALSE(load().has_value());
    EXPECT_EQ(readFileBytes(taken), "older backup");
    // The first name is taken, so the next try appends -1.
    EXPECT_EQ(readFileBytes(io.filePath("items.json.corrupt-1767225600-1")), "not json");
    EXPECT_TRUE(log.lines().last().contains("旧文件已备份为 items.json.corrupt-1767225600-1: "));
}

TEST_F(StoreIOTest, DanglingLinkUnderTheFirstBackupNameCountsAsTaken)
{
    const QString taken = io.filePath("items.json.corrupt-1767225600");
    writeFileBytes(path(), "not json");
    // QFile::exists follows links and gives false for this one, so a check based on it would take
    // the name for free.
    ASSERT_TRUE(QFile::link(dir.filePath("nowhere"), taken));
    EXPECT_FALSE(load().has_value());
    EXPECT_FALSE(io.isWriteBlocked(path()));
    EXPECT_EQ(readFileBytes(io.filePath("items.json.corrupt-1767225600-1")), "not json");
    EXPECT_EQ(QFileInfo(taken).symLinkTarget(), dir.filePath("nowhere"));
}

// The loop occupies 100 names, the bare one and -1 to -99, so the search for a free name has to
// give up within them.
TEST_F(StoreIOTest, DamagedFileThatCannotBeMovedIsLeftAloneAndWritesAreSkipped)
{
    writeFileBytes(path(), "not json");
    // A folder in the way of every backup name makes each move fail.
    for (int i = 0; i < 100; ++i)
        QDir().mkpath(io.filePath(i == 0 ? "items.json.corrupt-1767225600"
                                         : QStringLiteral("items.json.corrupt-1767225600-%1").arg(i)));
    EXPECT_FALSE(load().has_value());
    EXPECT_TRUE(io.isWriteBlocked(path()));
    io.writeJSONFileAsync(QList<Item>{{"new"}}, path(), "ItemStore");
    io.flush();
    // The damaged file is the only copy of its data, so the queued write must not replace it.
    EXPECT_EQ(readFileBytes(path()), "not json");
    EXPECT_TRUE(log.text().contains("[ItemStore] items.json 写盘已跳过"));
}

// The list is changed after each call and before the flush. A writer that held on to the caller's
// list would store "changed after the call"; two writes run out of order would leave "first".
TEST_F(StoreIOTest, LaterWriteWinsAndPayloadIsCopiedAtTheCall)
{
    QList<Item> items{{"first"}};
    io.writeJSONFileAsync(items, path(), "ItemStore");
    items[0].name = "second";
    io.writeJSONFileAsync(items, path(), "ItemStore");
    items[0].name = "changed after the call";
    io.flush();
    EXPECT_EQ(readFileBytes(path()), R"([{"name":"second"}])");
}

TEST_F(StoreIOTest, FailedWriteLogsTheExactLine)
{
    // A plain file where the folder should be: the folder cannot be created (even as root).
    writeFileBytes(io.filePath("blocker"), "x");
    // The parent of this path is a file, so the write fails before there is anything to replace.
    const QString blocked = io.filePath("blocker/items.json");
    io.writeJSONFileAsync(QList<Item>{{"a"}}, blocked, "ItemStore");
    io.flush();
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines().first().startsWith("[ItemStore] items.json 写盘失败: ")) << log.lines().first().toStdString();
}

TEST_F(StoreIOTest, WritesKilledMidwayLeaveHiddenTemporariesThatTheNextLoadSweeps)
{
    struct Case {
        const char *mode;
        const char *file;
        std::function<void(const QString &folder)> load; // loads the file the way its store does
    };
    // The history case opens a second StoreIO on the child's folder, with a queue apart from the
    // fixture's.
    SerialQueue otherQueue(kStoreIOQueueLabel);
    FakeStatisticsSink sink;
    const Case cases[] = {
        {"settings", "settings.json",
         [](const QString &folder) { EXPECT_EQ(Settings(folder + "/settings.json").intValue("a"), 1); }},
        {"history", "history.json",
         [&](const QString &folder) {
             StoreIO storeIO(folder, otherQueue, clock);
             Settings settings(folder + "/settings.json");
             EXPECT_EQ(HistoryStore(storeIO, settings, sink).records().size(), 1);
         }},
    };
    for (const Case &c : cases) {
        // Each mode has its own folder, so the leftovers of one child cannot be counted for the
        // other.
        const QString folder = dir.filePath(c.mode);
        QProcess child;
        child.start(QCoreApplication::applicationDirPath() + "/killed_write_child", {c.mode, folder});
        ASSERT_TRUE(child.waitForFinished(30000)) << c.mode;
        // QProcess reports death by a signal as CrashExit; a normal exit would mean the child was
        // not killed during its write.
        ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << c.mode << ": exit code " << child.exitCode();
        const QString temporaries = QStringLiteral(".%1.*").arg(c.file);
        EXPECT_EQ(QDir(folder).entryList({temporaries}, QDir::Files | QDir::Hidden).size(), 1) << c.mode;
        // The pattern needs a dot after the full name, so history.json itself does not match, and
        // without QDir::Hidden the dotted temporaries are not listed.
        EXPECT_EQ(QDir(folder).entryList({QStringLiteral("%1.*").arg(c.file)}, QDir::Files), QStringList{})
            << c.mode << ": no visible leftovers";
        // Has the same form as a temporary but belongs to another file, so a sweep that matched
        // too widely would delete it.
        writeFileBytes(folder + "/.other.json.Ab12Cd", "another store's temporary");
        writeFileBytes(folder + "/audio/.A1.wav.Ab12Cd", "a killed recording");
        // Besides sweeping, the load must still find its data: the value 1 in the settings, one
        // record in the history.
        c.load(folder);
        EXPECT_EQ(QDir(folder).entryList({temporaries}, QDir::Files | QDir::Hidden), QStringList{}) << c.mode;
        EXPECT_TRUE(QFile::exists(folder + "/.other.json.Ab12Cd")) << c.mode;
        // Expected to stay after the settings load and to be gone after the history load.
        EXPECT_EQ(QFile::exists(folder + "/audio/.A1.wav.Ab12Cd"), c.file != QLatin1String("history.json"))
            << c.mode << ": the history sweeps its recordings too";
    }
}

TEST_F(StoreIOTest, ChildThatQuitsRightAfterAWriteLeavesTheFileWhole)
{
    const QString child = QCoreApplication::applicationDirPath() + "/store_flush_child";
    const QString target = dir.filePath("child/big.json");
    QProcess process;
    process.start(child, {target});
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    const QByteArray bytes = readFileBytes(target);
    QString error;
    // A file cut short would not parse, and the count of 20000 shows that no element is missing.
    auto value = Json::parse(bytes, &error);
    ASSERT_TRUE(value) << error.toStdString();
    EXPECT_EQ(value->toArray().size(), 20000);
}
