#include "stores/StoreIO.h"

#include "stores/HeldCopies.h"
#include "support/FileUtil.h"
#include "support/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>
#include <map>
#include <utility>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Whether the data folder's file was written after the held copy was: the copy is made after a write the disk
// refused, which leaves the file as it was, so a later change is another run's (an older build, one without a
// runtime folder), and it holds what that run saved.
bool writtenAfterCopy(const QString &path, const QDateTime &copyWritten)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    const qint64 ms = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    return ms > copyWritten.toMSecsSinceEpoch();
}

// A free name beside path for what must not replace it: "<name>.held-<seconds>[-n]", taken neither on disk nor among
// the copies held for the data folder.
QString asideNameOf(const QString &path, qint64 unixSeconds, const HeldCopies &copies)
{
    const QString base = path + QStringLiteral(".held-") + QString::number(unixSeconds);
    QString name = base;
    for (int n = 1; QFileInfo::exists(name) || QFileInfo(name).isSymLink() ||
                    copies.read(name).state != FileUtil::BoundedRead::State::missing;
         ++n)
        name = base + QLatin1Char('-') + QString::number(n);
    return name;
}

const QRegularExpression &asideSuffix()
{
    static const QRegularExpression suffix(QStringLiteral("\\.held-[0-9]+(-[0-9]+)?$"));
    return suffix;
}

// What was set aside beside a newer file holds the user's data as the data folder's files do: private to the user.
std::optional<QFileDevice::Permissions> permissionsOf(const QString &path)
{
    if (asideSuffix().match(path).hasMatch())
        return QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    return std::nullopt;
}

// What the user loses while a file of the data folder, named within it, is not on disk: the kind of its store, before
// the store names it as it loads (the stores' file names; recordings are the only files in a folder of it).
SaveFailures::Data dataOfFile(QString relativePath)
{
    if (relativePath.contains(QLatin1Char('/')))
        return SaveFailures::Data::recordings;
    static const QHash<QString, SaveFailures::Data> known{
        {QStringLiteral("history.json"), SaveFailures::Data::history},
        {QStringLiteral("dictionary.json"), SaveFailures::Data::dictionary},
        {QStringLiteral("dictionary-learning.json"), SaveFailures::Data::corrections},
        {QStringLiteral("speaker.json"), SaveFailures::Data::speakerSessions},
    };
    // The metrics and the account's statistics.
    return known.value(relativePath.remove(asideSuffix()), SaveFailures::Data::statistics);
}

// The records of a store file that is a list of records, each with its id, as their texts stand; none for any other
// file (a single value, a recording, a damaged list, a record without an id).
std::optional<QList<std::pair<QUuid, QByteArrayView>>> recordsOf(const QByteArray &bytes)
{
    const auto items = Json::splitArrayOfObjects(bytes, nullptr);
    if (!items)
        return std::nullopt;
    QList<std::pair<QUuid, QByteArrayView>> records;
    records.reserve(items->size());
    for (const QByteArrayView item : *items) {
        const auto object = Json::parseObject(item, nullptr);
        const auto id = object ? Json::uuidFromJson(object->value(QStringLiteral("id")).toString()) : std::nullopt;
        if (!id)
            return std::nullopt;
        records.append({*id, item});
    }
    return records;
}

struct MergedRecords {
    QByteArray bytes;
    qsizetype added = 0; // records only the copy held
};

