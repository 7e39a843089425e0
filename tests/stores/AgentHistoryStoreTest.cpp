/*
 * Exercises how session logs, with one JSON object per line, become history rows: parseRunFile()
 * turns one file into a row or nothing, listSessionFiles() orders the files, and the store loads,
 * reloads and deletes them. The fixture writes logs straight into the sessions folder of a
 * temporary directory and sets their modification times, because both the duration and the list
 * order depend on them. Loading finishes only after events are pumped, so the store tests wait for
 * loading() to turn false before reading rows. Checks on deleted files come after io.flush().
 */
#include "StoreFakes.h"
#include "TestClock.h"
#include "TestUtil.h"

#include "stores/AgentHistoryStore.h"
#include "stores/AgentSessionLog.h"
#include "stores/StoreIO.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Unix seconds of the runs' start in the fixtures.
constexpr qint64 kStart = 1767225600;

QByteArray line(const QByteArray &json)
{
    return json + '\n';
}

// The goal argument is a raw JSON member, not a plain string, so a case can pass an empty or
// mistyped goal.
QByteArray session(const QByteArray &goal = R"("goal":"整理下载文件夹")")
{
    return line(R"({"id":"S","seq":0,"ts":1767225600.5,"type":"session","payload":{"taskId":"T",)" + goal + "}}");
}

// arg() fills each %1 with the same number: toolCall(3) has id C3, seq 3 and call id call3.
QByteArray toolCall(int n)
{
    return line(QStringLiteral(R"({"id":"C%1","parentId":"P","seq":%1,"ts":1767225601,"type":"tool_call",)"
                               R"("payload":{"id":"call%1","name":"shell","args":"ls"}})")
                    .arg(n)
                    .toUtf8());
}

// The payload is pasted in as raw JSON, so it may also be something other than an object. The ts
// lies 100 s after kStart, yet the rows expect 59.5 s: the duration follows the file's
// modification time, not this line.
QByteArray status(const QByteArray &payload)
{
    return line(R"({"id":"X","seq":9,"ts":1767225700,"type":"status","payload":)" + payload + "}");
}

class AgentHistoryStoreTest : public ::testing::Test {
protected:
    AgentHistoryStoreTest()
        : queue(kStoreIOQueueLabel)
        , io(dir.filePath("data"), queue, clock)
        , sessions(AgentSessionLog::sessionsDirectory(io.directory()))
    {}

    // Writes a session file and sets its modification time to kStart + modifiedAfterStart.
    QString writeLog(const QString &id, const QByteArray &bytes, qint64 modifiedAfterStart = 60,
                     const QString &extension = "jsonl")
    {
        const QString path = sessions + "/" + id + "." + extension;
        writeFileBytes(path, bytes);
        // setFileTime() needs an open file. ReadWrite keeps the bytes just written, where
        // WriteOnly alone would truncate them.
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadWrite));
        EXPECT_TRUE(file.setFileTime(QDateTime::fromSecsSinceEpoch(kStart + modifiedAfterStart, Qt::UTC),
                                     QFileDevice::FileModificationTime));
        return path;
    }

    // The log is written as RUN.jsonl, and the row's id is expected to be RUN although the session
    // line itself carries S and T: the id comes from the file name.
    std::optional<AgentHistoryRow> parse(const QByteArray &bytes, qint64 modifiedAfterStart = 60)
    {
        return AgentHistoryStore::parseRunFile(QUrl::fromLocalFile(writeLog("RUN", bytes, modifiedAfterStart)));
    }

    static QStringList ids(const QList<AgentHistoryRow> &rows)
    {
        QStringList out;
        for (const auto &r : rows)
            out.append(r.id);
        return out;
    }

    // Members are built in this order: io takes the directory, queue and clock, and sessions is
    // derived from io. Destruction runs backwards, so io goes before the queue and clock it was
    // given. Reordering these declarations would hand io members that are not constructed yet.
    QTemporaryDir dir;
    TestClock clock;
    SerialQueue queue;
    StoreIO io;
    QString sessions;
    FakeRunningAgentTasks running;
};

} // namespace

