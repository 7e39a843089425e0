/*
 * Exercises the session log behind an agent task: what lands on disk, what loading accepts, which
 * files pruning removes and what happens when a write fails. An append shows in memory at once,
 * while its file write goes through the serial queue, so tests wait for the queue to go idle
 * before they read what was written. Data lives in a temporary directory and time comes from a
 * test clock, which makes paths and timestamps exact. The loading and pruning tests bypass the
 * writer and place raw bytes in the sessions folder themselves.
 */
#include "LogCapture.h"
#include "TestClock.h"
#include "TestUtil.h"

#include "agent/AgentTask.h"
#include "stores/AgentHistoryStore.h"
#include "stores/AgentSessionLog.h"
#include "stores/StoreIO.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <semaphore>

using namespace std::chrono_literals;

namespace {

class AgentSessionLogTest : public ::testing::Test {
protected:
    // Declaration order matters: io is built from dir, queue and clock, and sessions from io.
    QTemporaryDir dir;
    // The odd 250 ms show that fractions survive: in seconds this is 1767225600.25, which a double
    // holds exactly, so the tests can compare with plain equality.
    TestClock clock{QDateTime::fromMSecsSinceEpoch(1767225600250, Qt::UTC)};
    SerialQueue queue{kStoreIOQueueLabel};
    StoreIO io{dir.filePath("data"), queue, clock};
    QString sessions = AgentSessionLog::sessionsDirectory(io.directory());

    // Splitting after the final line feed leaves an empty last piece, which is skipped. A line
    // that is not JSON still counts, as an empty object.
    QList<QJsonObject> linesOf(const QString &path)
    {
        QList<QJsonObject> out;
        for (const QByteArray &line : readFileBytes(path).split('\n'))
            if (!line.isEmpty())
                out.append(QJsonDocument::fromJson(line).object());
        return out;
    }

    QUrl writeLog(const QString &name, const QByteArray &bytes)
    {
        const QString path = sessions + "/" + name;
        writeFileBytes(path, bytes);
        return QUrl::fromLocalFile(path);
    }
};

} // namespace

TEST_F(AgentSessionLogTest, ANewTaskWritesItsSessionLineAndAppendsChainUp)
{
    AgentTask task("整理 /tmp 下载", io, clock);
    const QString path = sessions + "/" + task.id() + ".jsonl";
    EXPECT_EQ(task.log().url(), QUrl::fromLocalFile(path));
    // Building the task has already queued the session line, so the file can be read only after
    // this wait.
    queue.waitUntilIdle();
    const QByteArray first = readFileBytes(path);
    ASSERT_TRUE(first.endsWith("}\n")) << first.toStdString();
    EXPECT_EQ(first.count('\n'), 1);
    EXPECT_TRUE(first.contains(R"("type":"session")")) << "compact form, no spaces";
    const QJsonObject session = linesOf(path)[0];
    EXPECT_EQ(session.value("seq"), 0);
    // The first entry has nothing before it, so the key is left out rather than written as null.
    EXPECT_FALSE(session.contains("parentId"));
    EXPECT_EQ(session.value("ts").toDouble(), 1767225600.25);
    EXPECT_EQ(session.value("payload").toObject(), (QJsonObject{{"taskId", task.id()}, {"goal", "整理 /tmp 下载"}}));

    clock.advance(2s);
    task.log().append("tool_call", {{"id", "c1"}, {"name", "bash"}, {"args", R"({"cmd":"ls"})"}});
    task.log().append("tool_result", {{"id", "c1"}, {"ok", true}, {"output", "a.txt"}});
    const AgentEntry last = task.log().append("status", {{"status", "done"}, {"summary", "好了"}});
    queue.waitUntilIdle();

    const QList<QJsonObject> lines = linesOf(path);
    ASSERT_EQ(lines.size(), 4);
    // Starts at 1 because the session line has no parent; from there each entry must name the id
    // of the one before it.
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(lines[i].value("seq"), i);
        EXPECT_EQ(lines[i].value("parentId"), lines[i - 1].value("id"));
        EXPECT_EQ(AgentEntry::fromJSONObject(lines[i]), task.log().entries()[i]);
    }
    EXPECT_EQ(lines[1].value("ts"), 1767225602.25);
    EXPECT_EQ(task.log().leafId(), last.id);
    EXPECT_EQ(task.log().nextSeq(), 4);
    // byId maps an id to its index in entries(), so the fourth entry gives 3.
    EXPECT_EQ(task.log().byId().value(last.id), 3);

    // The run list reads the file as written.
    const auto row = AgentHistoryStore::parseRunFile(task.log().url());
    ASSERT_TRUE(row);
    EXPECT_EQ(row->id, task.id());
    EXPECT_EQ(row->goal, "整理 /tmp 下载");
    EXPECT_EQ(row->status, "done");
    EXPECT_EQ(row->summary, "好了");
    // Of the four entries, the tool_call and its tool_result together make one step; session and
    // status add none.
    EXPECT_EQ(row->steps, 1);
    // The row carries the time of the session line, not that of the entries added two seconds
    // later.
    EXPECT_EQ(row->date, QDateTime::fromMSecsSinceEpoch(1767225600250, Qt::UTC));

    // Read back: the same entries.
    const auto loaded = AgentSessionLog::load(task.log().url());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->entries(), task.log().entries());
    EXPECT_EQ(loaded->taskId(), task.id());
}

