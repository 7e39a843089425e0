#include "platform/linux/LinuxLocalSocketPeers.h"

#include <QFile>

#include <cerrno>
#include <climits>

#include <sys/socket.h>
#include <unistd.h>

std::optional<LocalSocketPeers::Credentials> LinuxLocalSocketPeers::credentials(int fd, int *error)
{
    ucred cred{};
    socklen_t length = sizeof(cred);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof(cred)) {
        *error = errno ? errno : EINVAL;
        return std::nullopt;
    }
    return Credentials{cred.uid, cred.pid};
}

std::optional<QString> LinuxLocalSocketPeers::executable(pid_t pid, int *error)
{
    // The kernel's link already names the canonical path; resolving it further would turn a deleted file's
    // "(deleted)" name into a lookup error or, worse, into another file of that name.
    const QByteArray link = "/proc/" + QByteArray::number(pid) + "/exe";
    char target[PATH_MAX];
    const ssize_t n = ::readlink(link.constData(), target, sizeof(target));
    if (n < 0) {
        *error = errno;
        return std::nullopt;
    }
    if (size_t(n) >= sizeof(target)) {
        *error = ENAMETOOLONG;
        return std::nullopt;
    }
    return QFile::decodeName(QByteArray(target, n));
}