// The newer file's list with the records only the held copy has. A record both hold is the newer file's: that run
// wrote it last (an edit made there is the user's latest word). A record only the copy holds goes in front of the
// record that followed it in the copy and is in the file, so that in a list kept newest first it stays below what the
// later run added; one with no such record after it goes at the end. A record the later run deleted comes back: the
// files do not tell a deletion from a record the copy added, and a record shown again costs the user less than a
// dictation lost. None when either is not a list of records.
std::optional<MergedRecords> mergeRecords(const QByteArray &newer, const QByteArray &held)
{
    const auto onDisk = recordsOf(newer);
    const auto kept = onDisk ? recordsOf(held) : std::nullopt;
    if (!kept)
        return std::nullopt;
    QSet<QUuid> ids;
    for (const auto &[id, text] : *onDisk)
        ids.insert(id);
    QHash<QUuid, QList<QByteArrayView>> before;
    QList<QByteArrayView> waiting;
    MergedRecords merged;
    for (const auto &[id, text] : *kept) {
        if (!ids.contains(id)) {
            waiting.append(text);
            ids.insert(id); // a record twice in the copy comes once
            ++merged.added;
        } else if (!waiting.isEmpty()) {
            before[id] += std::exchange(waiting, {});
        }
    }
    if (merged.added == 0) {
        merged.bytes = newer;
        return merged;
    }
    merged.bytes.reserve(newer.size() + held.size());
    merged.bytes += '[';
    const auto append = [&](QByteArrayView text) {
        if (merged.bytes.size() > 1)
            merged.bytes += ',';
        merged.bytes += text;
    };
    for (const auto &[id, text] : *onDisk) {
        for (const QByteArrayView record : before.value(id))
            append(record);
        append(text);
    }
    for (const QByteArrayView record : std::as_const(waiting))
        append(record);
    merged.bytes += ']';
    return merged;
}

// What the user loses when a store's file is not written.
SaveFailures::Data savedDataOf(const QString &storeName)
{
    static const QHash<QString, SaveFailures::Data> known{
        {QStringLiteral("HistoryStore"), SaveFailures::Data::history},
        {QStringLiteral("DictionaryStore"), SaveFailures::Data::dictionary},
        {QStringLiteral("DictionaryLearning"), SaveFailures::Data::corrections},
        {QStringLiteral("Speaker"), SaveFailures::Data::speakerSessions},
    };
    // The metrics and the account's statistics.
    return known.value(storeName, SaveFailures::Data::statistics);
}

} // namespace

class StoreIO::PendingWrites {
public:
    struct Write {
        QString storeName;
        SaveFailures::Data data;
        std::function<QByteArray()> encode;
        // The bytes held for it beyond what its store holds anyway (a recording's).
        qint64 heldBytes = 0;
        quint64 order = 0;
        QString error;
        // The content, made once by encode at the first try: the held copy and every retry write the same bytes.
        std::optional<QByteArray> bytes;
    };

    PendingWrites(SaveFailures::Reporter reporter, std::shared_ptr<const HeldCopies> copies)
        : m_reporter(std::move(reporter))
        , m_copies(std::move(copies))
    {}

    // A new write of path: it replaces a failed one, whose content it supersedes.
    void write(const QString &path, Write write)
    {
        if (attempt(path, write)) {
            if (forget(path)) {
                Log::line(QStringLiteral("[%@] %@ 已写盘"), {write.storeName, QFileInfo(path).fileName()});
                m_copies->release(path);
            }
            m_reporter.saved(path);
            // The disk takes writes again.
            retryAll();
            settleIfDone();
            return;
        }
        const auto old = m_writes.find(path);
        if (old == m_writes.end() || old->second.error != write.error)
            logFailure(path, write);
        forget(path);
        const bool kept = keepCopy(path, write);
        hold(path, std::move(write), kept);
    }

    // A write that failed before this run (the start found its held copy and could not write it either).
    void adopt(const QString &path, Write write)
    {
        forget(path);
        hold(path, std::move(write), true);
    }

    void retryAll()
    {
        std::vector<std::pair<quint64, QString>> order;
        for (const auto &[path, write] : m_writes)
            order.emplace_back(write.order, path);
        std::sort(order.begin(), order.end());
        for (const auto &[ignored, path] : order) {
            Write &write = m_writes.at(path);
            const QString before = write.error;
            if (attempt(path, write)) {
                Log::line(QStringLiteral("[%@] %@ 已写盘"), {write.storeName, QFileInfo(path).fileName()});
                forget(path);
                m_copies->release(path);
                m_reporter.saved(path);
            } else if (write.error != before) {
                logFailure(path, write);
            }
        }
        settleIfDone();
    }

