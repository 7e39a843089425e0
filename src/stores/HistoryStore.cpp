#include "stores/HistoryStore.h"

#include "stores/DictationStatisticsSink.h"
#include "stores/StoreIO.h"
#include "support/FileUtil.h"
#include "support/Log.h"
#include "support/Settings.h"
#include "support/Text.h"
#include "support/ThreadContext.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <numeric>

#include <fcntl.h>
#include <unistd.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {
const QString kStoreName = QStringLiteral("HistoryStore");
const QString kRetentionKey = QStringLiteral("history.retention");
// 500 records of ordinary dictations take about 300 KB; a larger file is read off the main thread.
constexpr qint64 kReadAtStartBytes = 1024 * 1024;
// The names of recordings still to remove, one a line, while a removal is under way.
const QString kJournalName = QStringLiteral(".pending-removals");
// A journal beyond this is not ours: a history file at its 128 MiB bound names about 10 MiB of recordings.
constexpr qint64 kMaxJournalBytes = qint64(32) << 20;

// The recording's path, only for a plain name inside the folder: anything else would let a damaged or crafted file
// point playback and deletion at other files.
std::optional<QString> audioPathIn(const QString &folder, const QString &fileName)
{
    if (fileName.isEmpty() || fileName == QLatin1String(".") || fileName == QLatin1String("..") ||
        fileName.contains(QLatin1Char('/')) || fileName.contains(QChar(0)))
        return std::nullopt;
    return folder + QLatin1Char('/') + fileName;
}

// Hands the heap pages freed by a large read back to the system; the allocator would keep them for the process.
void releaseFreedMemory()
{
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

// A list's text: the records in memory in the current layout, then the older records' texts as they stand, each of
// an older layout in the current one.
QByteArray listText(const QList<DictationRecord> &head, const QList<std::pair<QByteArrayView, bool>> &tail)
{
    QByteArray out;
    out.reserve(head.size() * 700 + std::accumulate(tail.cbegin(), tail.cend(), qsizetype(0),
                                                    [](qsizetype n, const auto &t) { return n + t.first.size() + 1; }));
    out += '[';
    const auto separate = [&] {
        if (out.size() > 1)
            out += ',';
    };
    for (const DictationRecord &r : head) {
        separate();
        out += Json::encode(r.toJson());
    }
    for (const auto &[text, older] : tail) {
        if (!older) {
            separate();
            out += text;
        } else if (const auto object = Json::parseObject(text, nullptr)) {
            if (const auto record = DictationRecord::fromJson(*object, nullptr)) {
                separate();
                out += Json::encode(record->toJson());
            }
        }
    }
    out += ']';
    return out;
}

// "history.json" as a start reads it, one record at a time: the newest 500 records whole, the older ones outlined,
// every one checked as a record is; and the file's text, for a rewrite that keeps the older records as they stand.
struct HistoryFile {
    QList<DictationRecord> head;
    QList<DictationRecord::Outline> tail;
    QByteArray text;
    QList<QByteArrayView> tailTexts; // within text

    bool decode(const QByteArray &bytes, QString *error)
    {
        // A held copy that did not decode is followed by the file on disk: nothing of the first try stays.
        *this = HistoryFile{};
        const auto items = Json::splitArrayOfObjects(bytes, error);
        if (!items)
            return false;
        text = bytes; // the same buffer: the views stay valid
        head.reserve(std::min(items->size(), HistoryStore::kMaxRecords));
        for (qsizetype i = 0; i < items->size(); ++i) {
            QString itemError;
            bool ok = false;
            if (const auto object = Json::parseObject(items->at(i), &itemError)) {
                if (i < HistoryStore::kMaxRecords) {
                    if (auto record = DictationRecord::fromJson(*object, &itemError); (ok = record.has_value()))
                        head.append(std::move(*record));
                } else if (auto outline = DictationRecord::outlineFromJson(*object, &itemError);
                           (ok = outline.has_value())) {
                    tail.append(std::move(*outline));
                    tailTexts.append(items->at(i));
                }
            }
            if (!ok) {
                if (error)
                    *error = QStringLiteral("[%1]: %2").arg(i).arg(itemError);
                return false;
            }
        }
        return true;
    }
};

// The list as a save writes it while the file holds records past the newest 500: those are not in memory, so their
// texts are taken from the file's latest content when the list is written (the copy held while the disk refuses it),
// in their order.
QByteArray listWithFileTail(const QList<DictationRecord> &head, const QSet<QUuid> &tailIds, const QString &path,
                            const std::function<FileUtil::BoundedRead(const QString &)> &readLatest)
{
    const FileUtil::BoundedRead file = readLatest(path);
    QString error = file.error;
    std::optional<QList<QByteArrayView>> items;
    if (file.state == FileUtil::BoundedRead::State::read)
        items = Json::splitArrayOfObjects(file.bytes, &error);
    QList<std::pair<QByteArrayView, bool>> tail;
    for (const QByteArrayView item : items.value_or(QList<QByteArrayView>{})) {
        const auto object = Json::parseObject(item, nullptr);
        const auto id = object ? Json::uuidFromJson(object->value(QStringLiteral("id")).toString()) : std::nullopt;
        if (id && tailIds.contains(*id))
            tail.append({item, false});
    }
    if (tail.size() < tailIds.size())
        Log::line(QStringLiteral("[%@] %@ 中较早的 %@ 条记录未能读回, 未写入新列表: %@"),
                  {kStoreName, QFileInfo(path).fileName(), QString::number(tailIds.size() - tail.size()),
                   error.isEmpty() ? QStringLiteral("不在文件中") : error});
    return listText(head, tail);
}
} // namespace

