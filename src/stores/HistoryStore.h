#pragma once

#include "stores/DictationRecord.h"
#include "stores/HistoryRetention.h"
#include "stores/StatisticsScope.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSet>
#include <QUrl>
#include <QUuid>

#include <memory>
#include <optional>

class DictationStatisticsSink;
class Settings;
class StoreIO;

// The finished dictations, newest first, in "history.json", with their recordings as "audio/<ID>.wav". Pruned by
// age ("history.retention") and to 500 records. Main thread only; every file operation runs on the store I/O queue
// in the order of the operations. A file larger than the cap's records take (one an older version or another machine
// left) is read on the queue, not at start: the list stays empty until it arrives, and a dictation delivered meanwhile
// is kept in front of what is read. Only the newest 500 records of any file are kept in memory; the file and the
// recordings of the rest change at the next save, as an add would have changed them.
class HistoryStore : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kMaxRecords = 500;

    // The values of one delivered dictation.
    struct NewDictation {
        QString rawTextFromASR;
        QString dictionaryRenderText;
        QString localRuleRenderText;
        QString LLMRenderText;
        QString textBeforeHUDReview;
        QString textAfterHUDReview;
        QString renderText;
        std::optional<QString> appName;
        QByteArray audioWAV; // empty: no recording
        std::optional<QString> polishFailureReason;
        std::optional<StatisticsScope> statisticsScope;
        double durationSec = 0;
    };

    HistoryStore(StoreIO &io, Settings &settings, DictationStatisticsSink &statistics, QObject *parent = nullptr);
    ~HistoryStore() override;

    const QList<DictationRecord> &records() const { return m_records; }

    // Adds a record at the front and reports it to the statistics; returns its id.
    QUuid add(const NewDictation &dictation);
    // Removes records older than the retention window; saves unless skipSave or nothing expired.
    void applyRetention(bool skipSave);
    // Removes these records and their recordings; always writes the file.
    void remove(const QSet<QUuid> &ids);
    // Replaces a record's delivered text (the correction sheet); nothing when the id is unknown.
    void update(const QUuid &id, const QString &text);
    // Removes every record and the whole folder "audio".
    void clearAll();

    // The recording, only when its file exists now.
    std::optional<QUrl> audioURL(const DictationRecord &record) const;
    double totalDuration() const;
    qint64 totalCharacters() const;
    qint64 charactersPerMinute() const;
    HistoryRetention currentRetention() const;

    // Returns when every file operation submitted so far has run (and a file still being read is in).
    void flush();
    // A large file is still being read.
    bool isLoading() const { return m_loading; }

Q_SIGNALS:
    void recordsChanged();

private:
    struct Loaded;
    struct PendingLoad;
    static Loaded read(StoreIO &io, const QString &path, const QString &audioDirectory);
    void adopt(Loaded loaded);
    void adoptPendingLoad();
    void save();
    void removeAudioFiles(const QList<DictationRecord> &records);
    QString audioDirectory() const;
    std::optional<QString> audioPath(const QString &fileName) const;

    StoreIO &m_io;
    Settings &m_settings;
    DictationStatisticsSink &m_statistics;
    QString m_path;
    QList<DictationRecord> m_records;
    // Recordings of records cut from the file as it was read; they go with the next save of the list.
    QStringList m_droppedAudio;
    bool m_loading = false;
    bool m_saveWanted = false;
    bool m_clearedWhileLoading = false;
    std::shared_ptr<PendingLoad> m_pendingLoad;
};
