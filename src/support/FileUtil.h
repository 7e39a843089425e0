#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <optional>

namespace FileUtil {

// The whole file as UTF-8 text; none when it cannot be read (missing, a folder) or holds bytes that are not UTF-8.
std::optional<QString> readUtf8File(const QString &path);

// The outcome of reading a file of bounded size.
struct BoundedRead {
    enum class State { missing, read, unreadable };
    State state = State::missing;
    QByteArray bytes; // read: the whole file
    QString error;    // unreadable: why
};

// Reads path whole when it is a regular file (a link to one counts) of at most maxBytes. Anything else is unreadable
// without a byte of it being read: a FIFO (whose open would wait for a writer), a device (/dev/zero never ends), a
// folder, a file over the bound or one that grows past it while it is read.
BoundedRead readRegularFile(const QString &path, qint64 maxBytes);

// Replaces path atomically: the bytes go to a hidden temporary file ".<name>.<random>" in the same folder, which then
// takes the name. With permissions, the temporary file is created owner-only and gets them before any byte is
// written, so the content is never readable by others (secret files); without, the file gets the usual default mode.
bool writeAtomically(const QString &path, const QByteArray &data, QString *error,
                     std::optional<QFileDevice::Permissions> permissions = std::nullopt);

// Removes the temporaries that interrupted atomic writes of path left in its folder (a process killed mid-write),
// sparing those that a write of this process is still filling. Returns how many it removed.
int sweepTemporaries(const QString &path);
// The same for every file of the folder.
int sweepTemporariesIn(const QString &folder);

// Creates the folder and its missing parents owner-only (0700 whatever the umask); an existing folder is kept as is.
bool makePrivateDirectory(const QString &path, QString *error);
// Takes group and other access away from an existing folder of ours; false when it stays wider.
bool tightenDirectory(const QString &path);

// Renames from to to; fails when to already exists (never replaces it).
bool renameNoReplace(const QString &from, const QString &to, QString *error);

// How a file moved aside is named: plainly, or hidden (a leading dot) for a file the user keeps in sight.
enum class AsideName { visible, hidden };

// Moves a damaged file aside in its folder as "<name>.corrupt-<unixSeconds>", or, when that name is taken,
// "<name>.corrupt-<unixSeconds>-<n>" (hidden: with a leading dot). Any directory entry counts as taken, a dangling
// symbolic link too. Returns the backup's file name, or nullopt when no move succeeded.
std::optional<QString> moveAside(const QString &path, qint64 unixSeconds, AsideName naming = AsideName::visible);

// Deletes the file and ignores every error (a temporary that may already be gone).
void removeFileQuietly(const QString &path);

} // namespace FileUtil