TEST_F(AgentSessionLogTest, LoadingSkipsBrokenLinesOneByOne)
{
    const QByteArray a = R"({"id":"A","seq":0,"ts":1767225600.5,"type":"session","payload":{"goal":"g"}})";
    const QByteArray b = R"({"id":"B","parentId":"A","seq":1,"ts":1767225601,"type":"assistant","payload":{}})";
    struct Case {
        const char *name;
        QByteArray bytes;
        QStringList ids; // empty: the file loads as none
        // The entry with the greatest seq, which need not be the last line of the file.
        QString leaf;
        // The greatest seq plus one, not the number of entries, so a gap in the numbering cannot
        // lead to a reused seq.
        qint64 nextSeq;
    };
    // Only id, seq and type are required, as C and D show by having nothing else. In their case
    // the file order is A 0, C 5, D 5, B 1: all four are kept in that order, D does not displace C
    // because its seq is equal and not greater, and the next seq is 5 + 1 = 6.
    const QList<Case> cases = {
        {"no final line feed", a + "\n" + b, {"A", "B"}, "B", 2},
        {"blank lines", "\n" + a + "\n\n\n" + b + "\n\n", {"A", "B"}, "B", 2},
        {"not JSON, half a line, an array",
         a + "\n{\"id\":\"X\",\"seq\":\n不是 JSON\n[1,2]\n" + b + "\n",
         {"A", "B"},
         "B",
         2},
        {"a seq that is a string, a fraction or missing; id or type of another type",
         a + "\n" + R"({"id":"S","seq":"1","type":"x"})" + "\n" + R"({"id":"F","seq":1.5,"type":"x"})" + "\n" +
             R"({"id":"M","type":"x"})" + "\n" + R"({"id":7,"seq":1,"type":"x"})" + "\n" +
             R"({"id":"T","seq":1,"type":null})" + "\n" + b,
         {"A", "B"},
         "B",
         2},
        {"the greatest seq twice: the first wins",
         a + "\n" + R"({"id":"C","seq":5,"type":"x"})" + "\n" + R"({"id":"D","seq":5,"type":"x"})" + "\n" + b,
         {"A", "C", "D", "B"},
         "C",
         6},
        {"only broken lines", "x\n{}\n[]\n" + QByteArray(R"({"id":"A","seq":"0","type":"x"})"), {}, {}, 0},
        {"empty", "", {}, {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto log = AgentSessionLog::load(writeLog("RUN.jsonl", c.bytes));
        if (c.ids.isEmpty()) {
            EXPECT_FALSE(log);
            continue;
        }
        ASSERT_TRUE(log);
        QStringList ids;
        for (const AgentEntry &entry : log->entries())
            ids.append(entry.id);
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(log->leafId(), c.leaf);
        EXPECT_EQ(log->nextSeq(), c.nextSeq);
        // The task id comes from the file name; no payload in the table mentions RUN.
        EXPECT_EQ(log->taskId(), "RUN");
    }
    EXPECT_FALSE(AgentSessionLog::load(QUrl::fromLocalFile(sessions + "/missing.jsonl")));
}

TEST_F(AgentSessionLogTest, EntryFieldsTakeTheirDefaults)
{
    // Unlike a bad id, seq or type, which drops the whole line, a bad optional field falls back to
    // its default and the entry stays.
    const auto log = AgentSessionLog::load(writeLog(
        "RUN.jsonl", R"({"id":"A","seq":0,"type":"session","payload":[1],"parentId":12})"
                     "\n"
                     R"({"id":"B","seq":1,"ts":"soon","type":"x","payload":"p"})"
                     "\n"
                     R"({"id":"C","seq":2,"ts":1e300,"type":"x","parentId":"B","payload":{"k":[1,{"a":null}]}})"));
    ASSERT_TRUE(log);
    const QList<AgentEntry> &e = log->entries();
    ASSERT_EQ(e.size(), 3);
    const QDateTime epoch = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    EXPECT_EQ(e[0].ts, epoch) << "no ts";
    EXPECT_TRUE(e[0].payload.isEmpty()) << "an array payload";
    EXPECT_FALSE(e[0].parentId) << "a numeric parentId";
    EXPECT_EQ(e[1].ts, epoch) << "a text ts";
    EXPECT_TRUE(e[1].payload.isEmpty());
    // 1e300 seconds does not fit a 64-bit count of milliseconds, so the conversion has to limit
    // it. The test asks for a valid date, not for a particular one.
    EXPECT_TRUE(e[2].ts.isValid()) << "a ts beyond any date";
    EXPECT_EQ(e[2].parentId, "B");
    EXPECT_EQ(e[2].payload.value("k").toArray().size(), 2);
}

TEST_F(AgentSessionLogTest, PruningKeepsTheNewestFilesAndLeavesOtherNamesAlone)
{
    const QDateTime base = QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC);
    // Sets the modification time explicitly, so the age order does not depend on how fast the
    // files are written. Qt can change a file's time only while the file is open.
    const auto make = [&](const QString &name, int minutes) {
        const QUrl url = writeLog(name, "{}\n");
        QFile file(url.toLocalFile());
        EXPECT_TRUE(file.open(QIODevice::ReadWrite));
        EXPECT_TRUE(file.setFileTime(base.addSecs(60 * minutes), QFileDevice::FileModificationTime));
    };
    for (int i = 0; i < 199; ++i)
        make(QString("T%1.jsonl").arg(i, 3, 10, QChar('0')), 1000 + i);
    // These two are the oldest files of all. If they counted, 199 + 2 would exceed the limit of
    // 200 and something would be removed.
    make("old.json", 0);
    make("old.jsonl.bak", 0);
    AgentSessionLog::prune(io, 200);
    queue.waitUntilIdle();
    EXPECT_EQ(AgentSessionLog::listSessionFiles(sessions).size(), 199);

    for (int i = 0; i < 6; ++i)
        make(QString("N%1.jsonl").arg(i), 10 + i); // older than every T file
    // There are now 199 + 6 = 205 logs, so the five oldest go: N0 to N4, at minutes 10 to 14. N5
    // stays although it is older than every T file.
    AgentSessionLog::prune(io, 200);
    queue.waitUntilIdle();
    const QStringList left = QDir(sessions).entryList(QDir::Files);
    // 200 logs plus the two files with other names.
    EXPECT_EQ(left.size(), 202);
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(left.contains(QString("N%1.jsonl").arg(i)));
    EXPECT_TRUE(left.contains("N5.jsonl"));
    EXPECT_TRUE(left.contains("old.json"));
    EXPECT_TRUE(left.contains("old.jsonl.bak"));
}

TEST_F(AgentSessionLogTest, AnUnwritableDataDirectoryLogsEachAppendAndTheTaskRunsOn)
{
    // A file where the data directory should be: no folder can be made below it.
    writeFileBytes(dir.filePath("blocked"), "x");
    StoreIO blocked(dir.filePath("blocked"), queue, clock);
    // Must exist before the task, whose construction already queues the first failing write.
    LogCapture capture;
    AgentTask task("g", blocked, clock);
    task.log().append("assistant", {{"text", "嗯"}});
    task.log().append("status", {{"status", "cancelled"}});
    queue.waitUntilIdle();

    const QString prefix = "[AgentLog] " + task.id() + ".jsonl 追加失败: ";
    QStringList failures;
    for (const QString &line : capture.lines())
        if (line.startsWith(prefix))
            failures.append(line);
    // One failure for the session line and one for each of the two appends.
    EXPECT_EQ(failures.size(), 3) << capture.text().toStdString();
    // value(0) gives an empty string when nothing was captured, so this fails instead of crashing.
    EXPECT_GT(failures.value(0).size(), prefix.size()) << "the error is named";
    EXPECT_EQ(task.log().entries().size(), 3);
    task.setStatus(AgentTask::Status::cancelled());
    EXPECT_EQ(task.status(), AgentTask::Status::cancelled());
}

TEST_F(AgentSessionLogTest, AppendsWaitForTheQueueAndKeepWhatIsThere)
{
    std::binary_semaphore hold(0);
    auto log = AgentSessionLog::open(io, clock, "T1", "g");
    queue.waitUntilIdle();
    // Occupies the serial queue, so the write of the next append has to wait behind this job.
    queue.submit([&] { hold.acquire(); });
    log->append("user", {{"text", "再快点"}});
    const QString path = log->url().toLocalFile();
    // Keep this an EXPECT: an ASSERT would leave the test with the queue still blocked on a
    // semaphore that is being destroyed.
    EXPECT_EQ(readFileBytes(path).count('\n'), 1) << "append returns before the write";
    // Must come before the wait, which could otherwise never end.
    hold.release();
    queue.waitUntilIdle();
    EXPECT_EQ(readFileBytes(path).count('\n'), 2);

    // A file that exists but cannot be opened is reported, never replaced by a new one.
    QFile::remove(path);
    ASSERT_TRUE(QDir().mkpath(path)); // a folder by that name: exists, cannot be opened as a file
    LogCapture capture;
    log->append("user", {{"text", "x"}});
    queue.waitUntilIdle();
    EXPECT_TRUE(capture.text().contains("[AgentLog] T1.jsonl 追加失败: ")) << capture.text().toStdString();
    EXPECT_TRUE(QFileInfo(path).isDir());
}
