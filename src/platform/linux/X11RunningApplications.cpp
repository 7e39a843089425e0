/*
 * Finds a window of a given process, or checks that a window belongs to it. Both questions need an
 * X display and a live process by isAlive; then the window manager's client list is read from the
 * root window and _NET_WM_PID compared with the pid.
 */
#include "platform/linux/X11RunningApplications.h"

#include <QFile>

X11RunningApplications::X11RunningApplications(QString procRoot)
    : m_procRoot(std::move(procRoot))
{}

bool X11RunningApplications::isAlive(const QString &procRoot, qint32 pid)
{
    if (pid <= 0)
        return false;
    QFile stat(procRoot + QLatin1Char('/') + QString::number(pid) + QStringLiteral("/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    // "pid (comm) S ...": the command may hold spaces and parentheses, so the state follows the last ')'.
    const QByteArray line = stat.read(4096);
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0 || close + 2 >= line.size())
        return false;
    // For "42 (a) b) S 1" the last ')' is at 8 and the state at 10; the first ')' would have given
    // 'b'.
    const char state = line.at(close + 2);
    return state != 'Z' && state != 'X' && state != 'x';
}

std::optional<quint64> X11RunningApplications::topWindowOf(qint32 pid)
{
    if (!m_x.display() || !isAlive(m_procRoot, pid))
        return std::nullopt;
    auto clients = m_x.property(m_x.rootWindow(), "_NET_CLIENT_LIST_STACKING", "WINDOW", 1 << 20);
    if (!clients || clients->format != 32 || clients->items == 0)
        clients = m_x.property(m_x.rootWindow(), "_NET_CLIENT_LIST", "WINDOW", 1 << 20);
    if (!clients || clients->format != 32)
        return std::nullopt;
    const auto *windows = reinterpret_cast<const unsigned long *>(clients->data.constData());
    // Backwards, as the topmost window is last in the stacking list; in the fallback list, the
    // last is the one mapped latest. The test comes before the decrement, so 3 items visit 2, 1, 0
    // and an empty list none.
    for (unsigned long i = clients->items; i-- > 0;) {
        // A window without the property yields no value, which equals no pid.
        if (m_x.cardinal(windows[i], "_NET_WM_PID") == static_cast<unsigned long>(pid))
            return quint64(windows[i]);
    }
    return std::nullopt;
}

bool X11RunningApplications::windowBelongsTo(quint64 window, qint32 pid)
{
    if (!m_x.display() || window == 0 || !isAlive(m_procRoot, pid))
        return false;
    // The client list holds the windows the window manager manages: a closed or withdrawn one has left it.
    const auto clients = m_x.property(m_x.rootWindow(), "_NET_CLIENT_LIST", "WINDOW", 1 << 20);
    if (!clients || clients->format != 32)
        return false;
    const auto *windows = reinterpret_cast<const unsigned long *>(clients->data.constData());
    for (unsigned long i = 0; i < clients->items; ++i)
        if (windows[i] == window)
            return m_x.cardinal(windows[i], "_NET_WM_PID") == static_cast<unsigned long>(pid);
    return false;
}
