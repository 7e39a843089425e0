#include "stores/StoreIO.h"

#include "support/FileUtil.h"
#include "support/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <pwd.h>
#include <unistd.h>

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
{}

StoreIO::~StoreIO()
{
    QObject::disconnect(m_quitConnection);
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
    const QString fileName = QFileInfo(path).fileName();
    if (isWriteBlocked(path)) {
        Log::line(QStringLiteral("[%@] %@ 写盘已跳过: 损坏的旧文件未能备份, 保留原样"), {storeName, fileName});
        return;
    }
    m_queue.submit([path, storeName, fileName, encode = std::move(encode)] {
        QString error;
        if (!FileUtil::makePrivateDirectory(QFileInfo(path).absolutePath(), &error)) {
            Log::line(QStringLiteral("[%@] %@ 写盘失败: %@"), {storeName, fileName, error});
            return;
        }
        if (!FileUtil::writeAtomically(path, encode(), &error))
            Log::line(QStringLiteral("[%@] %@ 写盘失败: %@"), {storeName, fileName, error});
    });
}

void StoreIO::flushOnQuit()
{
    auto *app = QCoreApplication::instance();
    if (!app || m_quitConnection)
        return;
    m_quitConnection = QObject::connect(app, &QCoreApplication::aboutToQuit, app, [this] { flush(); });
}
