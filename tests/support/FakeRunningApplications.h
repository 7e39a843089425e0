#pragma once

#include "platform/RunningApplications.h"

#include <QMap>
#include <QPair>
#include <QSet>

// Running processes and their top windows, set by the test.
class FakeRunningApplications final : public RunningApplications {
public:
    std::optional<quint64> topWindowOf(qint32 pid) override
    {
        if (!windows.contains(pid))
            return std::nullopt;
        return windows.value(pid);
    }
    bool windowBelongsTo(quint64 window, qint32 pid) override
    {
        return windows.contains(pid) && (windows.value(pid) == window || otherWindows.contains({pid, window}));
    }

    QMap<qint32, quint64> windows;
    // Windows of the processes besides their top ones.
    QSet<QPair<qint32, quint64>> otherWindows;
};