TEST_F(AgentHistoryStoreTest, LogFilesGiveTheirRows)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        QString goal;
        QString status;
        QString summary;
        qint64 steps;
    };
    // An assistant line that merely mentions tool_call in its text. Counting steps by searching
    // for that word would give 1 where the case expects 0.
    const QByteArray escapedToolCall =
        line(R"({"id":"A","seq":2,"ts":1,"type":"assistant","payload":{"text":"{\"type\":\"tool_call\"} tool_call"}})");
    // Without a status text the row stays running, even if the payload brings a summary. The last
    // status line decides, and summary is preferred to reason. A missing or mistyped goal gets the
    // placeholder, but an empty string is kept.
    const Case cases[] = {
        {"session line only", session(), "整理下载文件夹", "running", "", 0},
        {"done", session() + toolCall(1) + toolCall(2) + status(R"({"status":"done","summary":"完成了"})"),
         "整理下载文件夹", "done", "完成了", 2},
        {"tool calls after the status line still count",
         session() + status(R"({"status":"cancelled"})") + toolCall(3) + toolCall(4), "整理下载文件夹", "cancelled", "",
         2},
        {"last status line wins, its reason is the summary",
         session() + status(R"({"status":"done","summary":"早先"})") +
             status(R"({"status":"failed","reason":"max_turns"})"),
         "整理下载文件夹", "failed", "max_turns", 0},
        {"summary before reason", session() + status(R"({"status":"failed","summary":"S","reason":"R"})"),
         "整理下载文件夹", "failed", "S", 0},
        {"status without a status text", session() + status(R"({"summary":"S"})"), "整理下载文件夹", "running", "S", 0},
        {"status payload not an object", session() + status(R"("done")"), "整理下载文件夹", "running", "", 0},
        {"broken and blank lines are skipped",
         "\n" + session() + "\n\n" + status(R"({"status":"done","summary":"ok"})") + "{not json\n" +
             line(R"(["type","status"])") + escapedToolCall,
         "整理下载文件夹", "done", "ok", 0},
        {"empty goal stays empty", session(R"("goal":"")"), "", "running", "", 0},
        {"goal not a string", session(R"("goal":5)"), "(无目标)", "running", "", 0},
        {"no payload", line(R"({"id":"S","seq":0,"ts":1767225600.5,"type":"session"})"), "(无目标)", "running", "", 0},
    };
    for (const auto &c : cases) {
        const auto row = parse(c.bytes);
        ASSERT_TRUE(row) << c.name;
        EXPECT_EQ(row->goal, c.goal) << c.name;
        EXPECT_EQ(row->status, c.status) << c.name;
        EXPECT_EQ(row->summary, c.summary) << c.name;
        EXPECT_EQ(row->steps, c.steps) << c.name;
        EXPECT_EQ(row->id, "RUN");
        // The session's ts of 1767225600.5 must keep its half second: kStart * 1000 + 500 ms. The
        // file is modified at kStart + 60, so the duration is 60 - 0.5 = 59.5 s.
        EXPECT_EQ(row->date, QDateTime::fromMSecsSinceEpoch(kStart * 1000 + 500, Qt::UTC)) << c.name;
        EXPECT_DOUBLE_EQ(row->durationSec, 59.5) << c.name;
    }
}

TEST_F(AgentHistoryStoreTest, StartTimesAndDurations)
{
    // The file time is 100.5 s before the session's ts, and the negative difference is clamped to
    // 0.
    const auto early = parse(session(), -100);
    ASSERT_TRUE(early);
    EXPECT_EQ(early->durationSec, 0) << "a file older than its start gives no negative duration";

    // Without a ts the start falls back to the epoch, so the duration becomes the whole
    // modification time in seconds.
    const auto noTs = parse(line(R"({"id":"S","seq":0,"type":"session","payload":{"goal":"g"}})"));
    ASSERT_TRUE(noTs);
    EXPECT_EQ(noTs->date, QDateTime::fromMSecsSinceEpoch(0, Qt::UTC));
    EXPECT_DOUBLE_EQ(noTs->durationSec, double(kStart + 60));

    // 1e300 seconds cannot be held as 64-bit milliseconds, so the start falls back to the epoch as
    // if ts were missing.
    const auto hugeTs = parse(line(R"({"ts":1e300,"type":"session"})"));
    ASSERT_TRUE(hugeTs);
    EXPECT_EQ(hugeTs->date, QDateTime::fromMSecsSinceEpoch(0, Qt::UTC));
}

TEST_F(AgentHistoryStoreTest, UnusableLogsGiveNoRow)
{
    // The first non-blank line has to be a JSON object. A good session line after "not json" or
    // [1,2] does not rescue the file, whereas broken lines further down are merely skipped.
    const QByteArray unusable[] = {QByteArray(), "\n\n", "not json\n" + session(), line("[1,2]") + session(),
                                   "\"text\"\n"};
    for (const QByteArray &bytes : unusable)
        EXPECT_FALSE(parse(bytes)) << bytes.toStdString();
    EXPECT_FALSE(AgentHistoryStore::parseRunFile(QUrl::fromLocalFile(sessions + "/missing.jsonl")));
}