// Removes recordings on the store queue a slice at a time; each next slice is submitted behind what came meanwhile,
// so a save waits for one slice at most. While more than a slice is left, the names are noted in a journal in the
// folder first: a quit stops the slices (it must not wait minutes for them), and the next start finishes the rest.
class HistoryStore::Removals : public std::enable_shared_from_this<Removals> {
public:
    static constexpr qsizetype kSlice = 64;

    Removals(SerialQueue &queue, QString folder, std::function<void(const QString &path)> dropPendingWrite)
        : m_queue(queue)
        , m_folder(std::move(folder))
        , m_dropPendingWrite(std::move(dropPendingWrite))
    {}

    // From the main thread: removes the recordings after every work item submitted so far. inJournal: the names
    // are already noted there (what a quit left).
    void submit(QStringList names, bool inJournal = false)
    {
        if (names.isEmpty() && !inJournal)
            return;
        m_queue.submit(
            [self = shared_from_this(), names = std::move(names), inJournal] { self->take(names, inJournal); });
    }
    // No slice runs from now on; what is left stays noted for the next start.
    void stop() { m_stopped = true; }
    // On the queue, as the folder goes: nothing is left to remove, nor to write there.
    void forget()
    {
        m_pending.clear();
        m_journaled = false;
        m_dropPendingWrite(m_folder);
    }

    static QStringList readJournal(const QString &folder)
    {
        const FileUtil::BoundedRead file = FileUtil::readRegularFile(journalPath(folder), kMaxJournalBytes);
        if (file.state != FileUtil::BoundedRead::State::read)
            return {};
        QStringList names;
        for (const QByteArray &line : file.bytes.split('\n'))
            if (const QString name = QString::fromUtf8(line); audioPathIn(folder, name))
                names.append(name);
        return names;
    }

private:
    static QString journalPath(const QString &folder) { return folder + QLatin1Char('/') + kJournalName; }

    void take(const QStringList &names, bool inJournal)
    {
        const bool note = m_journaled || inJournal || m_stopped || qsizetype(m_pending.size()) + names.size() > kSlice;
        if (note && !m_journaled)
            appendToJournal(QStringList(m_pending.cbegin(), m_pending.cend()));
        if (note && !inJournal)
            appendToJournal(names);
        m_journaled = note;
        m_pending.insert(m_pending.end(), names.cbegin(), names.cend());
        if (!m_sliceQueued)
            slice();
    }

