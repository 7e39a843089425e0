#include "stores/HeldCopies.h"

#include "support/Log.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The data folder's own copies hold its files at most this deep (the recordings sit one folder down).
constexpr int kMaxHeldDepth = 8;

QString heldErrnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

QString heldCleanPath(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

bool isHeldLink(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The one check of a folder of the copies, on the way out as on the way back: anyone who could replace one could read
// the user's dictations or point the writes elsewhere, so a folder that is a link, another user's or no folder at all
// is refused, never followed. A missing one is made (0700) when create says so, else it is left missing.
enum class HeldFolder { ours, missing, refused };

HeldFolder checkHeldFolder(const QString &folder, bool create, QString *error)
{
    const QByteArray native = QFile::encodeName(folder);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0) {
        if (errno != ENOENT || !create) {
            if (errno == ENOENT)
                return HeldFolder::missing;
            if (error)
                *error = QStringLiteral("%1: %2").arg(folder, heldErrnoText(errno));
            return HeldFolder::refused;
        }
        // Made with no permission for others, then looked at again: what stands there now is what is checked.
        if ((::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) || ::lstat(native.constData(), &st) != 0) {
            if (error)
                *error = QStringLiteral("%1: %2").arg(folder, heldErrnoText(errno));
            return HeldFolder::refused;
        }
    }
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) {
        if (error)
            *error = QStringLiteral("%1 不是文件夹").arg(folder);
        return HeldFolder::refused;
    }
    if (st.st_uid != ::geteuid()) {
        if (error)
            *error = QStringLiteral("%1 不属于当前用户").arg(folder);
        return HeldFolder::refused;
    }
    return HeldFolder::ours;
}

} // namespace

HeldCopies::HeldCopies(const QString &dataDirectory, const QString &runtimeDirectory, qint64 maxBytes)
    : m_dataDirectory(heldCleanPath(dataDirectory))
    , m_runtimeDirectory(runtimeDirectory)
    , m_maxBytes(maxBytes)
{
    // Another data folder (another user's, a test's) never shares the copies.
    if (!m_runtimeDirectory.isEmpty())
        m_folder = QDir::cleanPath(m_runtimeDirectory) + QStringLiteral("/Quillon/held/") +
                   QString::fromLatin1(
                       QCryptographicHash::hash(m_dataDirectory.toUtf8(), QCryptographicHash::Sha256).toHex().left(32));
}

std::optional<QString> HeldCopies::copyPathOf(const QString &dataPath) const
{
    if (m_folder.isEmpty() || dataPath.split(QLatin1Char('/')).contains(QStringLiteral("..")))
        return std::nullopt;
    const QString clean = heldCleanPath(dataPath);
    if (!clean.startsWith(m_dataDirectory + QLatin1Char('/')))
        return std::nullopt;
    return m_folder + clean.mid(m_dataDirectory.size());
}

bool HeldCopies::usable(QString *error) const
{
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (m_runtimeDirectory.isEmpty())
        return fail(QStringLiteral("没有运行时目录 (XDG_RUNTIME_DIR)"));
    if (!m_runtimeDirectory.startsWith(QLatin1Char('/')))
        return fail(QStringLiteral("运行时目录不是绝对路径: %1").arg(m_runtimeDirectory));
    // The runtime folder itself is the session's: never made here.
    const QString base = QDir::cleanPath(m_runtimeDirectory);
    switch (checkHeldFolder(base, false, error)) {
    case HeldFolder::ours:
        break;
    case HeldFolder::missing:
        return fail(QStringLiteral("%1: %2").arg(base, heldErrnoText(ENOENT)));
    case HeldFolder::refused:
        return false;
    }
    for (const QString &folder :
         QStringList{base + QStringLiteral("/Quillon"), base + QStringLiteral("/Quillon/held"), m_folder})
        switch (checkHeldFolder(folder, false, error)) {
        case HeldFolder::ours:
            break;
        case HeldFolder::missing:
            return true; // made at the first copy
        case HeldFolder::refused:
            return false;
        }
    return true;
}

