/*
 * Checks the figures kept for each dictation and how they are stored. makeRecord() derives
 * lengths, edit distance and correction rate from the original and final texts, and
 * DictationMetricsStore holds up to 1000 records, newest first, in metrics.json. Saving goes
 * through the StoreIO queue, so a test flushes before a second store reads the same folder.
 */
#include "LogCapture.h"
#include "TestClock.h"
#include "TestUtil.h"

#include "stores/DictationMetricsStore.h"
#include "stores/StoreIO.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(EditDistanceTest, CountsCharactersWithCanonicalEquality)
{
    struct Case {
        QString a, b;
        qint64 distance;
    };
    // A thumb with a skin tone is two code points but counts as one character, so removing it or
    // swapping it for the plain thumb costs 1. Likewise a composed é equals e plus U+0301 at
    // distance 0.
    const QString thumbsUp = QString::fromUtf8("👍🏽");
    const Case cases[] = {
        {"同一段文字", "同一段文字", 0},
        {"", "abcde", 5},
        {"abcde", "", 5},
        {"abcd", "xbcde", 2},
        {"a" + thumbsUp + "b", "ab", 1},
        {thumbsUp, QString::fromUtf8("👍"), 1},
        {QString::fromUtf8("café"), QStringLiteral("cafe\u0301"), 0},
        {QString::fromUtf8("éa"), QStringLiteral("e\u0301b"), 1},
        {"kitten", "sitting", 3},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DictationMetricsStore::editDistance(c.a, c.b), c.distance)
            << c.a.toStdString() << " -> " << c.b.toStdString();
}

TEST(DictationMetricsStoreTest, RecordValuesAndJson)
{
    // JSON dates count seconds from the moment 978307200000 ms after the Unix epoch, so the extra
    // 1500 ms come out as 1.5.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(978307200000 + 1500, Qt::UTC);
    auto empty = DictationMetricsStore::makeRecord(now, "dictation", "mac", "", "新文字", false, true, 800, false);
    // An empty original would mean dividing by zero, so the rate is 0.
    EXPECT_EQ(empty.correctionRate, 0.0);
    EXPECT_EQ(empty.finalLength, 3);

    auto rec = DictationMetricsStore::makeRecord(now, "translation", "ble", "abcd", "xbcde", true, false, 1234, false);
    EXPECT_EQ(rec.originalLength, 4);
    // Turning abcd into xbcde takes one substitution and one insertion; 2 edits over 4 original
    // characters give the rate 0.5.
    EXPECT_EQ(rec.editDistance, 2);
    EXPECT_DOUBLE_EQ(rec.correctionRate, 0.5);
    const QJsonObject json = rec.toJson();
    EXPECT_EQ(json.size(), 12);
    EXPECT_DOUBLE_EQ(json.value("date").toDouble(), 1.5);
    EXPECT_EQ(json.value("id").toString(), rec.id.toString(QUuid::WithoutBraces).toUpper());
    QString error;
    EXPECT_EQ(DictationMetricRecord::fromJson(json, &error), rec);
    for (const QString &key : json.keys()) {
        QJsonObject missing = json;
        missing.remove(key);
        EXPECT_FALSE(DictationMetricRecord::fromJson(missing, &error)) << key.toStdString();
    }
}

TEST(DictationMetricsStoreTest, KeepsTheNewestThousandOnDisk)
{
    QTemporaryDir dir;
    TestClock clock;
    SerialQueue queue(kStoreIOQueueLabel);
    StoreIO io(dir.path(), queue, clock);
    {
        DictationMetricsStore store(io);
        QList<DictationMetricRecord> records;
        // The index is stored as the preview duration to tell the records apart. Index 0 is the
        // newest, so inserting another at the front pushes out 999 and leaves 998 last.
        for (int i = 0; i < 1000; ++i)
            records.append(
                DictationMetricsStore::makeRecord(clock.now(), "dictation", "mac", "a", "a", false, false, i, false));
        store.setRecords(records);
        auto newest = DictationMetricsStore::makeRecord(clock.now(), "command", "ble", "a", "b", false, true, 5, true);
        store.insert(newest);
        EXPECT_EQ(store.records().size(), 1000);
        EXPECT_EQ(store.records().first(), newest);
        EXPECT_EQ(store.records().last().previewDurationMs, 998) << "the oldest record went";
    }
    // The save queued by the first store must reach the disk before the second one loads.
    io.flush();
    DictationMetricsStore reloaded(io);
    ASSERT_EQ(reloaded.records().size(), 1000);
    EXPECT_EQ(reloaded.records().first().mode, "command");
}

TEST(DictationMetricsStoreTest, FileWithARecordLackingAKeyIsMovedAside)
{
    QTemporaryDir dir;
    TestClock clock;
    SerialQueue queue(kStoreIOQueueLabel);
    StoreIO io(dir.path(), queue, clock);
    auto rec = DictationMetricsStore::makeRecord(clock.now(), "dictation", "mac", "a", "b", false, false, 1, false);
    QJsonObject broken = rec.toJson();
    // Only the second record is damaged, yet the valid first one is not loaded either: the file is
    // moved aside as a whole.
    broken.remove("userEdited");
    writeFileBytes(io.filePath("metrics.json"), Json::encode(QJsonArray{rec.toJson(), broken}));
    // Must exist before the store, whose constructor already loads the file and logs the failure.
    LogCapture log;
    DictationMetricsStore store(io);
    EXPECT_TRUE(store.records().isEmpty());
    EXPECT_EQ(QDir(dir.path()).entryList({"metrics.json.corrupt-*"}).size(), 1);
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines().first().startsWith("[DictationMetricsStore] metrics.json 加载失败"));
}
