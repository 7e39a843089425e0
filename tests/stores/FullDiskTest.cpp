#include "FullDiskFixture.h"
#include "TestUtil.h"

#include "StoreFakes.h"

#include "stores/HistoryStore.h"
#include "stores/StoreIO.h"
#include "support/SaveFailures.h"
#include "support/Settings.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

using Data = SaveFailures::Data;

class FullDiskTest : public FullDiskFixture {};

} // namespace

// Writes the disk refuses are said as failures, of what the user would lose, and kept: the latest content of each
// file is written once the disk takes writes again, on the next retry, and the failure is over then. A retry that
// fails alike logs nothing new.
TEST_F(FullDiskTest, WhatTheDiskRefusesIsKeptAndWrittenOnceItTakesWritesAgain)
{
    for (const Refusal &r : refusals()) {
        SCOPED_TRACE(r.name);
        const QString items = io.filePath(QStringLiteral("items-%1.json").arg(r.name));
        const QString recording = io.filePath(QStringLiteral("audio/%1.wav").arg(r.name));
        QSignalSpy changed(&io.saveFailures(), &SaveFailures::changed);
        ASSERT_TRUE(r.refuse());

        io.writeJSONFileAsync(QList<DiskItem>{{"first"}}, items, "DictionaryStore");
        io.writeRecordingAsync(recording, "HistoryStore", "RIFF recording");
        io.writeJSONFileAsync(QList<DiskItem>{{"second"}}, items, "DictionaryStore");
        EXPECT_EQ(failing(), (QList<Data>{Data::recordings, Data::dictionary}));
        EXPECT_EQ(changed.size(), 1);
        EXPECT_FALSE(QFileInfo::exists(items));
        EXPECT_FALSE(QFileInfo::exists(recording));
        const QString failedLine = QStringLiteral("[DictionaryStore] %1 写盘失败: ").arg(QFileInfo(items).fileName());
        EXPECT_EQ(logged(failedLine), 1) << "the second write failed alike: " << log.text().toStdString();

        retryDue();
        EXPECT_EQ(failing(), (QList<Data>{Data::recordings, Data::dictionary}));
        EXPECT_EQ(changed.size(), 1);
        EXPECT_EQ(logged(failedLine), 1);

        ASSERT_TRUE(r.allow());
        retryDue();
        EXPECT_EQ(failing(), QList<Data>{});
        EXPECT_EQ(changed.size(), 2);
        EXPECT_EQ(readFileBytes(items), R"([{"name":"second"}])");
        EXPECT_EQ(readFileBytes(recording), "RIFF recording");
        EXPECT_TRUE(log.contains(QStringLiteral("[DictionaryStore] %1 已写盘").arg(QFileInfo(items).fileName())));

        retryDue();
        EXPECT_EQ(changed.size(), 2) << "nothing is retried once everything is written";
    }
}

// The user frees space and the next change is saved: what failed before is written with it, without waiting for the
// retry.
TEST_F(FullDiskTest, AWriteThatSucceedsTakesWhatFailedBeforeAlong)
{
    ASSERT_TRUE(disk.fill());
    io.writeJSONValueFileAsync(DiskItem{"memory"}, io.filePath("dictionary-learning.json"), "DictionaryLearning");
    io.writeJSONFileAsync(QList<DiskItem>{{"metric"}}, io.filePath("metrics.json"), "DictationMetricsStore");
    EXPECT_EQ(failing(), (QList<Data>{Data::corrections, Data::statistics}));

    disk.makeRoom();
    io.writeJSONFileAsync(QList<DiskItem>{{"term"}}, io.filePath("dictionary.json"), "DictionaryStore");
    EXPECT_EQ(failing(), QList<Data>{});
    EXPECT_EQ(readFileBytes(io.filePath("dictionary-learning.json")), R"({"name":"memory"})");
    EXPECT_EQ(readFileBytes(io.filePath("metrics.json")), R"([{"name":"metric"}])");
    EXPECT_EQ(readFileBytes(io.filePath("dictionary.json")), R"([{"name":"term"}])");
}

