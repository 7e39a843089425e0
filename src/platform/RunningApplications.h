#pragma once

#include <QtGlobal>

#include <optional>

// The windows of running applications, to bring a dictation's target back to the front before pasting.
class RunningApplications {
public:
    virtual ~RunningApplications() = default;
    // The topmost managed window of the process; none when the process has exited, is a zombie or has no managed
    // window (process ids are reused, so a window must still name the process). Main thread.
    virtual std::optional<quint64> topWindowOf(qint32 pid) = 0;
    // Whether the window is still a managed window of the process (open, perhaps minimised; not closed or
    // withdrawn), on the same terms. Main thread.
    virtual bool windowBelongsTo(quint64 window, qint32 pid) = 0;
};