    void drop(const QString &path)
    {
        const QString folder = path + QLatin1Char('/');
        const QString aside = path + QStringLiteral(".held-");
        for (auto it = m_writes.begin(); it != m_writes.end();) {
            if (it->first != path && !it->first.startsWith(folder) && !it->first.startsWith(aside)) {
                ++it;
                continue;
            }
            m_reporter.saved(it->first);
            m_held -= it->second.heldBytes;
            m_copies->release(it->first);
            it = m_writes.erase(it);
        }
        settleIfDone();
    }

    // The quit's last try: what still fails is lost with the process, but for its copy, which the next start writes
    // unless the session's end empties the runtime folder first.
    void lastTry()
    {
        retryAll();
        if (m_writes.empty())
            return;
        QStringList names;
        for (const auto &[path, write] : m_writes)
            names.append(QFileInfo(path).fileName());
        Log::line(QStringLiteral("[StoreIO] 退出时仍有 %@ 个文件未能写盘: %@"),
                  {QString::number(names.size()), names.join(QStringLiteral(", "))});
    }

private:
    static bool attempt(const QString &path, Write &write)
    {
        if (!write.bytes) {
            write.bytes = write.encode();
            write.encode = nullptr;
        }
        QString error;
        const bool written = FileUtil::makePrivateDirectory(QFileInfo(path).absolutePath(), &error) &&
                             FileUtil::writeAtomically(path, *write.bytes, &error, permissionsOf(path));
        write.error = error;
        return written;
    }

    static void logFailure(const QString &path, const Write &write)
    {
        Log::line(QStringLiteral("[%@] %@ 写盘失败: %@"), {write.storeName, QFileInfo(path).fileName(), write.error});
    }

    bool forget(const QString &path)
    {
        const auto it = m_writes.find(path);
        if (it == m_writes.end())
            return false;
        m_held -= it->second.heldBytes;
        m_writes.erase(it);
        return true;
    }

    // Everything is on disk: a copy that fails next begins another episode, which the log tells again.
    void settleIfDone()
    {
        if (m_writes.empty())
            m_copyFailing = false;
    }

    // kept: its copy outlives the process.
    void hold(const QString &path, Write write, bool kept)
    {
        write.order = m_next++;
        m_held += write.heldBytes;
        const SaveFailures::Data data = write.data;
        m_writes.emplace(path, std::move(write));
        m_reporter.failed(path, data, kept);
        limitHeld();
    }

    // The copy that outlives a crash; without one the content is in memory only, as the log says once while the
    // disk refuses writes.
    bool keepCopy(const QString &path, const Write &write)
    {
        QString error;
        if (m_copies->keep(path, *write.bytes, &error)) {
            m_copyFailing = false;
            return true;
        }
        if (!m_copyFailing)
            Log::line(QStringLiteral("[StoreIO] %@ 也未能暂存, 只保存在内存中, Quillon 崩溃时会丢失: %@"),
                      {QFileInfo(path).fileName(), error});
        m_copyFailing = true;
        return false;
    }

    // Gives up the oldest recordings held while they take more than the bound.
    void limitHeld()
    {
        while (m_held > kMaxHeldBytes) {
            auto oldest = m_writes.end();
            for (auto it = m_writes.begin(); it != m_writes.end(); ++it)
                if (it->second.heldBytes > 0 && (oldest == m_writes.end() || it->second.order < oldest->second.order))
                    oldest = it;
            if (oldest == m_writes.end())
                return;
            Log::line(QStringLiteral("[%@] %@ 未能写盘, 内存中待写的录音超过上限, 已放弃"),
                      {oldest->second.storeName, QFileInfo(oldest->first).fileName()});
            const QString path = oldest->first;
            const SaveFailures::Data data = oldest->second.data;
            forget(path);
            m_copies->release(path);
            // Never written now: the user is told it is lost, not that it was saved.
            m_reporter.lost(path, data);
        }
    }

    SaveFailures::Reporter m_reporter;
    const std::shared_ptr<const HeldCopies> m_copies;
    std::map<QString, Write> m_writes;
    quint64 m_next = 0;
    qint64 m_held = 0;
    bool m_copyFailing = false;
};

