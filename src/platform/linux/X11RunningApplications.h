#pragma once

#include "platform/RunningApplications.h"
#include "platform/linux/X11Connection.h"

#include <QString>

// Processes from /proc, their windows from the window manager's client lists (_NET_CLIENT_LIST_STACKING, bottom to
// top, else _NET_CLIENT_LIST) and each window's _NET_WM_PID.
class X11RunningApplications final : public RunningApplications {
public:
    // procRoot: the proc file system (tests point it elsewhere).
    explicit X11RunningApplications(QString procRoot = QStringLiteral("/proc"));

    std::optional<quint64> topWindowOf(qint32 pid) override;
    bool windowBelongsTo(quint64 window, qint32 pid) override;

    // The process exists and is not a zombie, by its /proc stat line.
    static bool isAlive(const QString &procRoot, qint32 pid);

private:
    QString m_procRoot;
    X11Connection m_x;
};
