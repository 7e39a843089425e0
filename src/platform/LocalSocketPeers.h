#pragma once

#include <QString>

#include <optional>

#include <sys/types.h>

// Who is at the other end of a connected local (AF_UNIX) socket: the peer's user and process as the kernel recorded
// them when it connected, and the executable that process runs.
class LocalSocketPeers {
public:
    struct Credentials {
        uid_t uid = uid_t(-1);
        pid_t pid = 0;
    };

    virtual ~LocalSocketPeers() = default;

    // The peer's credentials; none (with errno in *error) when the socket cannot tell.
    virtual std::optional<Credentials> credentials(int fd, int *error) = 0;
    // The canonical path of the executable that process runs; none (with errno in *error) when it cannot be read.
    // A replaced or deleted file reads as the kernel names it ("<path> (deleted)"), which matches no installed file.
    virtual std::optional<QString> executable(pid_t pid, int *error) = 0;
};
