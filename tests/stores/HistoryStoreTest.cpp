#include "LogCapture.h"
#include "StoreFakes.h"
#include "TestClock.h"
#include "TestUtil.h"

#include "stores/HistoryStore.h"
#include "stores/StoreIO.h"
#include "support/Settings.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>

namespace {

// Holds the store queue where it is submitted until opened; reached() returns once the queue got there, with every
// item submitted before it run.
class QueueGate {
public:
    explicit QueueGate(StoreIO &io)
    {
        io.submit([this, release = m_release.get_future().share()] {
            m_reached.set_value();
            release.wait();
        });
    }
    ~QueueGate() { open(); }
    void reached() { m_reachedFuture.wait(); }
    void open()
    {
        if (!m_open)
            m_release.set_value();
        m_open = true;
    }

private:
    std::promise<void> m_reached;
    std::future<void> m_reachedFuture = m_reached.get_future();
    std::promise<void> m_release;
    bool m_open = false;
};

class HistoryStoreTest : public ::testing::Test {
protected:
    HistoryStoreTest()
        : queue(kStoreIOQueueLabel)
        , io(dir.filePath("data"), queue, clock)
        , settings(dir.filePath("settings.json"))
    {}

    QString historyPath() const { return io.filePath("history.json"); }
    QString audioPath(const QString &name) const { return io.filePath("audio/" + name); }

    std::unique_ptr<HistoryStore> open() { return std::make_unique<HistoryStore>(io, settings, sink); }

    // Loads what is on disk, after every queued write.
    QList<DictationRecord> onDisk()
    {
        io.flush();
        return readDisk();
    }

    // Loads what is on disk now.
    QList<DictationRecord> readDisk()
    {
        QString error;
        auto value = Json::parse(readFileBytes(historyPath()), &error);
        EXPECT_TRUE(value) << error.toStdString();
        auto records = Json::decodeList<DictationRecord>(value.value_or(QJsonArray{}), &error);
        return records.value_or(QList<DictationRecord>{});
    }

    // A current record dated secondsAgo before now, with a recording on disk when withAudio.
    DictationRecord record(const QString &text, qint64 secondsAgo, bool withAudio = false)
    {
        DictationRecord r;
        r.id = QUuid::createUuid();
        r.date = clock.now().addSecs(-secondsAgo);
        r.rawTextFromASR = r.dictionaryRenderText = r.localRuleRenderText = r.LLMRenderText = text;
        r.textBeforeHUDReview = r.textAfterHUDReview = r.renderText = text;
        r.durationSec = 1;
        if (withAudio) {
            r.audioFile = Json::uuidToJson(r.id) + ".wav";
            writeFileBytes(audioPath(*r.audioFile), "RIFF");
        }
        return r;
    }

    // Flushes until done holds: recordings are removed a slice at a time, each slice behind what came meanwhile.
    bool settles(const std::function<bool()> &done)
    {
        QDeadlineTimer deadline(20000);
        while (!done()) {
            if (deadline.hasExpired())
                return false;
            io.flush();
        }
        return true;
    }

    // Whether the file holds exactly these records, in this order; says how it differs.
    static ::testing::AssertionResult holds(const QList<DictationRecord> &disk, const QList<DictationRecord> &expected)
    {
        if (disk.size() != expected.size())
            return ::testing::AssertionFailure() << disk.size() << " records, not " << expected.size();
        for (qsizetype i = 0; i < disk.size(); ++i)
            if (disk[i].id != expected[i].id)
                return ::testing::AssertionFailure() << "another record at " << i;
        return ::testing::AssertionSuccess();
    }

    // How many of the records' recordings are on disk.
    qsizetype recordingsOf(const QList<DictationRecord> &records) const
    {
        return std::count_if(records.cbegin(), records.cend(), [&](const DictationRecord &r) {
            return r.audioFile && QFile::exists(audioPath(*r.audioFile));
        });
    }

    void writeHistory(const QList<DictationRecord> &records)
    {
        writeFileBytes(historyPath(), Json::encode(Json::encodeList(records)));
    }

    static HistoryStore::NewDictation dictation(const QString &text, QByteArray audio = {})
    {
        HistoryStore::NewDictation d;
        d.rawTextFromASR = d.dictionaryRenderText = d.localRuleRenderText = d.LLMRenderText = text;
        d.textBeforeHUDReview = d.textAfterHUDReview = d.renderText = text;
        d.audioWAV = std::move(audio);
        d.durationSec = 1.5;
        return d;
    }