QString appSupportDirectory()
{
    // The XDG rule, which the browser host repeats to find our socket: a relative XDG_DATA_HOME is ignored (Qt would
    // take it relative to the working folder), and without HOME the account's home folder is used (Qt would take "/").
    static const QString directory = []() -> QString {
        QString base = qEnvironmentVariable("XDG_DATA_HOME");
        if (!base.startsWith(QLatin1Char('/'))) {
            QString home = qEnvironmentVariable("HOME");
            if (home.isEmpty())
                if (const passwd *entry = ::getpwuid(::geteuid()); entry && entry->pw_dir)
                    home = QFile::decodeName(entry->pw_dir);
            base = home + QStringLiteral("/.local/share");
        }
        return base + QStringLiteral("/Quillon");
    }();
    return directory;
}

StoreIO::StoreIO(QString directory, SerialQueue &queue, Clock &clock)
    : m_directory(std::move(directory))
    , m_queue(queue)
    , m_clock(clock)
    , m_failures(clock)
    , m_copies(std::make_shared<HeldCopies>(m_directory, qEnvironmentVariable("XDG_RUNTIME_DIR"), kMaxFileBytes))
    , m_pending(std::make_shared<PendingWrites>(m_failures.reporter(), m_copies))
{
    QObject::connect(&m_failures, &SaveFailures::retryDue, &m_failures, [this] { retryFailedWrites(); });
    takeBackHeldCopies();
}

void StoreIO::takeBackHeldCopies()
{
    for (const HeldCopies::Entry &entry : m_copies->list()) {
        const QString path = filePath(entry.relativePath);
        const FileUtil::BoundedRead copy = m_copies->read(path);
        if (copy.state != FileUtil::BoundedRead::State::read) {
            Log::line(QStringLiteral("[StoreIO] 暂存的 %@ 无法读取, 已跳过: %@"), {entry.relativePath, copy.error});
            continue;
        }
        if (writtenAfterCopy(path, entry.modified)) {
            takeBackBesideNewerFile(entry.relativePath, copy.bytes);
            continue;
        }
        QString error;
        if (writeTakenBack(path, copy.bytes, &error)) {
            m_copies->release(path);
            Log::line(QStringLiteral("[StoreIO] 暂存的 %@ 已写盘"), {entry.relativePath});
            continue;
        }
        Log::line(QStringLiteral("[StoreIO] 暂存的 %@ 仍未能写盘: %@"), {entry.relativePath, error});
        holdTakenBack(entry.relativePath, copy.bytes, error);
    }
}