// Dictations delivered on a full disk stay in the history and are saved with their recordings once there is room,
// except what the user deleted meanwhile: its recording is never written after its record went.
TEST_F(FullDiskTest, TheHistoryOfAFullDiskIsSavedOnceThereIsRoomWithoutWhatWasDeleted)
{
    Settings settings(dir.filePath("settings.json"));
    FakeStatisticsSink sink;
    HistoryStore history(io, settings, sink);
    ASSERT_TRUE(disk.fill());
    HistoryStore::NewDictation d;
    d.renderText = "保留的";
    d.audioWAV = "RIFF kept";
    const QUuid kept = history.add(d);
    d.renderText = "删掉的";
    d.audioWAV = "RIFF deleted";
    const QUuid deleted = history.add(d);
    EXPECT_EQ(failing(), (QList<Data>{Data::history, Data::recordings}));
    EXPECT_EQ(history.records().size(), 2);
    EXPECT_FALSE(history.audioURL(history.records().at(1)).has_value()) << "no playback of what is not on disk";

    history.remove({deleted});
    EXPECT_EQ(failing(), (QList<Data>{Data::history, Data::recordings}));
    disk.makeRoom();
    retryDue();
    EXPECT_EQ(failing(), QList<Data>{});

    StoreIO reader(io.directory(), queue, clock);
    const auto onDisk = reader.loadJSONFile<DictationRecord>(io.filePath("history.json"), "HistoryStore");
    ASSERT_TRUE(onDisk.has_value());
    ASSERT_EQ(onDisk->size(), 1);
    EXPECT_EQ(onDisk->at(0).id, kept);
    EXPECT_EQ(readFileBytes(io.filePath("audio/" + *onDisk->at(0).audioFile)), "RIFF kept");
    EXPECT_EQ(QDir(io.filePath("audio")).entryList({"*.wav"}, QDir::Files).size(), 1);
    EXPECT_TRUE(history.audioURL(history.records().at(0)).has_value());
}

// Settings changed on a full disk: the failure is said once, whatever is changed meanwhile, and a retry with room
// writes every value and says it is over.
TEST_F(FullDiskTest, SettingsThatCannotBeWrittenSayItOnceAndAreWrittenByARetry)
{
    const QString path = io.filePath("settings.json");
    Settings settings(path);
    QSignalSpy state(&settings, &Settings::saveStateChanged);
    ASSERT_TRUE(disk.fill());
    settings.setValue("a", 1);
    settings.setValue("b", QStringLiteral("二"));
    EXPECT_TRUE(settings.saveError().has_value());
    EXPECT_EQ(state.size(), 1);
    EXPECT_EQ(logged("[Settings] settings.json 写盘失败: "), 1);
    settings.retrySave();
    EXPECT_EQ(state.size(), 1);
    EXPECT_EQ(logged("[Settings] settings.json 写盘失败: "), 1);

    disk.makeRoom();
    settings.retrySave();
    EXPECT_FALSE(settings.saveError().has_value());
    EXPECT_EQ(state.size(), 2);
    Settings reread(path);
    EXPECT_EQ(reread.intValue("a"), 1);
    EXPECT_EQ(reread.stringValue("b"), QStringLiteral("二"));
    settings.retrySave();
    EXPECT_EQ(state.size(), 2) << "nothing to retry";
}

// Recordings the disk refuses are kept up to the bound, their copies in the runtime folder too; past it the oldest is
// given up and reported lost, never as saved, and its copy goes, while those still held go on failing. Nothing of the
// given-up one is written once the disk takes writes, and the copy of one the user deleted goes with it.
TEST_F(FullDiskTest, RecordingsGivenUpPastTheBoundAreReportedLost)
{
    ASSERT_TRUE(disk.fill());
    // One buffer shared by all: the third recording takes what is held past the bound.
    const QByteArray bytes(int(StoreIO::kMaxHeldBytes / 3 + 1), 'r');
    const QStringList names{"A.wav", "B.wav", "C.wav"};
    for (const QString &name : names)
        io.writeRecordingAsync(io.filePath("audio/" + name), "HistoryStore", bytes);
    EXPECT_EQ(failing(), QList<Data>{Data::recordings});
    EXPECT_EQ(io.saveFailures().lost(), QList<Data>{Data::recordings});
    EXPECT_TRUE(log.contains("[HistoryStore] A.wav 未能写盘, 内存中待写的录音超过上限, 已放弃"))
        << log.text().toStdString();
    EXPECT_EQ(filesUnder(heldFolder()), (QStringList{"audio/B.wav", "audio/C.wav"}));

    // The two held are dropped as the user deletes their records: nothing is lost or failing then, and nothing of
    // the first comes back with the next successful write.
    const auto drop = io.pendingWriteDropper();
    io.submit([&] {
        drop(io.filePath("audio/B.wav"));
        drop(io.filePath("audio/C.wav"));
    });
    EXPECT_EQ(failing(), QList<Data>{});
    EXPECT_EQ(filesUnder(heldFolder()), QStringList{});
    disk.makeRoom();
    io.writeJSONFileAsync(QList<DiskItem>{{"term"}}, io.filePath("dictionary.json"), "DictionaryStore");
    EXPECT_EQ(failing(), QList<Data>{});
    EXPECT_EQ(io.saveFailures().lost(), QList<Data>{Data::recordings});
    EXPECT_FALSE(QFileInfo::exists(io.filePath("audio/A.wav")));
}
