#include "stores/StoreIO.h"

#include "stores/HeldCopies.h"
#include "support/FileUtil.h"
#include "support/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <map>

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

// A free name beside path for what must not replace it: "<name>.held-<seconds>[-n]".
QString asideNameOf(const QString &path, qint64 unixSeconds)
{
    const QString base = path + QStringLiteral(".held-") + QString::number(unixSeconds);
    QString name = base;
    for (int n = 1; QFileInfo::exists(name) || QFileInfo(name).isSymLink(); ++n)
        name = base + QLatin1Char('-') + QString::number(n);
    return name;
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
        for (auto it = m_writes.begin(); it != m_writes.end();) {
            if (it->first != path && !it->first.startsWith(folder)) {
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
                             FileUtil::writeAtomically(path, *write.bytes, &error);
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
        QString error;
        if (writtenAfterCopy(path, entry.modified)) {
            // Neither is written over the other: the disk's file stays what the stores load, the copy goes beside it.
            const QString aside = asideNameOf(path, m_clock.now().toSecsSinceEpoch());
            if (FileUtil::writeAtomically(aside, copy.bytes, &error))
                Log::line(QStringLiteral("[StoreIO] 磁盘上的 %@ 比暂存的内容新, 保留磁盘上的文件; 暂存的内容另存为 %@"),
                          {entry.relativePath, QFileInfo(aside).fileName()});
            else
                Log::line(QStringLiteral("[StoreIO] 磁盘上的 %@ 比暂存的内容新, 保留磁盘上的文件; 暂存的内容未能另存, "
                                         "已丢弃: %@"),
                          {entry.relativePath, error});
            m_copies->release(path);
            continue;
        }
        if (FileUtil::makePrivateDirectory(QFileInfo(path).absolutePath(), &error) &&
            FileUtil::writeAtomically(path, copy.bytes, &error)) {
            m_copies->release(path);
            Log::line(QStringLiteral("[StoreIO] 暂存的 %@ 已写盘"), {entry.relativePath});
            continue;
        }
        Log::line(QStringLiteral("[StoreIO] 暂存的 %@ 仍未能写盘: %@"), {entry.relativePath, error});
        // Only recordings are written into a folder of the data folder; a store's own file is named by its store as
        // it loads the copy.
        const bool recording = entry.relativePath.contains(QLatin1Char('/'));
        PendingWrites::Write write{QStringLiteral("StoreIO"),
                                   recording ? SaveFailures::Data::recordings : SaveFailures::Data::statistics,
                                   nullptr,
                                   recording ? qint64(copy.bytes.size()) : 0,
                                   0,
                                   error,
                                   copy.bytes};
        m_queue.submit([pending = m_pending, path, write = std::move(write)]() mutable {
            pending->adopt(path, std::move(write));
        });
    }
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