// Neither is written over the other: what the disk's file holds stays, and what only the copy holds joins it or is
// set aside beside it. The copy leaves the runtime folder only once what it holds is on disk.
void StoreIO::takeBackBesideNewerFile(const QString &relativePath, const QByteArray &held)
{
    const QString path = filePath(relativePath);
    const FileUtil::BoundedRead newer = FileUtil::readRegularFile(path, kMaxFileBytes);
    const bool readable = newer.state == FileUtil::BoundedRead::State::read;
    if (readable && newer.bytes == held) {
        m_copies->release(path);
        Log::line(QStringLiteral("[StoreIO] 暂存的 %@ 与磁盘上较新的文件相同, 已在磁盘上"), {relativePath});
        return;
    }
    QString error;
    if (const auto merged = readable ? mergeRecords(newer.bytes, held) : std::nullopt) {
        const QString count = QString::number(merged->added);
        if (merged->added == 0) {
            m_copies->release(path);
            Log::line(QStringLiteral("[StoreIO] 暂存的 %@ 中的记录都已在磁盘上较新的文件中"), {relativePath});
            return;
        }
        if (writeTakenBack(path, merged->bytes, &error)) {
            m_copies->release(path);
            Log::line(QStringLiteral("[StoreIO] 磁盘上的 %@ 比暂存的内容新, 暂存的 %@ 条记录已并入并写盘"),
                      {relativePath, count});
            return;
        }
        Log::line(QStringLiteral("[StoreIO] 磁盘上的 %@ 比暂存的内容新, 暂存的 %@ 条记录已并入, 仍未能写盘: %@"),
                  {relativePath, count, error});
        // The merged list is what is held from now on: the next start writes it back as any copy. Where the runtime
        // folder does not take it, the copy as it was stays, and its records join the file again then.
        QString keepError;
        if (!m_copies->keep(path, merged->bytes, &keepError))
            Log::line(QStringLiteral("[StoreIO] 并入后的 %@ 未能暂存, 原来暂存的内容保留: %@"),
                      {relativePath, keepError});
        {
            // The store loads the merged list, not the copy nor the disk's file.
            std::lock_guard lock(m_mutex);
            m_merged.insert(path, merged->bytes);
        }
        holdTakenBack(relativePath, merged->bytes, error);
        return;
    }
    // Anything else goes beside the newer file, for the user to take what they need from it.
    const QString aside = asideNameOf(path, m_clock.now().toSecsSinceEpoch(), *m_copies);
    const QString asideRelative = relativePath + aside.mid(path.size());
    if (writeTakenBack(aside, held, &error)) {
        m_copies->release(path);
        Log::line(QStringLiteral("[StoreIO] 磁盘上的 %@ 比暂存的内容新, 保留磁盘上的文件; 暂存的内容另存为 %@"),
                  {relativePath, aside});
        m_failures.reporter().setAside(aside, dataOfFile(relativePath));
        return;
    }
    // The disk takes nothing now: the copy stays held under the name it will have, and is written there once the disk
    // takes writes. No store loads it in place of the newer file.
    QString moveError;
    if (!m_copies->move(path, aside, &moveError)) {
        Log::line(QStringLiteral("[StoreIO] 磁盘上的 %@ 比暂存的内容新, 暂存的内容未能另存, 仍保留在暂存目录中: %@"),
                  {relativePath, moveError});
        return;
    }
    Log::line(
        QStringLiteral(
            "[StoreIO] 磁盘上的 %@ 比暂存的内容新, 保留磁盘上的文件; 暂存的内容仍未能写盘, 磁盘可写后另存为 %@: %@"),
        {relativePath, aside, error});
    m_failures.reporter().setAside(aside, dataOfFile(relativePath));
    holdTakenBack(asideRelative, held, error);
}

bool StoreIO::writeTakenBack(const QString &path, const QByteArray &bytes, QString *error)
{
    return FileUtil::makePrivateDirectory(QFileInfo(path).absolutePath(), error) &&
           FileUtil::writeAtomically(path, bytes, error, permissionsOf(path));
}

// What the disk still refuses waits with the writes that failed in this run, its copy held meanwhile.
void StoreIO::holdTakenBack(const QString &relativePath, const QByteArray &bytes, const QString &error)
{
    const SaveFailures::Data data = dataOfFile(relativePath);
    PendingWrites::Write write{QStringLiteral("StoreIO"),
                               data,
                               nullptr,
                               data == SaveFailures::Data::recordings ? qint64(bytes.size()) : 0,
                               0,
                               error,
                               bytes};
    m_queue.submit([pending = m_pending, path = filePath(relativePath), write = std::move(write)]() mutable {
        pending->adopt(path, std::move(write));
    });
}

StoreIO::~StoreIO()
{
    QObject::disconnect(m_quitConnection);
}

void StoreIO::retryFailedWrites()
{
    m_queue.submit([pending = m_pending] { pending->retryAll(); });
}

std::function<void(const QString &path)> StoreIO::pendingWriteDropper() const
{
    return [pending = m_pending](const QString &path) { pending->drop(path); };
}

std::function<FileUtil::BoundedRead(const QString &path)> StoreIO::latestContentReader() const
{
    return [copies = m_copies](const QString &path) {
        FileUtil::BoundedRead held = copies->read(path);
        return held.state == FileUtil::BoundedRead::State::read ? held : FileUtil::readRegularFile(path, kMaxFileBytes);
    };
}

void StoreIO::writeRecordingAsync(const QString &path, const QString &storeName, const QByteArray &bytes)
{
    submitWrite(
        path, storeName, SaveFailures::Data::recordings, [bytes] { return bytes; }, bytes.size());
}

QString StoreIO::filePath(const QString &fileName) const
{
    return m_directory + QLatin1Char('/') + fileName;
}

