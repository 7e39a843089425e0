#pragma once

#include "platform/RunningApplications.h"

#include <QMap>

// Running processes and their top windows, set by the test.
class FakeRunningApplications final : public RunningApplications {
public:
    std::optional<quint64> topWindowOf(qint32 pid) override
    {
        if (!windows.contains(pid))
            return std::nullopt;
        return windows.value(pid);
    }

    QMap<qint32, quint64> windows;
};
