/*
 * Keeps the list of quality records in memory and rewrites the whole file after each change. The
 * constructor loads the list, and setRecords and insert change it and pass it to StoreIO for an
 * asynchronous write. Building a record is separate from storing it: makeRecord is static and only
 * measures the texts, so its result must still go to insert.
 */
#include "stores/DictationMetricsStore.h"

#include "stores/StoreIO.h"
#include "support/Text.h"

#include <algorithm>
#include <vector>

namespace {
const QString kMetricsStoreName = QStringLiteral("DictationMetricsStore");
}

DictationMetricsStore::DictationMetricsStore(StoreIO &io)
    : m_io(io), m_path(io.filePath(QStringLiteral("metrics.json")))
{
    // A load that yields nothing starts the store with an empty list.
    m_records = m_io.loadJSONFile<DictationMetricRecord>(m_path, kMetricsStoreName).value_or(QList<DictationMetricRecord>{});
}

void DictationMetricsStore::setRecords(QList<DictationMetricRecord> records)
{
    m_records = std::move(records);
    save();
}

void DictationMetricsStore::insert(DictationMetricRecord record)
{
    m_records.prepend(std::move(record));
    // New records go in at the front, so cutting the tail drops the oldest: the 1001st insert
    // removes the last one.
    if (m_records.size() > kMaxRecords)
        m_records.resize(kMaxRecords);
    save();
}

void DictationMetricsStore::save() { m_io.writeJSONFileAsync(m_records, m_path, kMetricsStoreName); }

DictationMetricRecord DictationMetricsStore::makeRecord(const QDateTime &now, const QString &mode,
                                                        const QString &source, const QString &offeredText,
                                                        const QString &finalText, bool autoSubmitted, bool userEdited,
                                                        qint64 previewDurationMs, bool cancelled)
{
    DictationMetricRecord rec;
    rec.id = QUuid::createUuid();
    rec.date = now;
    rec.mode = mode;
    rec.source = source;
    rec.originalLength = Text::graphemeCount(offeredText);
    rec.finalLength = Text::graphemeCount(finalText);
    rec.editDistance = editDistance(offeredText, finalText);
    // The guard avoids a division by zero. The rate can exceed 1: "ab" changed to "wxyz" has
    // distance 4 and rate 2.0.
    rec.correctionRate = rec.originalLength == 0 ? 0.0 : double(rec.editDistance) / double(rec.originalLength);
    rec.autoSubmitted = autoSubmitted;
    rec.userEdited = userEdited;
    rec.previewDurationMs = previewDurationMs;
    rec.cancelled = cancelled;
    return rec;
}

qint64 DictationMetricsStore::editDistance(const QString &a, const QString &b)
{
    if (Text::nfcEquals(a, b))
        return 0;
    // Comparing NFC forms of each character is the canonical equivalence of characters.
    QStringList x = Text::graphemes(a);
    QStringList y = Text::graphemes(b);
    for (auto &c : x)
        c = Text::nfc(c);
    for (auto &c : y)
        c = Text::nfc(c);
    const qsizetype m = x.size();
    const qsizetype n = y.size();
    if (m == 0)
        return n;
    if (n == 0)
        return m;
    std::vector<qint64> previous(size_t(n) + 1);
    std::vector<qint64> current(size_t(n) + 1);
    // Row 0 holds the cost of building each prefix of y from nothing. For "cat" and "cut" the rows
    // are 0 1 2 3, 1 0 1 2, 2 1 1 2 and 3 2 2 1, so the distance is 1.
    for (qsizetype j = 0; j <= n; ++j)
        previous[size_t(j)] = j;
    for (qsizetype i = 1; i <= m; ++i) {
        current[0] = i;
        for (qsizetype j = 1; j <= n; ++j) {
            if (x[i - 1] == y[j - 1])
                current[size_t(j)] = previous[size_t(j - 1)];
            else
                current[size_t(j)] =
                    1 + std::min({previous[size_t(j - 1)], current[size_t(j - 1)], previous[size_t(j)]});
        }
        // Only two rows are kept. After the swap the finished row is in previous, which is why the
        // result is read from there.
        std::swap(previous, current);
    }
    return previous[size_t(n)];
}