TEST_F(AgentHistoryStoreTest, SessionFilesAreListedNewestFirst)
{
    // Has to run before the first writeLog(), while the sessions folder does not exist yet.
    EXPECT_TRUE(AgentSessionLog::listSessionFiles(sessions).isEmpty()) << "a missing folder lists nothing";
    writeLog("B", session(), 20);
    writeLog("A", session(), 30);
    writeLog("C", session(), 10);
    // The hidden file is the newest accepted one and must be listed. D and E are newer still, so
    // they would head the list if their extensions were let through.
    writeLog(".hidden", session(), 40);
    writeLog("D", session(), 50, "json");
    writeLog("E", session(), 50, "jsonl.bak");
    QStringList names;
    for (const QUrl &url : AgentSessionLog::listSessionFiles(sessions))
        names.append(url.fileName());
    EXPECT_EQ(names, QStringList({".hidden.jsonl", "A.jsonl", "B.jsonl", "C.jsonl"}));
}

TEST_F(AgentHistoryStoreTest, LoadPublishesRowsInListingOrder)
{
    writeLog("OLD", session() + status(R"({"status":"done","summary":"s"})"), 10);
    writeLog("NEW", session(), 20);
    // The newest file gives no row, so it must vanish from the list without leaving a gap or
    // stopping the others.
    writeLog("BROKEN", "garbage\n", 30);
    AgentHistoryStore store(io, running);
    QSignalSpy loadingSpy(&store, &AgentHistoryStore::loadingChanged);
    QSignalSpy rowsSpy(&store, &AgentHistoryStore::rowsChanged);
    EXPECT_FALSE(store.everLoaded());
    store.load();
    // Both flags are set before load() returns; the rows follow once events are pumped.
    EXPECT_TRUE(store.loading());
    EXPECT_TRUE(store.everLoaded());
    ASSERT_TRUE(pumpUntil([&] { return !store.loading(); }));
    EXPECT_EQ(ids(store.rows()), QStringList({"NEW", "OLD"}));
    EXPECT_EQ(store.rows()[1].status, "done");
    // Loading goes on once and off once, and the rows are published in one change rather than file
    // by file.
    EXPECT_EQ(loadingSpy.count(), 2);
    EXPECT_EQ(rowsSpy.count(), 1);
}

TEST_F(AgentHistoryStoreTest, ReloadAfterATaskOnlyOnceTheListWasLoaded)
{
    writeLog("ONE", session(), 10);
    AgentHistoryStore store(io, running);
    store.reloadIfLoaded();
    // Flushing and draining give a reload that was started by mistake the chance to show up before
    // the checks.
    io.flush();
    drainEvents();
    EXPECT_FALSE(store.loading());
    EXPECT_FALSE(store.everLoaded());
    EXPECT_TRUE(store.rows().isEmpty());

    store.load();
    ASSERT_TRUE(pumpUntil([&] { return !store.loading(); }));
    // A log line queued before the refresh is read by it.
    io.submit([this] { writeLog("TWO", session() + status(R"({"status":"done","summary":"s"})"), 20); });
    store.reloadIfLoaded();
    ASSERT_TRUE(pumpUntil([&] { return store.rows().size() == 2 && !store.loading(); }));
    EXPECT_EQ(store.rows()[0].id, "TWO");
    EXPECT_EQ(store.rows()[0].status, "done");
}

TEST_F(AgentHistoryStoreTest, DeletingSkipsRunningTasks)
{
    const QString a = writeLog("A", session(), 30);
    const QString b = writeLog("B", session(), 20);
    const QString c = writeLog("C", session(), 10);
    AgentHistoryStore store(io, running);
    store.load();
    ASSERT_TRUE(pumpUntil([&] { return !store.loading(); }));

    QSignalSpy rowsSpy(&store, &AgentHistoryStore::rowsChanged);
    // An unknown id changes nothing and emits no signal.
    store.remove({"nope"});
    EXPECT_EQ(rowsSpy.count(), 0);
    EXPECT_EQ(store.rows().size(), 3);

    running.running = {"B"};
    store.remove({"B"});
    EXPECT_EQ(rowsSpy.count(), 0) << "only a running task was asked for";

    // B is still marked as running, so it keeps both its row and its file while A and C lose
    // theirs. The rows are updated by the time removeAll() returns; the files are checked only
    // after the flush.
    store.removeAll();
    EXPECT_EQ(ids(store.rows()), QStringList{"B"});
    io.flush();
    EXPECT_FALSE(QFile::exists(a));
    EXPECT_TRUE(QFile::exists(b));
    EXPECT_FALSE(QFile::exists(c));
}
