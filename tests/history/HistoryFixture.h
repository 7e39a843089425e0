/*
 * This fixture gives the history tests a temporary data folder with real stores on it, and fakes
 * at the edges: the clock, the clip player and the desktop. A test builds records, calls open() to
 * write them as the history file and load the stores, and then hands services() to a page. Writes
 * go through a queue, so a look at the disk needs a flush first, which onDisk() does itself.
 */
#pragma once

#include "FakeClipPlayer.h"
#include "FakeDesktopServices.h"
#include "TestClock.h"
#include "TestUtil.h"
#include "ui/WidgetTestKit.h"

#include "dictation/DeliveryProgress.h"
#include "stores/AgentHistoryStore.h"
#include "stores/AgentSessionLog.h"
#include "stores/DictationStatisticsSink.h"
#include "stores/HistoryStore.h"
#include "stores/RunningAgentTasks.h"
#include "stores/StoreIO.h"
#include "support/Json.h"
#include "support/SerialQueue.h"
#include "support/Settings.h"
#include "ui/main-window/history/HistoryAudioPlayer.h"
#include "ui/main-window/history/HistoryPage.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

class NullStatisticsSink final : public DictationStatisticsSink {
public:
    void record(const QUuid &, const QDateTime &, double, qint64, const std::optional<StatisticsScope> &) override {}
};

class SetRunningAgentTasks final : public RunningAgentTasks {
public:
    QSet<QString> runningTaskIds() const override { return running; }
    // Tests fill this set directly with the ids of the runs that are to count as running.
    QSet<QString> running;
};

// A temporary data folder with real stores, the fake clip player and the fake desktop.
class HistoryFixture : public ::testing::Test {
protected:
    // Members are initialised in the order they are declared, so dir, clock and queue exist before
    // io takes them.
    HistoryFixture()
        : queue(kStoreIOQueueLabel)
        , io(dir.filePath("data"), queue, clock)
        , settings(dir.filePath("settings.json"))
        , player(clip)
    {
        WidgetTestKit::useTestLook();
    }

    // A record dated secondsAgo before now, all stages the same text; with a recording file when withAudio.
    DictationRecord record(const QString &text, qint64 secondsAgo = 60, bool withAudio = true)
    {
        DictationRecord r;
        r.id = QUuid::createUuid();
        r.date = clock.now().addSecs(-secondsAgo);
        r.rawTextFromASR = r.dictionaryRenderText = r.localRuleRenderText = r.LLMRenderText = text;
        r.textBeforeHUDReview = r.textAfterHUDReview = r.renderText = text;
        r.durationSec = 3.5;
        if (withAudio) {
            r.audioFile = Json::uuidToJson(r.id) + ".wav";
            // Four bytes are enough, because the fake clip decodes nothing; what matters is that
            // the file exists.
            writeFileBytes(audioPath(r), "RIFF");
        }
        return r;
    }

    // Without a recording this is the audio folder itself, so use it for records made with audio.
    QString audioPath(const DictationRecord &r) const { return io.filePath("audio/" + r.audioFile.value_or("")); }
    QUrl audioURL(const DictationRecord &r) const { return QUrl::fromLocalFile(audioPath(r)); }

    // Writes the history file and opens the stores on it.
    void open(const QList<DictationRecord> &records = {})
    {
        // A write still queued by an earlier store must not land on the new file.
        io.flush();
        writeFileBytes(io.filePath("history.json"), Json::encode(Json::encodeList(records)));
        // Both stores are replaced, and pages and sheets work on the store they were given.
        // Destroy those before calling open() a second time.
        history = std::make_unique<HistoryStore>(io, settings, sink);
        agents = std::make_unique<AgentHistoryStore>(io, running);
    }

    // A missing or unreadable file comes back as an empty list, just as an empty history does.
    QList<DictationRecord> onDisk()
    {
        io.flush();
        QString error;
        auto value = Json::parse(readFileBytes(io.filePath("history.json")), &error);
        return Json::decodeList<DictationRecord>(value.value_or(QJsonArray{}), &error)
            .value_or(QList<DictationRecord>{});
    }

    QString sessions() const { return AgentSessionLog::sessionsDirectory(io.directory()); }

    // A session log: running unless status is given.
    QString writeRun(const QString &id, const QString &goal, const QString &status = {}, const QString &summary = {})
    {
        // The JSON is joined by hand with no escaping, so id, goal and summary must hold no
        // quotes, backslashes or line breaks. Each event is one line ending in a newline.
        QByteArray bytes = R"({"id":"S","seq":0,"ts":1767225600,"type":"session","payload":{"taskId":")" + id.toUtf8() +
                           R"(","goal":")" + goal.toUtf8() + "\"}}\n";
        if (!status.isEmpty()) {
            bytes += R"({"id":"X","seq":1,"ts":1767225700,"type":"status","payload":{"status":")" + status.toUtf8() +
                     R"(","summary":")" + summary.toUtf8() + "\"}}\n";
        }
        const QString path = sessions() + "/" + id + ".jsonl";
        writeFileBytes(path, bytes);
        return path;
    }

    HistoryPageServices services()
    {
        // open() must have run, since both store pointers are dereferenced here.
        return HistoryPageServices{*history, *agents, player, settings, desktop, sessions(), delivery};
    }

    // Destruction runs from the bottom up: the stores go first, while io, the queue and the sink
    // they use still exist, and the folder goes last.
    QTemporaryDir dir;
    TestClock clock;
    SerialQueue queue;
    StoreIO io;
    Settings settings;
    NullStatisticsSink sink;
    SetRunningAgentTasks running;
    FakeClipPlayer clip;
    FakeDesktopServices desktop;
    HistoryAudioPlayer player;
    // No dictation on its way unless a test says so.
    DeliveryProgress delivery;
    std::unique_ptr<HistoryStore> history;
    std::unique_ptr<AgentHistoryStore> agents;
};