bool HeldCopies::keep(const QString &dataPath, const QByteArray &bytes, QString *error) const
{
    if (!usable(error))
        return false;
    const auto copy = copyPathOf(dataPath);
    if (!copy) {
        if (error)
            *error = QStringLiteral("%1 不在数据目录中").arg(dataPath);
        return false;
    }
    // A copy the next start would not take back is no copy: the content stays in memory only, and is said so.
    if (bytes.size() > m_maxBytes) {
        if (error)
            *error = QStringLiteral("大于 %1 字节").arg(m_maxBytes);
        return false;
    }
    // Every folder down to the copy's is checked as the way back checks it, and made where missing.
    const QString base = QDir::cleanPath(m_runtimeDirectory);
    const QString parent = QFileInfo(*copy).absolutePath();
    QString folder = base;
    for (const QString &part : parent.mid(base.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        folder += QLatin1Char('/') + part;
        if (checkHeldFolder(folder, true, error) != HeldFolder::ours)
            return false;
    }
    return FileUtil::writeAtomically(*copy, bytes, error, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void HeldCopies::release(const QString &dataPath) const
{
    const auto copy = copyPathOf(dataPath);
    if (!copy || ::unlink(QFile::encodeName(*copy).constData()) != 0)
        return;
    for (QString folder = QFileInfo(*copy).absolutePath(); folder.startsWith(m_folder + QLatin1Char('/'));
         folder = QFileInfo(folder).absolutePath())
        if (::rmdir(QFile::encodeName(folder).constData()) != 0)
            break;
}

bool HeldCopies::move(const QString &fromDataPath, const QString &toDataPath, QString *error) const
{
    const auto from = copyPathOf(fromDataPath);
    const auto to = copyPathOf(toDataPath);
    if (!from || !to || QFileInfo(*from).absolutePath() != QFileInfo(*to).absolutePath()) {
        if (error)
            *error = QStringLiteral("%1 不在数据目录中").arg(toDataPath);
        return false;
    }
    // The folder was checked when the copy was listed or kept; the rename never leaves it.
    if (::rename(QFile::encodeName(*from).constData(), QFile::encodeName(*to).constData()) != 0) {
        if (error)
            *error = heldErrnoText(errno);
        return false;
    }
    return true;
}

FileUtil::BoundedRead HeldCopies::read(const QString &dataPath) const
{
    FileUtil::BoundedRead result;
    const auto copy = copyPathOf(dataPath);
    if (!copy)
        return result;
    // A link anywhere below our folder is not a copy we made: its target is never read.
    for (QString path = *copy; path.startsWith(m_folder + QLatin1Char('/')); path = QFileInfo(path).absolutePath())
        if (isHeldLink(path)) {
            result.state = FileUtil::BoundedRead::State::unreadable;
            result.error = QStringLiteral("symbolic link");
            return result;
        }
    return FileUtil::readRegularFile(*copy, m_maxBytes);
}

QList<HeldCopies::Entry> HeldCopies::list() const
{
    QList<Entry> out;
    QString error;
    if (m_folder.isEmpty() || !QFileInfo::exists(m_folder))
        return out;
    if (!usable(&error)) {
        Log::line(QStringLiteral("[StoreIO] 暂存的内容不可用: %@"), {error});
        return out;
    }
    collect(m_folder, QString(), 0, out);
    std::stable_sort(out.begin(), out.end(), [](const Entry &a, const Entry &b) { return a.modified < b.modified; });
    return out;
}

void HeldCopies::collect(const QString &folder, const QString &relative, int depth, QList<Entry> &out) const
{
    FileUtil::sweepTemporariesIn(folder);
    const QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        const QString path = folder + QLatin1Char('/') + name;
        const QString within = relative.isEmpty() ? name : relative + QLatin1Char('/') + name;
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode) && depth < kMaxHeldDepth) {
            QString why;
            if (checkHeldFolder(path, false, &why) == HeldFolder::ours)
                collect(path, within, depth + 1, out);
            else
                Log::line(QStringLiteral("[StoreIO] 暂存的 %@ 已跳过: %@"), {within, why});
        } else if (!S_ISREG(st.st_mode)) {
            Log::line(QStringLiteral("[StoreIO] 暂存的 %@ 不是普通文件, 已跳过"), {within});
        } else if (st.st_size > m_maxBytes) {
            // No start could ever take it back: it would stay in the runtime folder for good.
            const bool removed = ::unlink(QFile::encodeName(path).constData()) == 0;
            Log::line(removed ? QStringLiteral("[StoreIO] 暂存的 %@ 大于 %@ 字节, 无法补存, 已删除")
                              : QStringLiteral("[StoreIO] 暂存的 %@ 大于 %@ 字节, 无法补存, 也未能删除"),
                      {within, QString::number(m_maxBytes)});
        } else {
            out.append(
                {within, QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec).addMSecs(st.st_mtim.tv_nsec / 1000000)});
        }
    }
}
