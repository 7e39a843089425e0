#pragma once

#include "platform/LocalSocketPeers.h"

// SO_PEERCRED for the user and process, /proc/<pid>/exe for the executable.
class LinuxLocalSocketPeers final : public LocalSocketPeers {
public:
    std::optional<Credentials> credentials(int fd, int *error) override;
    std::optional<QString> executable(pid_t pid, int *error) override;
};