    QTemporaryDir dir;
    TestClock clock;
    SerialQueue queue;
    StoreIO io;
    Settings settings;
    FakeStatisticsSink sink;
};

} // namespace

TEST_F(HistoryStoreTest, LegacyFileIsMigratedAndRewrittenAtLoad)
{
    const QByteArray legacy = R"([
        {"id":"11111111-2222-4333-8444-555555555555","date":10,"durationSec":3,"appName":"终端",
         "rawText":"A","finalText":"B","reviewOriginalText":"C","sentText":"x",
         "textEvents":[{"stage":"asr.final","afterText":"A1"},{"stage":"asr.final","afterText":"A2"},
                       {"stage":"review.edited","afterText":"E"}]},
        {"id":"21111111-2222-4333-8444-555555555555","date":5,"durationSec":1,"schemaVersion":2,
         "rawText":"old","textEvents":[{"stage":"asr.final"}]}
    ])";
    writeFileBytes(historyPath(), legacy);
    auto store = open();
    ASSERT_EQ(store->records().size(), 2);
    const auto &first = store->records()[0];
    EXPECT_EQ(first.rawTextFromASR, "A2");
    EXPECT_EQ(first.LLMRenderText, "C");
    EXPECT_EQ(first.textAfterHUDReview, "E");
    EXPECT_EQ(first.renderText, "B");
    EXPECT_EQ(store->records()[1].renderText, "old") << "a malformed event list is read as none";

    io.flush();
    const QJsonArray written = Json::parse(readFileBytes(historyPath()), nullptr)->toArray();
    ASSERT_EQ(written.size(), 2);
    for (const auto &item : written) {
        const QJsonObject o = item.toObject();
        EXPECT_EQ(o.value("schemaVersion").toInteger(), 3);
        EXPECT_FALSE(o.contains("rawText") || o.contains("textEvents") || o.contains("finalText"));
        EXPECT_TRUE(o.contains("textBeforeHUDReview"));
    }
    EXPECT_EQ(written[0].toObject().value("renderText").toString(), "B");

    // A file of current records is left as it is.
    const QByteArray current = readFileBytes(historyPath()) + "\n";
    writeFileBytes(historyPath(), current);
    auto again = open();
    io.flush();
    EXPECT_EQ(readFileBytes(historyPath()), current);
}

TEST_F(HistoryStoreTest, DatesAreKeptExactlyAndOneOutOfRangeCostsOnlyItsOwnDate)
{
    const QString a = Json::uuidToJson(QUuid::createUuid());
    const QString b = Json::uuidToJson(QUuid::createUuid());
    const QString file = QStringLiteral(R"([
        {"id":"%1","date":788915000.123456,"durationSec":1,"rawText":"legacy"},
        {"id":"%2","date":1e15,"durationSec":2,"renderText":"far away"}
    ])");
    writeFileBytes(historyPath(), file.arg(a, b).toUtf8());
    settings.setValue("history.retention", "day");
    auto store = open();
    ASSERT_EQ(store->records().size(), 2) << "one odd date does not cost the file";
    EXPECT_EQ(store->records()[0].rawTextFromASR, "legacy");
    EXPECT_FALSE(store->records()[1].date.isValid());
    EXPECT_EQ(store->records()[1].renderText, "far away");

    // The legacy record is written back at once: every date exactly as it stood.
    store->add(dictation("new"));
    io.flush();
    const QJsonArray written = Json::parse(readFileBytes(historyPath()), nullptr)->toArray();
    ASSERT_EQ(written.size(), 3);
    EXPECT_EQ(written[1].toObject().value("date").toDouble(), 788915000.123456);
    EXPECT_EQ(written[2].toObject().value("date").toDouble(), 1e15);
}

TEST_F(HistoryStoreTest, DamagedFileIsMovedAsideAndHistoryStartsEmpty)
{
    writeFileBytes(historyPath(),
                   R"([{"id":"11111111-2222-4333-8444-555555555555","date":"yesterday","durationSec":1}])");
    LogCapture log;
    auto store = open();
    EXPECT_TRUE(store->records().isEmpty());
    EXPECT_EQ(QDir(io.directory()).entryList({"history.json.corrupt-*"}).size(), 1);
    EXPECT_TRUE(log.text().contains("[HistoryStore] history.json 加载失败"));
}

