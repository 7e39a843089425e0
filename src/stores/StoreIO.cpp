#include "stores/StoreIO.h"

#include "support/FileUtil.h"
#include "support/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <map>

#include <pwd.h>
#include <unistd.h>

namespace {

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
    };

    explicit PendingWrites(SaveFailures::Reporter reporter)
        : m_reporter(std::move(reporter))
    {}

    // A new write of path: it replaces a failed one, whose content it supersedes.
    void write(const QString &path, Write write)
    {
        if (attempt(path, write)) {
            if (forget(path))
                Log::line(QStringLiteral("[%@] %@ 已写盘"), {write.storeName, QFileInfo(path).fileName()});
            m_reporter.saved(path);
            // The disk takes writes again.
            retryAll();
            return;
        }
        const auto old = m_writes.find(path);
        if (old == m_writes.end() || old->second.error != write.error)
            logFailure(path, write);
        forget(path);
        write.order = m_next++;
        m_held += write.heldBytes;
        const SaveFailures::Data data = write.data;
        m_writes.emplace(path, std::move(write));
        m_reporter.failed(path, data);
        limitHeld();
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
                m_reporter.saved(path);
            } else if (write.error != before) {
                logFailure(path, write);
            }
        }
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
            it = m_writes.erase(it);
        }
    }

    // The quit's last try: what still fails is lost with the process.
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
        QString error;
        const bool written = FileUtil::makePrivateDirectory(QFileInfo(path).absolutePath(), &error) &&
                             FileUtil::writeAtomically(path, write.encode(), &error);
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
            // Never written now: the user is told it is lost, not that it was saved.
            m_reporter.lost(path, data);
        }
    }

    SaveFailures::Reporter m_reporter;
    std::map<QString, Write> m_writes;
    quint64 m_next = 0;
    qint64 m_held = 0;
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
    , m_pending(std::make_shared<PendingWrites>(m_failures.reporter()))
{
    QObject::connect(&m_failures, &SaveFailures::retryDue, &m_failures, [this] { retryFailedWrites(); });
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

void StoreIO::writeRecordingAsync(const QString &path, const QString &storeName, const QByteArray &bytes)
{
    submitWrite(path, storeName, SaveFailures::Data::recordings, [bytes] { return bytes; }, bytes.size());
}

QString StoreIO::filePath(const QString &fileName) const
{
    return m_directory + QLatin1Char('/') + fileName;
}

bool StoreIO::loadFile(const QString &path, const QString &storeName,
                       const std::function<bool(const QByteArray &bytes, QString *error)> &decode)
{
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
