/*
 * Reads, replaces, renames and sweeps files, mostly through system calls whose errno becomes the
 * error text. An atomic write registers a random name in a process-wide set, fills the temporary,
 * renames it over the target and takes the name out again; the sweeps check that set under the
 * same mutex before they delete. renameNoReplace and moveAside share one rename that refuses a
 * taken target.
 */
#include "support/FileUtil.h"

#include "support/Text.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace FileUtil {

namespace {

QString errnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// sweep matches exactly this many characters from A-Z, a-z and 0-9, so a change here or in the
// alphabet must stay in step with that pattern or leftovers are not found.
constexpr int kSuffixLength = 6;
const char kSuffixAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Temporaries that a write of this process is filling; a sweep leaves them alone.
std::mutex &liveMutex()
{
    static std::mutex mutex;
    return mutex;
}
QSet<QString> &liveTemporaries()
{
    static QSet<QString> paths;
    return paths;
}

QString randomSuffix()
{
    // The alphabet's sizeof is 63 with the terminating NUL; bounded(62) yields 0 to 61, so the NUL
    // is never picked.
    QString suffix;
    for (int i = 0; i < kSuffixLength; ++i)
        suffix.append(
            QLatin1Char(kSuffixAlphabet[QRandomGenerator::global()->bounded(int(sizeof kSuffixAlphabet) - 1)]));
    return suffix;
}

mode_t modeOf(QFileDevice::Permissions permissions)
{
    // Maps read and write bits alone: ReadOwner, WriteOwner and ReadGroup give 0640, while execute
    // and the ReadUser family of flags are dropped.
    mode_t mode = 0;
    if (permissions & QFileDevice::ReadOwner)
        mode |= S_IRUSR;
    if (permissions & QFileDevice::WriteOwner)
        mode |= S_IWUSR;
    if (permissions & QFileDevice::ReadGroup)
        mode |= S_IRGRP;
    if (permissions & QFileDevice::WriteGroup)
        mode |= S_IWGRP;
    if (permissions & QFileDevice::ReadOther)
        mode |= S_IROTH;
    if (permissions & QFileDevice::WriteOther)
        mode |= S_IWOTH;
    return mode;
}

// Creates a new hidden temporary beside path and registers it as live; -1 with errno on failure.
int createTemporary(const QString &path, bool privately, QString *tmpPath)
{
    const QFileInfo info(path);
    const QString prefix = info.absolutePath() + QStringLiteral("/.") + info.fileName() + QLatin1Char('.');
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString candidate = prefix + randomSuffix();
        {
            // Registered before the file exists, so a sweep on another thread can't find the new
            // file unregistered and delete it.
            std::lock_guard lock(liveMutex());
            liveTemporaries().insert(candidate);
        }
        // Owner-only from the start for secrets; otherwise the umask decides, as for any new file.
        const int fd = ::open(QFile::encodeName(candidate).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                              privately ? 0600 : 0666);
        if (fd >= 0) {
            *tmpPath = candidate;
            return fd;
        }
        // Saved because the lock and the set removal may overwrite errno.
        const int err = errno;
        {
            std::lock_guard lock(liveMutex());
            liveTemporaries().remove(candidate);
        }
        if (err != EEXIST) {
            errno = err;
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

void forget(const QString &tmpPath)
{
    std::lock_guard lock(liveMutex());
    liveTemporaries().remove(tmpPath);
}

bool writeAll(int fd, const QByteArray &data)
{
    qsizetype written = 0;
    // write may take fewer bytes than asked: of 10, a first call taking 4 leaves 6 for the next.
    // An interrupted call is retried; other failures leave errno for the caller.
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + written, size_t(data.size() - written));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        written += n;
    }
    return true;
}

int sweep(const QString &folder, const QString &namePattern)
{
    const QRegularExpression re(QStringLiteral("^\\.%1\\.[A-Za-z0-9]{%2}$").arg(namePattern).arg(kSuffixLength));
    int removed = 0;
    // Unsorted, and only hidden names are looked at: a folder of a hundred thousand recordings is listed in a blink.
    QDirIterator it(folder, {QStringLiteral(".*")}, QDir::Files | QDir::Hidden | QDir::System);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!re.match(it.fileName()).hasMatch())
            continue;
        // lstat does not follow a link, so a symbolic link whose name happens to match is left in
        // place.
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        // Held across the check and the unlink, so no write can register this name between the
        // two.
        std::lock_guard lock(liveMutex());
        if (!liveTemporaries().contains(path) && ::unlink(QFile::encodeName(path).constData()) == 0)
            ++removed;
    }
    return removed;
}

