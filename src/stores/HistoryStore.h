#pragma once

#include "stores/DictationRecord.h"
#include "stores/HistoryRetention.h"
#include "stores/StatisticsScope.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <memory>
#include <optional>

class DictationStatisticsSink;
class Settings;
class StoreIO;

// The finished dictations, newest first, in "history.json", with their recordings as "audio/<ID>.wav". Pruned by
// age ("history.retention") and to 500 records by each dictation added. Main thread only; every file operation runs
// on the store I/O queue in the order of the operations. A file larger than the cap's records take (one an older
// version or another machine left) is read on the queue, not at start: the list stays empty until it arrives, and a
// dictation delivered meanwhile is kept in front of what is read. Only the newest 500 records of a file are held in
// memory; the file keeps the rest (retention applies to them too) until a dictation is added, which cuts the whole
// list to 500. Recordings of records that go are removed behind the write of the list without them, whether that
// write succeeds or not (a full disk), a slice at a time, so that later saves and the quit never wait for thousands of
// them; what a quit leaves is finished at the next start.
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

    // Returns when every file operation submitted so far has run (and a file still being read is in); the removal of
    // recordings goes on after it, a slice at a time.
    void flush();
    // A large file is still being read.
    bool isLoading() const { return m_loading; }

Q_SIGNALS:
    void recordsChanged();

private:
    // A record the file holds past the newest 500: what retention and removal need of it.
    using TailRecord = DictationRecord::Outline;
    struct Loaded;
    struct PendingLoad;
    class Removals;
    static Loaded read(StoreIO &io, const QString &path, const QString &audioDirectory,
                       const std::optional<QDateTime> &cutoff);
    void adopt(Loaded loaded);
    void adoptPendingLoad();
    // Removes expired records, in memory and past the newest 500; returns the recordings they leave.
    QStringList expire(bool *changed);
    void save();
    // Cuts the list to its cap and lets go of the older records the file still holds; adds their recordings to gone.
    void cutToCap(QStringList &gone);
    void removeRecordings(QStringList fileNames);
    std::optional<QDateTime> retentionCutoff() const;
    QString audioDirectory() const;
    std::optional<QString> audioPath(const QString &fileName) const;

    StoreIO &m_io;
    Settings &m_settings;
    DictationStatisticsSink &m_statistics;
    QString m_path;
    QList<DictationRecord> m_records;
    // The records the file holds after m_records, in its order.
    QList<TailRecord> m_tail;
    std::shared_ptr<Removals> m_removals;
    bool m_loading = false;
    bool m_saveWanted = false;
    // A dictation was added while the file was read: the list read is cut to 500 with it.
    bool m_trimWanted = false;
    bool m_clearedWhileLoading = false;
    std::shared_ptr<PendingLoad> m_pendingLoad;
};
