#pragma once

#include "stores/DictationMetricRecord.h"

#include <QList>
#include <QString>

class StoreIO;

// The quality records of reviewed deliveries, newest first, in "metrics.json". Main thread only.
class DictationMetricsStore {
public:
    static constexpr qsizetype kMaxRecords = 1000;

    explicit DictationMetricsStore(StoreIO &io);

    const QList<DictationMetricRecord> &records() const { return m_records; }
    void setRecords(QList<DictationMetricRecord> records);

    // Adds a record at the front, keeps the newest 1000 and writes the list.
    void insert(DictationMetricRecord record);

    // A record for a review that ended now: lengths and distance in characters, rate 0 for an empty offered text.
    static DictationMetricRecord makeRecord(const QDateTime &now, const QString &mode, const QString &source,
                                            const QString &offeredText, const QString &finalText, bool autoSubmitted,
                                            bool userEdited, qint64 previewDurationMs, bool cancelled);

    // Levenshtein distance in user-perceived characters; canonically equivalent characters are equal.
    static qint64 editDistance(const QString &a, const QString &b);

private:
    void save();

    StoreIO &m_io;
    QString m_path;
    QList<DictationMetricRecord> m_records;
};