// renameNoReplace with the errno of the failure.
int renameNoReplaceErrno(const QString &from, const QString &to)
{
    const QByteArray src = QFile::encodeName(from);
    const QByteArray dst = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, src.constData(), AT_FDCWD, dst.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    const int err = errno;
    if (err != EINVAL && err != ENOSYS)
        return err;
    // File systems without RENAME_NOREPLACE: a hard link also refuses an existing target.
    if (::link(src.constData(), dst.constData()) != 0)
        return errno;
    ::unlink(src.constData());
    return 0;
}

} // namespace

// Checks the entry by name, opens it, checks the open file again, then reads at most maxBytes + 1
// bytes. The state stays missing only when stat reports ENOENT and lstat finds no link of that
// name either.
BoundedRead readRegularFile(const QString &path, qint64 maxBytes)
{
    BoundedRead result;
    const QByteArray name = QFile::encodeName(path);
    const auto unreadable = [&result](QString error) {
        result.state = BoundedRead::State::unreadable;
        result.error = std::move(error);
        return result;
    };
    const auto notRegular = [&](const struct stat &info) -> std::optional<QString> {
        if (!S_ISREG(info.st_mode))
            return QStringLiteral("not a regular file");
        if (info.st_size > maxBytes)
            return QStringLiteral("larger than %1 bytes").arg(maxBytes);
        return std::nullopt;
    };
    // The type is known before the open: opening a FIFO waits for a writer, opening a device may act on it.
    struct stat info {};
    if (::stat(name.constData(), &info) != 0) {
        const int err = errno;
        if (err != ENOENT)
            return unreadable(errnoText(err));
        // A dangling link is still an entry that needs moving aside.
        struct stat entry {};
        if (::lstat(name.constData(), &entry) == 0)
            return unreadable(errnoText(err));
        return result;
    }
    if (const auto why = notRegular(info))
        return unreadable(*why);
    // Non-blocking and checked again on the open file: the entry may have been replaced since.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return unreadable(errnoText(errno));
    const auto closeFd = qScopeGuard([fd] { ::close(fd); });
    if (::fstat(fd, &info) != 0)
        return unreadable(errnoText(errno));
    if (const auto why = notRegular(info))
        return unreadable(*why);
    // One byte past the bound tells a file that grew since its size was taken.
    QByteArray bytes(qsizetype(std::min<qint64>(info.st_size, maxBytes) + 1), Qt::Uninitialized);
    // With maxBytes 100 and a size of 10 the buffer holds 11 bytes: a read of 10 leaves room for
    // the next read to return 0, the end of the file.
    qsizetype filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + filled, size_t(bytes.size() - filled));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return unreadable(errnoText(errno));
        }
        if (n == 0)
            break;
        filled += n;
        // A full buffer means the file outgrew its reported size, so the buffer doubles, 11 to 22,
        // up to the cap of maxBytes + 1. Files that report size 0 but have content, as in /proc,
        // are read this way from one byte up.
        if (filled == bytes.size() && filled <= maxBytes)
            bytes.resize(std::min<qint64>(qint64(filled) * 2, maxBytes + 1));
    }
    if (filled > maxBytes)
        return unreadable(QStringLiteral("larger than %1 bytes").arg(maxBytes));
    bytes.truncate(filled);
    result.state = BoundedRead::State::read;
    result.bytes = std::move(bytes);
    return result;
}

std::optional<QString> readUtf8File(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    // readAll returns what it got before a failure, so without this check a partial text would
    // pass as the whole file.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return Text::strictUtf8(bytes);
}

