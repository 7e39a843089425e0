#pragma once

#include "support/FileUtil.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// Copies of the data folder's files whose writes the disk refused (full or read-only), kept in the user's runtime
// folder (a memory file system of the session) until the disk takes them: a crash or a kill of Quillon then loses
// nothing of what it held in memory, and the next start writes them to the data folder. A reboot (or the session's
// end, which empties the runtime folder) does lose them. Each data folder has a folder of its own,
// "<runtime>/Quillon/held/<hash of the data folder's path>", holding each file under its path relative to the data
// folder: folders 0700, files 0600. Nothing is kept when the runtime folder, or any folder of ours down to the copy's,
// is missing where it must not be, a link, another user's or no folder: the same check the way back makes.
// The files are the only state: safe from any thread.
class HeldCopies {
public:
    // A held file, as the next start finds it.
    struct Entry {
        QString relativePath; // where it belongs, within the data folder
        QDateTime modified;   // when the copy was last written
    };

    // runtimeDirectory: the session's runtime folder ($XDG_RUNTIME_DIR), empty when there is none. Files larger
    // than maxBytes are never taken back.
    HeldCopies(const QString &dataDirectory, const QString &runtimeDirectory, qint64 maxBytes);

    // "<runtime>/Quillon/held/<hash>"; empty without a runtime folder.
    const QString &folder() const { return m_folder; }

    // Writes bytes atomically as the held copy of a file of the data folder, replacing an older copy; the reason
    // when it cannot (no usable runtime folder, a folder of ours that is not, a path outside the data folder, more
    // than maxBytes, the runtime folder full).
    bool keep(const QString &dataPath, const QByteArray &bytes, QString *error) const;
    // Removes the held copy of dataPath, if any, and the folders that leaves empty.
    void release(const QString &dataPath) const;
    // Makes the held copy of fromDataPath the one of toDataPath, in one step (a rename within the folder of copies;
    // both paths in one folder of the data folder); the reason when it cannot.
    bool move(const QString &fromDataPath, const QString &toDataPath, QString *error) const;
    // The held copy of dataPath: missing when there is none.
    FileUtil::BoundedRead read(const QString &dataPath) const;
    // Every held copy there is, oldest first. What cannot be a copy of ours (a link, anything but a regular file or
    // folder, a folder of another user) is logged and left out; a file over the bound, which no start could take
    // back, and temporaries of a write that was killed are removed.
    QList<Entry> list() const;

private:
    std::optional<QString> copyPathOf(const QString &dataPath) const;
    bool usable(QString *error) const;
    void collect(const QString &folder, const QString &relative, int depth, QList<Entry> &out) const;

    QString m_dataDirectory;
    QString m_runtimeDirectory;
    QString m_folder;
    qint64 m_maxBytes;
};