    void slice()
    {
        m_sliceQueued = false;
        if (m_stopped)
            return;
        // What a start set aside beside a recording, where the disk had another file of its name, goes with it.
        const QStringList asides = QDir(m_folder).entryList({QStringLiteral("*.held-*")}, QDir::Files | QDir::System);
        for (qsizetype i = 0; i < kSlice && !m_pending.empty(); ++i) {
            if (const auto path = audioPathIn(m_folder, m_pending.front())) {
                // A recording that the full disk kept in memory is not written after its record went, nor what was
                // set aside beside it.
                m_dropPendingWrite(*path);
                ::unlink(QFile::encodeName(*path).constData());
                for (const QString &aside : asides)
                    if (aside.startsWith(m_pending.front() + QStringLiteral(".held-")))
                        ::unlink(QFile::encodeName(m_folder + QLatin1Char('/') + aside).constData());
            }
            m_pending.pop_front();
        }
        if (m_pending.empty()) {
            if (m_journaled)
                ::unlink(QFile::encodeName(journalPath(m_folder)).constData());
            m_journaled = false;
            return;
        }
        m_sliceQueued = true;
        m_queue.submit([self = shared_from_this()] { self->slice(); });
    }

    void appendToJournal(const QStringList &names)
    {
        if (names.isEmpty())
            return;
        QByteArray lines;
        for (const QString &name : names)
            lines += name.toUtf8() + '\n';
        const int fd = ::open(QFile::encodeName(journalPath(m_folder)).constData(),
                              O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        if (fd < 0)
            return; // the folder is gone (cleared), or unwritable: the removals still run, only a quit loses them
        for (qsizetype done = 0; done < lines.size();) {
            const ssize_t n = ::write(fd, lines.constData() + done, size_t(lines.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += n;
        }
        ::close(fd);
    }

    SerialQueue &m_queue;
    const QString m_folder;
    const std::function<void(const QString &path)> m_dropPendingWrite;
    // Touched on the queue only.
    std::deque<QString> m_pending;
    bool m_journaled = false;
    bool m_sliceQueued = false;
    std::atomic<bool> m_stopped = false;
};

struct HistoryStore::Loaded {
    QList<DictationRecord> records;
    QList<TailRecord> tail;
    // Recordings of the records that retention took at the read.
    QStringList removals;
    // Names the journal holds that the file no longer names.
    QStringList leftovers;
    bool journal = false;
};

struct HistoryStore::PendingLoad {
    std::mutex mutex;
    std::optional<Loaded> loaded;
};

HistoryStore::Loaded HistoryStore::read(StoreIO &io, const QString &path, const QString &audioDirectory,
                                        const std::optional<QDateTime> &cutoff)
{
    Loaded out;
    FileUtil::sweepTemporariesIn(audioDirectory);
    HistoryFile file;
    if (!io.loadFile(path, kStoreName,
                     [&](const QByteArray &bytes, QString *error) { return file.decode(bytes, error); }))
        file = HistoryFile{};
    // Retention judges every record the file holds, not only those held in memory. A record whose date could not be
    // read has no age to judge by and stays.
    const auto isExpired = [&](const QDateTime &date) { return cutoff && date.isValid() && date < *cutoff; };
    bool expired = false;
    QList<DictationRecord> head;
    for (DictationRecord &r : file.head) {
        if (!isExpired(r.date)) {
            head.append(std::move(r));
            continue;
        }
        expired = true;
        if (r.audioFile)
            out.removals.append(*r.audioFile);
    }
    QList<std::pair<QByteArrayView, bool>> keptTail; // the text, whether it is of an older layout
    for (qsizetype j = 0; j < file.tail.size(); ++j) {
        const DictationRecord::Outline &t = file.tail[j];
        if (!isExpired(t.date)) {
            keptTail.append({file.tailTexts[j], t.schemaVersion < DictationRecord::kCurrentSchemaVersion});
            out.tail.append(t);
            continue;
        }
        expired = true;
        if (t.audioFile)
            out.removals.append(*t.audioFile);
    }
    // Records read through the fallbacks of older layouts are written back in the current one at once.
    const bool migrate = std::any_of(head.cbegin(), head.cend(),
                                     [](const DictationRecord &r) {
                                         return r.schemaVersion < DictationRecord::kCurrentSchemaVersion;
                                     }) ||
                         std::any_of(keptTail.cbegin(), keptTail.cend(), [](const auto &t) { return t.second; });
    // The texts of the older records stay in the file's buffer, which the write keeps until it has run.
    if (expired || migrate)
        io.writeFileAsync(path, kStoreName, [head, keptTail, text = file.text] { return listText(head, keptTail); });

    // Removals a quit left: the journal's names that the file does not name (a save that failed still does).
    if (QFileInfo::exists(audioDirectory + QLatin1Char('/') + kJournalName)) {
        const QStringList journal = Removals::readJournal(audioDirectory);
        out.journal = true;
        QSet<QString> named;
        for (const DictationRecord &r : std::as_const(head))
            if (r.audioFile)
                named.insert(*r.audioFile);
        for (const TailRecord &t : std::as_const(out.tail))
            if (t.audioFile)
                named.insert(*t.audioFile);
        for (const QString &name : journal)
            if (!named.contains(name))
                out.leftovers.append(name);
    }

    // Records retention took from the newest 500 leave room for older ones, read whole now.
    qsizetype promoted = 0;
    while (head.size() < kMaxRecords && promoted < keptTail.size()) {
        const auto object = Json::parseObject(keptTail[promoted].first, nullptr);
        auto record = object ? DictationRecord::fromJson(*object, nullptr) : std::nullopt;
        if (!record)
            break;
        head.append(std::move(*record));
        ++promoted;
    }
    out.tail.remove(0, promoted);
    out.records = std::move(head);
    return out;
}

HistoryStore::HistoryStore(StoreIO &io, Settings &settings, DictationStatisticsSink &statistics, QObject *parent)
    : QObject(parent)
    , m_io(io)
    , m_settings(settings)
    , m_statistics(statistics)
    , m_path(io.filePath(QStringLiteral("history.json")))
    , m_removals(std::make_shared<Removals>(io.queue(), audioDirectory(), io.pendingWriteDropper()))
{
    m_io.flushOnQuit();
    // A quit waits for the saves, not for the removal of recordings, which the next start finishes.
    if (auto *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] {
            m_removals->stop();
            if (m_loading)
                flush();
        });
    if (QFileInfo(m_path).size() <= kReadAtStartBytes) {
        adopt(read(m_io, m_path, audioDirectory(), retentionCutoff()));
        return;
    }
    // On the store queue, ahead of every file operation of this store; the start and the dictations go on.
    m_loading = true;
    m_pendingLoad = std::make_shared<PendingLoad>();
    m_io.submit([&io = m_io, path = m_path, folder = audioDirectory(), cutoff = retentionCutoff(),
                 pending = m_pendingLoad, mainContext = threadContext(), self = QPointer<HistoryStore>(this)] {
        Loaded loaded = read(io, path, folder, cutoff);
        // After the rewrite that retention or an older layout asked for, which holds the whole list meanwhile.
        io.submit([] { releaseFreedMemory(); });
        {
            std::lock_guard lock(pending->mutex);
            pending->loaded = std::move(loaded);
        }
        postTo(mainContext, [self] {
            if (self)
                self->adoptPendingLoad();
        });
    });
}

HistoryStore::~HistoryStore()
{
    m_removals->stop();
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
    // Dictations delivered while the file was read are the newest.
    m_records += std::move(loaded.records);
    m_tail = std::move(loaded.tail);
    QStringList gone = std::move(loaded.removals);
    if (m_trimWanted) {
        // What the dictations added meanwhile would have cut had the file been in.
        cutToCap(gone);
    }
    if (m_saveWanted || m_trimWanted)
        save();
    m_saveWanted = false;
    m_trimWanted = false;
    bool expired = false;
    gone += expire(&expired);
    if (expired)
        save();
    if (loaded.journal)
        m_removals->submit(std::move(loaded.leftovers), true);
    removeRecordings(std::move(gone));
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
        // Until it is on disk the lookup finds no file, and the record offers no playback.
        m_io.writeRecordingAsync(audioDirectory() + QLatin1Char('/') + fileName, kStoreName, d.audioWAV);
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
    // An added dictation leaves 500 records in all: the older ones the file still holds go too.
    QStringList gone;
    cutToCap(gone);
    if (m_loading)
        m_trimWanted = true;
    bool expired = false;
    gone += expire(&expired);
    Q_EMIT recordsChanged();
    save();
    removeRecordings(std::move(gone));
    return id;
}

HistoryRetention HistoryStore::currentRetention() const
{
    const auto text = m_settings.stringValue(kRetentionKey);
    return text ? historyRetentionFromString(*text).value_or(HistoryRetention::forever) : HistoryRetention::forever;
}

std::optional<QDateTime> HistoryStore::retentionCutoff() const
{
    const auto window = windowSecs(currentRetention());
    if (!window)
        return std::nullopt;
    return m_io.clock().now().addSecs(-*window);
}

QStringList HistoryStore::expire(bool *changed)
{
    *changed = false;
    const auto cutoff = retentionCutoff();
    if (!cutoff)
        return {};
    // A record whose date could not be read has no age to judge by and stays.
    const auto isExpired = [&](const QDateTime &date) { return date.isValid() && date < *cutoff; };
    QStringList gone;
    for (const DictationRecord &r : std::as_const(m_records))
        if (r.audioFile && isExpired(r.date))
            gone.append(*r.audioFile);
    for (const TailRecord &t : std::as_const(m_tail))
        if (t.audioFile && isExpired(t.date))
            gone.append(*t.audioFile);
    const qsizetype head = m_records.removeIf([&](const DictationRecord &r) { return isExpired(r.date); });
    const qsizetype tail = m_tail.removeIf([&](const TailRecord &t) { return isExpired(t.date); });
    if (head > 0)
        Q_EMIT recordsChanged();
    *changed = head + tail > 0;
    return gone;
}

void HistoryStore::applyRetention(bool skipSave)
{
    bool expired = false;
    QStringList gone = expire(&expired);
    if (expired && !skipSave)
        save();
    removeRecordings(std::move(gone));
}

void HistoryStore::remove(const QSet<QUuid> &ids)
{
    QStringList gone;
    for (const DictationRecord &r : std::as_const(m_records))
        if (r.audioFile && ids.contains(r.id))
            gone.append(*r.audioFile);
    for (const TailRecord &t : std::as_const(m_tail))
        if (t.audioFile && ids.contains(t.id))
            gone.append(*t.audioFile);
    m_tail.removeIf([&](const TailRecord &t) { return ids.contains(t.id); });
    if (m_records.removeIf([&](const DictationRecord &r) { return ids.contains(r.id); }) > 0)
        Q_EMIT recordsChanged();
    save();
    removeRecordings(std::move(gone));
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
    m_io.submit([folder = audioDirectory(), removals = m_removals] {
        removals->forget();
        QDir(folder).removeRecursively();
    });
    m_records.clear();
    m_tail.clear();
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
        total += r.countedDurationSec();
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

void HistoryStore::cutToCap(QStringList &gone)
{
    for (qsizetype i = kMaxRecords; i < m_records.size(); ++i)
        if (m_records[i].audioFile)
            gone.append(*m_records[i].audioFile);
    if (m_records.size() > kMaxRecords)
        m_records.resize(kMaxRecords);
    for (const TailRecord &t : std::as_const(m_tail))
        if (t.audioFile)
            gone.append(*t.audioFile);
    m_tail.clear();
}

void HistoryStore::save()
{
    if (m_loading) {
        // Written once the file is in: a list written now would lose every record still being read.
        m_saveWanted = true;
        return;
    }
    if (m_tail.isEmpty()) {
        m_io.writeJSONFileAsync(m_records, m_path, kStoreName);
        return;
    }
    QSet<QUuid> tailIds;
    tailIds.reserve(m_tail.size());
    for (const TailRecord &t : std::as_const(m_tail))
        tailIds.insert(t.id);
    m_io.writeFileAsync(
        m_path, kStoreName,
        [head = m_records, tailIds = std::move(tailIds), path = m_path, readLatest = m_io.latestContentReader()] {
            return listWithFileTail(head, tailIds, path, readLatest);
        });
}

void HistoryStore::removeRecordings(QStringList fileNames)
{
    // Behind the write of the list that no longer names them (done or failed), in slices that later saves and the quit
    // do not wait for.
    m_removals->submit(std::move(fileNames));
}

#include "moc_HistoryStore.cpp"