TEST_F(HistoryStoreTest, AddStoresTheRecordItsRecordingAndReportsItOnce)
{
    auto store = open();
    QSignalSpy changed(store.get(), &HistoryStore::recordsChanged);
    auto d = dictation(QString::fromUtf8("你好👍🏽 ok"), "RIFF....WAVE");
    d.appName = "备忘录";
    d.polishFailureReason = "模型超时";
    d.statisticsScope = StatisticsScope{"https://svc.example", "u1"};
    const QUuid id = store->add(d);

    ASSERT_EQ(store->records().size(), 1);
    const DictationRecord &rec = store->records().first();
    EXPECT_EQ(rec.id, id);
    EXPECT_EQ(rec.date, clock.now());
    EXPECT_EQ(rec.schemaVersion, 3);
    EXPECT_EQ(rec.appName, "备忘录");
    EXPECT_EQ(rec.polishFailureReason, "模型超时");
    const QString wavName = Json::uuidToJson(id) + ".wav";
    EXPECT_EQ(rec.audioFile, wavName);
    EXPECT_GE(changed.count(), 1);

    ASSERT_EQ(sink.calls.size(), 1);
    EXPECT_EQ(sink.calls[0].id, id);
    EXPECT_EQ(sink.calls[0].date, clock.now());
    EXPECT_EQ(sink.calls[0].durationSec, 1.5);
    EXPECT_EQ(sink.calls[0].characters, 6) << "user-perceived characters of the delivered text";
    EXPECT_EQ(sink.calls[0].scope, d.statisticsScope);

    EXPECT_EQ(onDisk(), store->records());
    EXPECT_EQ(readFileBytes(audioPath(wavName)), "RIFF....WAVE");
    EXPECT_EQ(store->audioURL(rec), QUrl::fromLocalFile(audioPath(wavName)));

    store->add(dictation("无录音"));
    EXPECT_EQ(sink.calls.size(), 2);
    EXPECT_FALSE(store->records().first().audioFile);
    EXPECT_FALSE(store->audioURL(store->records().first()));
    EXPECT_EQ(QDir(io.filePath("audio")).entryList(QDir::Files).size(), 1);
}

TEST_F(HistoryStoreTest, The501stDictationRemovesTheOldestRecordAndItsRecording)
{
    QList<DictationRecord> records;
    for (int i = 0; i < 500; ++i)
        records.append(record(QString::number(i), i, i >= 498));
    writeHistory(records);
    auto store = open();
    store->add(dictation("newest"));
    ASSERT_EQ(store->records().size(), 500);
    EXPECT_EQ(store->records().first().renderText, "newest");
    EXPECT_EQ(store->records().last().renderText, "498");
    const auto disk = onDisk();
    ASSERT_EQ(disk.size(), 500);
    EXPECT_EQ(disk.first().renderText, "newest");
    EXPECT_FALSE(QFile::exists(audioPath(*records[499].audioFile)));
    EXPECT_TRUE(QFile::exists(audioPath(*records[498].audioFile)));
}