bool writeAtomically(const QString &path, const QByteArray &data, QString *error,
                     std::optional<QFileDevice::Permissions> permissions)
{
    QString tmpPath;
    const int fd = createTemporary(path, permissions.has_value(), &tmpPath);
    if (fd < 0) {
        if (error)
            *error = errnoText(errno);
        return false;
    }
    const QByteArray tmp = QFile::encodeName(tmpPath);
    // err arrives by value, read from errno before close and unlink can change it; open tells
    // whether fd still has to be closed.
    auto fail = [&](int err, bool open) {
        if (open)
            ::close(fd);
        ::unlink(tmp.constData());
        forget(tmpPath);
        if (error)
            *error = errnoText(err);
        return false;
    };
    // fchmod is not subject to the umask, and it runs while the file is still empty.
    if (permissions && ::fchmod(fd, modeOf(*permissions)) != 0)
        return fail(errno, true);
    // The data is flushed before the rename, so that after a crash the name does not point at a
    // file whose bytes were never written.
    if (!writeAll(fd, data) || ::fsync(fd) != 0)
        return fail(errno, true);
    // close can report a late write error, and the descriptor must not be closed a second time
    // after that, hence false.
    if (::close(fd) != 0)
        return fail(errno, false);
    // rename replaces the entry itself: if path is a symbolic link, the link gives way to the new
    // file and its target stays untouched.
    if (::rename(tmp.constData(), QFile::encodeName(path).constData()) != 0)
        return fail(errno, false);
    // Until the rename the name has to stay registered, or a sweep could delete the finished
    // temporary.
    forget(tmpPath);
    return true;
}

int sweepTemporaries(const QString &path)
{
    const QFileInfo info(path);
    // Escaped, so the dot in a.json matches a dot alone and not the temporaries of a-json.
    return sweep(info.absolutePath(), QRegularExpression::escape(info.fileName()));
}

int sweepTemporariesIn(const QString &folder)
{
    return sweep(folder, QStringLiteral(".+"));
}

bool makePrivateDirectory(const QString &path, QString *error)
{
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    QString current;
    // /a/b/c is made as /a, then /a/b, then /a/b/c; EEXIST is passed over, so existing parents
    // keep their mode.
    for (const QString &part : clean.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        current += QLatin1Char('/') + part;
        if (::mkdir(QFile::encodeName(current).constData(), 0700) != 0 && errno != EEXIST) {
            if (error)
                *error = QStringLiteral("%1: %2").arg(current, errnoText(errno));
            return false;
        }
    }
    // EEXIST also comes back for a plain file of that name, so the end result is checked.
    if (!QFileInfo(clean).isDir()) {
        if (error)
            *error = QStringLiteral("%1 is not a folder").arg(clean);
        return false;
    }
    return true;
}

bool tightenDirectory(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    if ((st.st_mode & 077) == 0)
        return true;
    // 07700 keeps the owner bits and the setuid, setgid and sticky bits: 02755 becomes 02700.
    return ::chmod(native.constData(), st.st_mode & 07700) == 0;
}

bool renameNoReplace(const QString &from, const QString &to, QString *error)
{
    const int err = renameNoReplaceErrno(from, to);
    if (err != 0 && error)
        *error = errnoText(err);
    return err == 0;
}

std::optional<QString> moveAside(const QString &path, qint64 unixSeconds, AsideName naming)
{
    const QFileInfo info(path);
    const QString base = (naming == AsideName::hidden ? QStringLiteral(".") : QString()) + info.fileName() +
                         QStringLiteral(".corrupt-") + QString::number(unixSeconds);
    // For a.json at second 42 the first name tried is a.json.corrupt-42, then a.json.corrupt-42-1,
    // up to a.json.corrupt-42-99.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = attempt == 0 ? base : base + QLatin1Char('-') + QString::number(attempt);
        const int err = renameNoReplaceErrno(path, info.dir().filePath(name));
        if (err == 0)
            return name;
        // The refused rename tells a taken name apart from any other failure; asking whether the name exists would
        // follow a dangling link and give up.
        if (err != EEXIST && err != ENOTEMPTY)
            return std::nullopt;
    }
    return std::nullopt;
}

void removeFileQuietly(const QString &path)
{
    QFile::remove(path);
}

} // namespace FileUtil
