#pragma once

#include <QDir>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

// A small file system of the test's own (tmpfs) mounted on a folder while it lives: a disk that fills up, or turns
// read-only, under the code writing to it. Mounting needs root (CAP_SYS_ADMIN); failure() says why it is not there
// otherwise, and the test skips.
class SmallFileSystem {
public:
    SmallFileSystem(const QString &folder, qint64 bytes)
        : m_folder(folder)
        , m_options(QStringLiteral("size=%1,mode=0700").arg(bytes).toUtf8())
    {
        QDir().mkpath(folder);
        if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, m_options.constData()) != 0)
            m_failure =
                QStringLiteral("cannot mount a tmpfs at %1: %2").arg(folder, QString::fromLocal8Bit(strerror(errno)));
    }
    ~SmallFileSystem()
    {
        if (!m_failure)
            ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem &) = delete;
    SmallFileSystem &operator=(const SmallFileSystem &) = delete;

    const std::optional<QString> &failure() const { return m_failure; }

    // Writes a file until the file system takes no more byte; false when it stopped for another reason.
    bool fill()
    {
        const int fd =
            ::open(QFile::encodeName(fillerPath()).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        static const char chunk[64 * 1024] = {};
        bool full = false;
        for (size_t size = sizeof chunk; size > 0 && !full;) {
            const ssize_t n = ::write(fd, chunk, size);
            if (n > 0)
                continue;
            if (n < 0 && errno != ENOSPC)
                break;
            if (size == 1)
                full = true;
            size /= 2;
        }
        ::close(fd);
        return full;
    }
    // Deletes what fill() wrote.
    void makeRoom() { ::unlink(QFile::encodeName(fillerPath()).constData()); }

    // Mounts it again read-only, or writable.
    bool setReadOnly(bool readOnly)
    {
        const unsigned long flags = MS_REMOUNT | (readOnly ? MS_RDONLY : 0);
        return ::mount("tmpfs", QFile::encodeName(m_folder).constData(), "tmpfs", flags, m_options.constData()) == 0;
    }

private:
    QString fillerPath() const { return m_folder + QStringLiteral("/.filler"); }

    QString m_folder;
    QByteArray m_options;
    std::optional<QString> m_failure;
};