// A history far beyond the cap (a data folder from another machine or an older version) is read off the main thread
// and cut to its newest 500 there; a dictation delivered meanwhile is kept in front, and the file is not written
// before the whole list is in, so nothing read is lost by an early save. The cut records' recordings go with the
// next save. Both ways the list gets in: the event loop, or the flush at quit.
TEST_F(HistoryStoreTest, AHistoryBeyondTheCapIsReadAndCutOffTheMainThread)
{
    QList<DictationRecord> records;
    const QString text = QString(40, QChar(0x8bcd)); // 40 CJK characters: the file is well over a megabyte
    for (int i = 0; i < 2000; ++i)
        records.append(record(text + QString::number(i), i + 10, i == 0 || i == 499 || i == 500 || i == 1999));
    for (const bool byFlush : {false, true}) {
        SCOPED_TRACE(byFlush);
        writeHistory(records);
        for (int i : {0, 499, 500, 1999})
            writeFileBytes(audioPath(*records[i].audioFile), "RIFF");
        const QByteArray file = readFileBytes(historyPath());
        ASSERT_GT(file.size(), 1024 * 1024);

        auto store = open();
        EXPECT_TRUE(store->isLoading());
        EXPECT_TRUE(store->records().isEmpty()) << "the start does not wait for the file";
        QSignalSpy changed(store.get(), &HistoryStore::recordsChanged);
        store->add(dictation("meanwhile"));
        ASSERT_EQ(store->records().size(), 1);
        io.flush();
        EXPECT_EQ(readFileBytes(historyPath()), file) << "no list is written before the file is in";

        if (byFlush)
            store->flush();
        else
            ASSERT_TRUE(pumpUntil([&] { return !store->isLoading(); }));
        EXPECT_FALSE(store->isLoading());
        EXPECT_GE(changed.size(), 1);
        ASSERT_EQ(store->records().size(), 500);
        EXPECT_EQ(store->records()[0].renderText, "meanwhile");
        EXPECT_EQ(store->records()[1].id, records[0].id);
        EXPECT_EQ(store->records()[499].id, records[498].id);

        const auto disk = onDisk();
        ASSERT_EQ(disk.size(), 500);
        EXPECT_EQ(disk[0].renderText, "meanwhile");
        EXPECT_EQ(disk[499].id, records[498].id);
        EXPECT_TRUE(QFile::exists(audioPath(*records[0].audioFile)));
        for (int i : {499, 500, 1999})
            EXPECT_FALSE(QFile::exists(audioPath(*records[i].audioFile))) << i;
        store.reset();
        io.flush();
    }
}

// Retention at start judges every record the file holds, not only the newest 500 held in memory: three years of
// dictations with "365d" leave the year on disk with its recordings, and the rest go with theirs. The records past
// the newest 500 stay in the file through the page's saves (a later retention reaches them too) until a dictation
// cuts the whole list to 500.
TEST_F(HistoryStoreTest, RetentionAtStartJudgesEveryRecordTheFileHolds)
{
    settings.setValue("history.retention", QStringLiteral("365d"));
    constexpr qint64 kYear = 31536000;
    constexpr qint64 kStep = kYear / 1000; // 1,000 records a year, three years
    QList<DictationRecord> records;
    for (int i = 0; i < 3000; ++i)
        records.append(record(QString::number(i), 10 + i * kStep, true));
    writeHistory(records);

    auto store = open();
    ASSERT_TRUE(pumpUntil([&] { return !store->isLoading(); }));
    ASSERT_EQ(store->records().size(), 500);
    EXPECT_EQ(store->records().last().id, records[499].id);
    EXPECT_TRUE(holds(onDisk(), records.mid(0, 1000))) << "the year, in its order";
    EXPECT_TRUE(settles([&] { return recordingsOf(records.mid(1000)) == 0; }));
    EXPECT_EQ(recordingsOf(records.mid(0, 1000)), 1000);

    // The next start has nothing to do.
    store.reset();
    const QByteArray file = readFileBytes(historyPath());
    store = open();
    ASSERT_TRUE(pumpUntil([&] { return !store->isLoading(); }));
    io.flush();
    EXPECT_EQ(readFileBytes(historyPath()), file);

    // A record deleted on the page: the older ones stay in the file.
    store->remove({records[0].id});
    EXPECT_TRUE(holds(onDisk(), records.mid(1, 999)));
    EXPECT_TRUE(settles([&] { return recordingsOf(records.mid(0, 1)) == 0; }));
    // Sixty days on, retention applied by the page reaches the records past the newest 500 as well.
    clock.setNow(clock.now().addSecs(60 * 86400));
    store->applyRetention(false);
    const qsizetype lastKept = (kYear - 60 * 86400 - 10) / kStep;
    EXPECT_TRUE(holds(onDisk(), records.mid(1, lastKept)));
    EXPECT_TRUE(settles([&] { return recordingsOf(records.mid(lastKept + 1)) == 0; }));
    EXPECT_EQ(recordingsOf(records.mid(1, lastKept)), lastKept);

    // A dictation cuts the whole list to 500.
    store->add(dictation("new"));
    const auto disk = onDisk();
    ASSERT_EQ(disk.size(), 500);
    EXPECT_EQ(disk.first().renderText, "new");
    EXPECT_EQ(disk.last().id, records[499].id);
    EXPECT_TRUE(settles([&] { return recordingsOf(records.mid(500)) == 0; }));
    EXPECT_EQ(recordingsOf(records.mid(1, 499)), 499);
}

