#include "stores/HistoryStore.h"

#include "stores/DictationStatisticsSink.h"
#include "stores/StoreIO.h"
#include "support/FileUtil.h"
#include "support/Settings.h"
#include "support/Text.h"
#include "support/ThreadContext.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <mutex>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {
const QString kStoreName = QStringLiteral("HistoryStore");
const QString kRetentionKey = QStringLiteral("history.retention");
// 500 records of ordinary dictations take about 300 KB; a larger file is read off the main thread.
constexpr qint64 kReadAtStartBytes = 1024 * 1024;

// The recording's path, only for a plain name inside the folder: anything else would let a damaged or crafted file
// point playback and deletion at other files.
std::optional<QString> audioPathIn(const QString &folder, const QString &fileName)
{
    if (fileName.isEmpty() || fileName == QLatin1String(".") || fileName == QLatin1String("..") ||
        fileName.contains(QLatin1Char('/')) || fileName.contains(QChar(0)))
        return std::nullopt;
    return folder + QLatin1Char('/') + fileName;
}

QStringList audioPathsOf(const QString &folder, const QList<DictationRecord> &records, qsizetype from)
{
    QStringList paths;
    for (qsizetype i = from; i < records.size(); ++i)
        if (const auto path = records[i].audioFile ? audioPathIn(folder, *records[i].audioFile) : std::nullopt)
            paths.append(*path);
    return paths;
}

// Hands the heap pages freed by a large read back to the system; the allocator would keep them for the process.
void releaseFreedMemory()
{
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}
} // namespace

struct HistoryStore::Loaded {
    QList<DictationRecord> records;
    QStringList droppedAudio;
    bool migrate = false;
};

struct HistoryStore::PendingLoad {
    std::mutex mutex;
    std::optional<Loaded> loaded;
};

HistoryStore::Loaded HistoryStore::read(StoreIO &io, const QString &path, const QString &audioDirectory)
{
    Loaded out;
    FileUtil::sweepTemporariesIn(audioDirectory);
    QList<DictationRecord> all = io.loadJSONFile<DictationRecord>(path, kStoreName).value_or(QList<DictationRecord>{});
    if (all.size() > kMaxRecords) {
        // The cap, newest first as the file keeps them: what an add would cut is not held in memory at all.
        out.droppedAudio = audioPathsOf(audioDirectory, all, kMaxRecords);
        out.records = QList<DictationRecord>(all.cbegin(), all.cbegin() + kMaxRecords);
        all = {};
        releaseFreedMemory();
    } else {
        out.records = std::move(all);
    }
    // Records read through the fallbacks of older layouts are written back in the current one at once.
    out.migrate = std::any_of(out.records.cbegin(), out.records.cend(), [](const DictationRecord &r) {
        return r.schemaVersion < DictationRecord::kCurrentSchemaVersion;
    });
    return out;
}

HistoryStore::HistoryStore(StoreIO &io, Settings &settings, DictationStatisticsSink &statistics, QObject *parent)
    : QObject(parent)
    , m_io(io)
    , m_settings(settings)
    , m_statistics(statistics)
    , m_path(io.filePath(QStringLiteral("history.json")))
{
    m_io.flushOnQuit();
    if (QFileInfo(m_path).size() <= kReadAtStartBytes) {
        adopt(read(m_io, m_path, audioDirectory()));
        return;
    }
    // On the store queue, ahead of every file operation of this store; the start and the dictations go on.
    m_loading = true;
    m_pendingLoad = std::make_shared<PendingLoad>();
    m_io.submit([&io = m_io, path = m_path, folder = audioDirectory(), pending = m_pendingLoad,
                 mainContext = threadContext(), self = QPointer<HistoryStore>(this)] {
        Loaded loaded = read(io, path, folder);
        {
            std::lock_guard lock(pending->mutex);
            pending->loaded = std::move(loaded);
        }
        postTo(mainContext, [self] {
            if (self)
                self->adoptPendingLoad();
        });
    });
    // A quit while the file is read still writes what was delivered meanwhile.
    if (auto *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] {
            if (m_loading)
                flush();
        });
}

HistoryStore::~HistoryStore()
{
    // The read uses the store I/O of this store's owner; it ends before the store does.
    if (m_loading)
        m_io.flush();
}

void HistoryStore::adoptPendingLoad()
{
    if (!m_loading || !m_pendingLoad)
        return;
    std::optional<Loaded> loaded;
    {
        std::lock_guard lock(m_pendingLoad->mutex);
        loaded.swap(m_pendingLoad->loaded);
    }
    if (!loaded)
        return;
    m_pendingLoad.reset();
    m_loading = false;
    adopt(std::move(*loaded));
    Q_EMIT recordsChanged();
}

void HistoryStore::adopt(Loaded loaded)
{
    if (m_clearedWhileLoading) {
        // The folder "audio" went with the clearing; the list read is no longer wanted.
        loaded = {};
        m_clearedWhileLoading = false;
    }
    m_droppedAudio += loaded.droppedAudio;
    // Dictations delivered while the file was read are the newest.
    m_records += std::move(loaded.records);
    if (m_records.size() > kMaxRecords) {
        m_droppedAudio += audioPathsOf(audioDirectory(), m_records, kMaxRecords);
        m_records.resize(kMaxRecords);
    }
    if (loaded.migrate || m_saveWanted)
        save();
    m_saveWanted = false;
    applyRetention(false);
}

QString HistoryStore::audioDirectory() const
{
    return m_io.filePath(QStringLiteral("audio"));
}

std::optional<QString> HistoryStore::audioPath(const QString &fileName) const
{
    return audioPathIn(audioDirectory(), fileName);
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
    m_droppedAudio.clear();
    if (m_loading)
        m_clearedWhileLoading = true;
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
    if (m_loading) {
        adoptPendingLoad();
        m_io.flush();
    }
}

void HistoryStore::save()
{
    if (m_loading) {
        // Written once the file is in: a list written now would lose every record still being read.
        m_saveWanted = true;
        return;
    }
    if (!m_droppedAudio.isEmpty()) {
        m_io.submit([paths = std::exchange(m_droppedAudio, {})] {
            for (const QString &path : paths)
                QFile::remove(path);
        });
    }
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
