#include "stores/HistoryStore.h"

#include "stores/DictationStatisticsSink.h"
#include "stores/StoreIO.h"
#include "support/FileUtil.h"
#include "support/Settings.h"
#include "support/Text.h"

#include <QDir>
#include <QFile>

#include <algorithm>

namespace {
const QString kStoreName = QStringLiteral("HistoryStore");
const QString kRetentionKey = QStringLiteral("history.retention");
} // namespace

HistoryStore::HistoryStore(StoreIO &io, Settings &settings, DictationStatisticsSink &statistics, QObject *parent)
    : QObject(parent)
    , m_io(io)
    , m_settings(settings)
    , m_statistics(statistics)
    , m_path(io.filePath(QStringLiteral("history.json")))
{
    m_records = m_io.loadJSONFile<DictationRecord>(m_path, kStoreName).value_or(QList<DictationRecord>{});
    FileUtil::sweepTemporariesIn(audioDirectory());
    // Records read through the fallbacks of older layouts are written back in the current one at once.
    if (std::any_of(m_records.cbegin(), m_records.cend(),
                    [](const DictationRecord &r) { return r.schemaVersion < DictationRecord::kCurrentSchemaVersion; }))
        save();
    applyRetention(false);
    m_io.flushOnQuit();
}

QString HistoryStore::audioDirectory() const
{
    return m_io.filePath(QStringLiteral("audio"));
}

std::optional<QString> HistoryStore::audioPath(const QString &fileName) const
{
    // The name comes from the history file: anything but a plain name inside "audio" would let a damaged or
    // crafted file point playback and deletion at other files.
    if (fileName.isEmpty() || fileName == QLatin1String(".") || fileName == QLatin1String("..") ||
        fileName.contains(QLatin1Char('/')) || fileName.contains(QChar(0)))
        return std::nullopt;
    return audioDirectory() + QLatin1Char('/') + fileName;
}

QUuid HistoryStore::add(const NewDictation &d)
{
    const QUuid id = QUuid::createUuid();
    DictationRecord rec;
    if (!d.audioWAV.isEmpty()) {
        const QString fileName = Json::uuidToJson(id) + QStringLiteral(".wav");
        const QString folder = audioDirectory();
        m_io.submit([folder, path = QString(folder + QLatin1Char('/') + fileName), bytes = d.audioWAV] {
            // A failed recording only costs its playback: the lookup finds no file.
            QString ignored;
            if (FileUtil::makePrivateDirectory(folder, &ignored))
                FileUtil::writeAtomically(path, bytes, &ignored);
        });
        rec.audioFile = fileName;
    }
    rec.schemaVersion = DictationRecord::kCurrentSchemaVersion;
    rec.id = id;
    rec.date = m_io.clock().now();
    rec.appName = d.appName;
    rec.rawTextFromASR = d.rawTextFromASR;
    rec.dictionaryRenderText = d.dictionaryRenderText;
    rec.localRuleRenderText = d.localRuleRenderText;
    rec.LLMRenderText = d.LLMRenderText;
    rec.textBeforeHUDReview = d.textBeforeHUDReview;
    rec.textAfterHUDReview = d.textAfterHUDReview;
    rec.renderText = d.renderText;
    rec.durationSec = d.durationSec;
    rec.polishFailureReason = d.polishFailureReason;
    m_records.prepend(rec);
    m_statistics.record(id, rec.date, rec.durationSec, Text::graphemeCount(rec.renderText), d.statisticsScope);
    if (m_records.size() > kMaxRecords) {
        removeAudioFiles(m_records.mid(kMaxRecords));
        m_records.resize(kMaxRecords);
    }
    applyRetention(true);
    Q_EMIT recordsChanged();
    save();
    return id;
}

HistoryRetention HistoryStore::currentRetention() const
{
    const auto text = m_settings.stringValue(kRetentionKey);
    return text ? historyRetentionFromString(*text).value_or(HistoryRetention::forever) : HistoryRetention::forever;
}

void HistoryStore::applyRetention(bool skipSave)
{
    const auto window = windowSecs(currentRetention());
    if (!window)
        return;
    const QDateTime cutoff = m_io.clock().now().addSecs(-*window);
    // A record whose date could not be read has no age to judge by and stays.
    const auto isExpired = [&](const DictationRecord &r) { return r.date.isValid() && r.date < cutoff; };
    QList<DictationRecord> expired;
    for (const auto &r : m_records)
        if (isExpired(r))
            expired.append(r);
    if (expired.isEmpty())
        return;
    removeAudioFiles(expired);
    m_records.removeIf(isExpired);
    Q_EMIT recordsChanged();
    if (!skipSave)
        save();
}

void HistoryStore::remove(const QSet<QUuid> &ids)
{
    QList<DictationRecord> removed;
    for (const auto &r : m_records)
        if (ids.contains(r.id))
            removed.append(r);
    removeAudioFiles(removed);
    if (m_records.removeIf([&](const DictationRecord &r) { return ids.contains(r.id); }) > 0)
        Q_EMIT recordsChanged();
    save();
}

void HistoryStore::update(const QUuid &id, const QString &text)
{
    const auto it =
        std::find_if(m_records.begin(), m_records.end(), [&](const DictationRecord &r) { return r.id == id; });
    if (it == m_records.end())
        return;
    it->schemaVersion = DictationRecord::kCurrentSchemaVersion;
    it->textAfterHUDReview = text;
    it->renderText = text;
    it->polishFailureReason.reset();
    Q_EMIT recordsChanged();
    save();
}

void HistoryStore::clearAll()
{
    m_io.submit([folder = audioDirectory()] { QDir(folder).removeRecursively(); });
    m_records.clear();
    Q_EMIT recordsChanged();
    save();
}

std::optional<QUrl> HistoryStore::audioURL(const DictationRecord &record) const
{
    const auto path = record.audioFile ? audioPath(*record.audioFile) : std::nullopt;
    if (!path || !QFile::exists(*path))
        return std::nullopt;
    return QUrl::fromLocalFile(*path);
}

double HistoryStore::totalDuration() const
{
    double total = 0;
    for (const auto &r : m_records)
        total += r.durationSec;
    return total;
}

qint64 HistoryStore::totalCharacters() const
{
    qint64 total = 0;
    for (const auto &r : m_records)
        total += Text::graphemeCount(r.renderText);
    return total;
}

qint64 HistoryStore::charactersPerMinute() const
{
    const double duration = totalDuration();
    if (duration <= 5)
        return 0;
    return qint64(double(totalCharacters()) / (duration / 60.0));
}

void HistoryStore::flush()
{
    m_io.flush();
}

void HistoryStore::save()
{
    m_io.writeJSONFileAsync(m_records, m_path, kStoreName);
}

void HistoryStore::removeAudioFiles(const QList<DictationRecord> &records)
{
    QStringList paths;
    for (const auto &r : records)
        if (const auto path = r.audioFile ? audioPath(*r.audioFile) : std::nullopt)
            paths.append(*path);
    if (paths.isEmpty())
        return;
    m_io.submit([paths] {
        for (const QString &path : paths)
            QFile::remove(path);
    });
}

#include "moc_HistoryStore.cpp"