// The first dictation of a long history writes its list of 500 at once and removes the thousands of recordings the
// list no longer names after it, a slice at a time behind later saves. A quit (the store going) stops the removals
// without losing a save, and the next start finishes them.
TEST_F(HistoryStoreTest, RecordingsOfACutHistoryGoAfterTheSavesAndAfterAQuit)
{
    QList<DictationRecord> records;
    for (int i = 0; i < 5000; ++i)
        records.append(record(QString::number(i), 10 + i, true));
    writeHistory(records);
    auto store = open();
    ASSERT_TRUE(pumpUntil([&] { return !store->isLoading(); }));
    const QList<DictationRecord> cut = records.mid(499);

    store->add(dictation("first"));
    QueueGate first(io);
    first.reached();
    QList<DictationRecord> disk = readDisk();
    ASSERT_EQ(disk.size(), 500);
    EXPECT_EQ(disk.first().renderText, "first");
    EXPECT_GT(recordingsOf(cut), 4000) << "the list was written before the removals, not after them";

    // Another dictation while the removals go on: its list does not wait for them.
    store->add(dictation("second"));
    QueueGate second(io);
    first.open();
    second.reached();
    disk = readDisk();
    ASSERT_EQ(disk.size(), 500);
    EXPECT_EQ(disk.first().renderText, "second");
    EXPECT_GT(recordingsOf(cut), 4000);

    // The quit: the saves are in, the removals stop where they are.
    store.reset();
    second.open();
    io.flush();
    EXPECT_EQ(readDisk().first().renderText, "second");
    const qsizetype left = recordingsOf(records.mid(498));
    EXPECT_GT(left, 4000);

    // The next start finishes them, and only them.
    store = open();
    EXPECT_TRUE(settles([&] { return recordingsOf(records.mid(498)) == 0; })) << left;
    EXPECT_EQ(recordingsOf(records.mid(0, 498)), 498);
    EXPECT_EQ(QDir(io.filePath("audio")).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 498)
        << "nothing else is left in the folder";
}

TEST_F(HistoryStoreTest, EachRetentionPrunesExactlyAtItsBoundary)
{
    struct Case {
        const char *setting; // nullptr: absent
        qint64 window;       // 0: nothing expires
    };
    const Case cases[] = {{"1d", 86400},  {"7d", 604800}, {"30d", 2592000}, {"365d", 31536000},
                          {"forever", 0}, {"2d", 0},      {nullptr, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "absent");
        QDir(io.directory()).removeRecursively();
        if (c.setting)
            settings.setValue("history.retention", QString::fromLatin1(c.setting));
        else
            settings.remove("history.retention");
        const qint64 window = c.window ? c.window : 31536000LL * 50;
        const auto kept = record("kept", window, true);
        const auto expired = record("expired", window + 1, true);
        writeHistory({kept, expired});
        const QByteArray before = readFileBytes(historyPath());

        auto store = open();
        if (c.window) {
            ASSERT_EQ(store->records().size(), 1);
            EXPECT_EQ(store->records().first().id, kept.id);
            EXPECT_EQ(onDisk().size(), 1) << "creating the store with a retention saves";
            EXPECT_FALSE(QFile::exists(audioPath(*expired.audioFile)));
            EXPECT_TRUE(QFile::exists(audioPath(*kept.audioFile)));
        } else {
            EXPECT_EQ(store->records().size(), 2);
            io.flush();
            EXPECT_EQ(readFileBytes(historyPath()), before) << "nothing expired, nothing written";
            EXPECT_TRUE(QFile::exists(audioPath(*expired.audioFile)));
        }
    }
}

TEST_F(HistoryStoreTest, ShorterRetentionAppliedByThePageRemovesAndSaves)
{
    writeHistory({record("today", 10), record("last week", 3 * 86400)});
    auto store = open();
    ASSERT_EQ(store->records().size(), 2);
    QSignalSpy changed(store.get(), &HistoryStore::recordsChanged);
    settings.setValue("history.retention", QStringLiteral("1d"));
    store->applyRetention(false);
    EXPECT_EQ(changed.count(), 1);
    ASSERT_EQ(onDisk().size(), 1);
    EXPECT_EQ(store->currentRetention(), HistoryRetention::day);

    // Adding applies the retention too, with a single save at its end.
    clock.setNow(clock.now().addSecs(86401));
    store->add(dictation("next day"));
    ASSERT_EQ(store->records().size(), 1);
    EXPECT_EQ(onDisk().first().renderText, "next day");
}