bool StoreIO::loadFile(const QString &path, const QString &storeName,
                       const std::function<bool(const QByteArray &bytes, QString *error)> &decode)
{
    // Where the start joined what was held to a newer file the disk did not take, that list is the content.
    std::optional<QByteArray> merged;
    {
        std::lock_guard lock(m_mutex);
        if (const auto it = m_merged.find(path); it != m_merged.end()) {
            merged = std::move(it.value());
            m_merged.erase(it);
        }
    }
    if (merged) {
        QString error;
        if (decode(*merged, &error)) {
            Log::line(QStringLiteral("[%@] %@ 读入并入暂存记录后的内容, 磁盘上的文件尚未更新"),
                      {storeName, QFileInfo(path).fileName()});
            submitWrite(path, storeName, [bytes = std::move(*merged)] { return bytes; });
            return true;
        }
        Log::line(QStringLiteral("[%@] 并入暂存记录后的 %@ 无法读取: %@"),
                  {storeName, QFileInfo(path).fileName(), error});
    }
    // While the disk refused the file's last write, its content is the copy held for it; the copy is written again
    // under the store's name, which says what the user would lose.
    if (const FileUtil::BoundedRead held = m_copies->read(path); held.state != FileUtil::BoundedRead::State::missing) {
        QString error = held.error;
        if (held.state == FileUtil::BoundedRead::State::read && decode(held.bytes, &error)) {
            Log::line(QStringLiteral("[%@] %@ 读入暂存的内容, 磁盘上的文件尚未更新"),
                      {storeName, QFileInfo(path).fileName()});
            submitWrite(path, storeName, [bytes = held.bytes] { return bytes; });
            return true;
        }
        Log::line(QStringLiteral("[%@] 暂存的 %@ 无法读取, 改读磁盘上的文件: %@"),
                  {storeName, QFileInfo(path).fileName(), error});
    }
    // Nothing of this store is being written yet: a temporary beside its file is a killed write's leftover.
    FileUtil::sweepTemporaries(path);
    const FileUtil::BoundedRead file = FileUtil::readRegularFile(path, kMaxFileBytes);
    if (file.state == FileUtil::BoundedRead::State::missing)
        return false;
    QString error = file.error;
    if (file.state == FileUtil::BoundedRead::State::read && decode(file.bytes, &error))
        return true;
    const qint64 seconds = m_clock.now().toSecsSinceEpoch();
    const auto backup = FileUtil::moveAside(path, seconds);
    if (!backup) {
        // Without a copy, the next write would destroy what may still be recovered by hand.
        std::lock_guard lock(m_mutex);
        m_blocked.insert(path);
    }
    Log::line(QStringLiteral("[%@] %@ 加载失败, 旧文件已备份为 %@: %@"),
              {storeName, QFileInfo(path).fileName(), backup.value_or(QStringLiteral("(未能备份)")), error});
    return false;
}

bool StoreIO::isWriteBlocked(const QString &path) const
{
    std::lock_guard lock(m_mutex);
    return m_blocked.contains(path);
}

void StoreIO::submitWrite(const QString &path, const QString &storeName, std::function<QByteArray()> encode)
{
    submitWrite(path, storeName, savedDataOf(storeName), std::move(encode), 0);
}

void StoreIO::submitWrite(const QString &path, const QString &storeName, SaveFailures::Data data,
                          std::function<QByteArray()> encode, qint64 heldBytes)
{
    if (isWriteBlocked(path)) {
        Log::line(QStringLiteral("[%@] %@ 写盘已跳过: 损坏的旧文件未能备份, 保留原样"),
                  {storeName, QFileInfo(path).fileName()});
        return;
    }
    m_queue.submit([pending = m_pending, path,
                    write = PendingWrites::Write{storeName, data, std::move(encode), heldBytes, 0, {}}]() mutable {
        pending->write(path, std::move(write));
    });
}

void StoreIO::flushOnQuit()
{
    auto *app = QCoreApplication::instance();
    if (!app || m_quitConnection)
        return;
    m_quitConnection = QObject::connect(app, &QCoreApplication::aboutToQuit, app, [this] { flushForQuit(); });
}

void StoreIO::flushForQuit()
{
    m_queue.submit([pending = m_pending] { pending->lastTry(); });
    flush();
}