TEST_F(HistoryStoreTest, UpdateReplacesTheDeliveredTextOnly)
{
    auto withReason = record("原文", 5, true);
    withReason.textBeforeHUDReview = "审阅前";
    withReason.polishFailureReason = "失败";
    writeHistory({withReason});
    auto store = open();

    QFile::remove(historyPath());
    store->update(QUuid::createUuid(), "无此记录");
    io.flush();
    EXPECT_FALSE(QFile::exists(historyPath())) << "an unknown id writes nothing";

    store->update(withReason.id, "改正后");
    DictationRecord expected = withReason;
    expected.textAfterHUDReview = expected.renderText = "改正后";
    expected.polishFailureReason.reset();
    ASSERT_EQ(store->records().size(), 1);
    EXPECT_EQ(store->records().first(), expected);
    EXPECT_EQ(onDisk().first(), expected);
    EXPECT_TRUE(store->audioURL(expected).has_value());
}

TEST_F(HistoryStoreTest, RemoveDeletesRecordsAndRecordingsAndAlwaysWrites)
{
    const auto a = record("a", 1, true);
    const auto b = record("b", 2, true);
    const auto c = record("c", 3);
    writeHistory({a, b, c});
    auto store = open();

    QFile::remove(historyPath());
    store->remove({});
    EXPECT_EQ(onDisk().size(), 3) << "an empty set still writes the file";

    store->remove({b.id, c.id, QUuid::createUuid()});
    ASSERT_EQ(store->records().size(), 1);
    EXPECT_EQ(onDisk().first().id, a.id);
    EXPECT_FALSE(QFile::exists(audioPath(*b.audioFile)));
    EXPECT_TRUE(QFile::exists(audioPath(*a.audioFile)));
}

TEST_F(HistoryStoreTest, ClearAllRemovesTheAudioFolderAndLeavesAnEmptyArray)
{
    writeHistory({record("a", 1, true)});
    writeFileBytes(audioPath("stray.wav"), "no record names me");
    auto store = open();
    store->clearAll();
    EXPECT_TRUE(store->records().isEmpty());
    io.flush();
    EXPECT_EQ(readFileBytes(historyPath()), "[]");
    EXPECT_FALSE(QDir(io.filePath("audio")).exists());
}

TEST_F(HistoryStoreTest, RecordingNamesOutsideTheAudioFolderAreNeverUsed)
{
    writeFileBytes(io.filePath("keep.txt"), "precious");
    auto crafted = record("x", 1);
    crafted.audioFile = "../keep.txt";
    writeHistory({crafted});
    auto store = open();
    EXPECT_FALSE(store->audioURL(crafted));
    store->remove({crafted.id});
    io.flush();
    EXPECT_EQ(readFileBytes(io.filePath("keep.txt")), "precious");
}

TEST_F(HistoryStoreTest, TotalsAndCharactersPerMinute)
{
    struct Case {
        QList<double> durations;
        qint64 expectedCpm;
        double expectedTotal;
    };
    // Each record delivers 10 characters.
    // A negative length (an older version's, the wall clock set back during the dictation) counts as none.
    const Case cases[] = {{{}, 0, 0},         {{2, 3}, 0, 5},        {{5.5}, 109, 5.5},
                          {{30, 30}, 20, 60}, {{5.001}, 119, 5.001}, {{-3596, 30, 30}, 30, 60}};
    for (const auto &c : cases) {
        QList<DictationRecord> records;
        for (double d : c.durations) {
            auto r = record(QString::fromUtf8("一二三四五六七八九十"), 1);
            r.durationSec = d;
            records.append(r);
        }
        writeHistory(records);
        auto store = open();
        EXPECT_EQ(store->totalCharacters(), 10 * c.durations.size());
        EXPECT_EQ(store->charactersPerMinute(), c.expectedCpm) << c.durations.size();
        EXPECT_DOUBLE_EQ(store->totalDuration(), c.expectedTotal) << c.durations.size();
    }
}
