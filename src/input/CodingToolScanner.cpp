/*
 * Builds the switch targets by joining two sources, the window manager's client list and the
 * process table, and brings a chosen target to the front. A scan looks at the desktop once, walks
 * the processes on a separate thread with the pid identities from that look, then attaches each
 * agent to a window-owning application by pid. codingTool takes the same two steps but stays on
 * the calling thread. Activation reads the window list afresh, so a target carries a title and an
 * index to find its window again.
 */
#include "input/CodingToolScanner.h"

#include "platform/AppCatalog.h"
#include "platform/ApplicationAliases.h"
#include "platform/ProcessTable.h"
#include "support/Clock.h"
#include "support/Log.h"
#include "support/TaskHandle.h"

#include <QFileInfo>
#include <QFuture>
#include <QPromise>
#include <QSet>
#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Bounds the climb through parent processes, so a very deep or circular chain still ends.
constexpr int kAncestorLimit = 16;
// Both minimums must be met: 200 by 120 is kept, 199 by 600 is dropped.
constexpr int kMinimumWidth = 200;
constexpr int kMinimumHeight = 120;

// Runs work on a thread of its own and completes the future with its result on that thread.
template <class T> QFuture<T> runDetached(std::function<T()> work)
{
    QPromise<T> promise;
    // The future has to be taken before the promise moves into the thread.
    QFuture<T> future = promise.future();
    promise.start();
    // Nothing joins this thread, so work must own or be outlived by whatever it uses. It must not
    // throw either: an exception leaving a std::thread function ends the process.
    std::thread([promise = std::move(promise), work = std::move(work)]() mutable {
        promise.addResult(work());
        promise.finish();
    }).detach();
    return future;
}

} // namespace

CodingToolScanner::CodingToolScanner(Services services)
    : m_s(std::move(services))
{
    // Checked here because calling an empty std::function would otherwise throw later, in the
    // middle of a scan or a raise.
    if (!m_s.accessibilityTrusted)
        throw std::invalid_argument("CodingToolScanner needs accessibilityTrusted");
}

QString CodingToolScanner::identityOf(const DesktopWindow &window) const
{
    return ApplicationAliases::identify(window.pid, window.wmInstance, window.wmClass, window.desktopFileID).bundleID;
}

QHash<qint32, QList<DesktopWindow>> CodingToolScanner::clientWindows(QList<qint32> *pidOrder)
{
    QHash<quint64, DesktopWindow> byID;
    for (const DesktopWindow &w : m_s.windows.windows())
        byID.insert(w.id, w);
    QHash<qint32, QList<DesktopWindow>> result;
    // The client order decides the sequence and the snapshot supplies the details. An id missing
    // from the snapshot, or a window without a positive pid, is skipped.
    for (const quint64 id : m_s.windows.clientOrder()) {
        const auto it = byID.constFind(id);
        if (it == byID.constEnd() || it->pid <= 0)
            continue;
        // Must come before the append below, which creates the pid's entry and would make every
        // pid look already listed.
        if (pidOrder && !result.contains(it->pid))
            pidOrder->append(it->pid);
        result[it->pid].append(*it);
    }
    return result;
}

CodingToolScanner::DesktopView CodingToolScanner::readDesktop()
{
    DesktopView view;
    // Read once, so one view is consistent. Without permission the candidates are still listed,
    // but with no windows, and buildTargets gives each a single windowless entry.
    const bool trusted = m_s.accessibilityTrusted();
    QList<qint32> pidOrder;
    const QHash<qint32, QList<DesktopWindow>> perPid = clientWindows(&pidOrder);
    const auto &known = CodingToolTables::knownApps();
    for (const qint32 pid : pidOrder) {
        // The first client window speaks for the whole process. There is one, since a pid enters
        // pidOrder only together with a window.
        const QString identity = identityOf(perPid.value(pid).first());
        view.identityOfPid.insert(pid, identity);
        const auto meta = known.constFind(identity);
        if (meta == known.constEnd())
            continue;
        view.candidates.append(Candidate{pid, identity, *meta});
        QList<WindowSlot> usable;
        if (trusted) {
            int index = 0;
            for (const DesktopWindow &w : perPid.value(pid)) {
                if (!w.normal)
                    continue;
                // Counted before the hidden and size checks, because raiseWindow indexes the
                // normal windows without those checks. With three normal windows and the second
                // hidden, the slots get 0 and 2, and 2 still finds the third.
                const int position = index++;
                if (w.hidden || w.geometry.width() < kMinimumWidth || w.geometry.height() < kMinimumHeight)
                    continue;
                usable.append(WindowSlot{w.title, position, QPointF(w.geometry.topLeft())});
            }
            // Stable, so windows with the same origin keep their client order.
            std::stable_sort(usable.begin(), usable.end(), [](const WindowSlot &a, const WindowSlot &b) {
                if (a.origin.x() != b.origin.x())
                    return a.origin.x() < b.origin.x();
                return a.origin.y() < b.origin.y();
            });
        }
        view.windows.insert(pid, usable);
    }
    return view;
}

std::optional<CodingToolTables::AgentSig> CodingToolScanner::matchSignature(ProcessTable &processes, qint32 pid,
                                                                            const QString &name,
                                                                            const std::optional<QString> &path)
{
    const QString n = name.toLower();
    const QString b = path ? QFileInfo(*path).fileName().toLower() : QString();
    const auto &signatures = CodingToolTables::agentSignatures();
    // Exact names are tried across all signatures before any needle, so a later signature's exact
    // name beats an earlier one's substring match.
    for (const auto &sig : signatures)
        if (sig.exeNames.contains(n) || (!b.isEmpty() && sig.exeNames.contains(b)))
            return sig;
    const QString p = path ? path->toLower() : QString();
    QString a;
    const auto &interpreters = CodingToolTables::interpreters();
    // Arguments are read for interpreters only, where the process name tells nothing about the
    // script. For other processes the text stays empty and the needles are tested on the path
    // alone; unreadable arguments count as empty too.
    if (interpreters.contains(b) || interpreters.contains(n))
        a = processes.arguments(pid).value_or(QString()).toLower();
    for (const auto &sig : signatures)
        for (const QString &needle : sig.argNeedles)
            if (a.contains(needle) || p.contains(needle))
                return sig;
    return std::nullopt;
}

std::optional<qint32> CodingToolScanner::owningTerminal(ProcessTable &processes, qint32 pid,
                                                        const QHash<qint32, QString> &identityOfPid)
{
    qint32 current = pid;
    // Tests parents only, never the process itself, and the nearest match wins. For agent 500
    // under shell 400 under terminal 300, the first step looks at 400 and the second returns 300.
    for (int step = 0; step < kAncestorLimit; ++step) {
        const auto info = processes.info(current);
        if (!info)
            return std::nullopt;
        const qint32 parent = info->parentPid;
        if (parent < 2)
            return std::nullopt;
        const auto identity = identityOfPid.constFind(parent);
        if (identity != identityOfPid.constEnd() && (CodingToolTables::terminalKinds().contains(*identity) ||
                                                     CodingToolTables::editorApps().contains(*identity)))
            return parent;
        current = parent;
    }
    return std::nullopt;
}

QString CodingToolScanner::projectName(const QString &path, const QString &home)
{
    if (path == home)
        return QStringLiteral("~");
    // "/home/u/app" gives "app". The root directory gives an empty name, which agentSummary treats
    // like no project.
    return QFileInfo(path).fileName();
}

QList<CodingTarget> CodingToolScanner::scanAgentProcesses(ProcessTable &processes,
                                                          const QHash<qint32, QString> &identityOfPid)
{
    QList<CodingTarget> hits;
    QSet<QString> seen;
    const QString home = processes.homeDirectory();
    for (const qint32 pid : processes.allProcessIDs()) {
        if (pid <= 1)
            continue;
        const auto info = processes.info(pid);
        if (!info)
            continue;
        const auto path = processes.executablePath(pid);
        const auto sig = matchSignature(processes, pid, info->name, path);
        if (!sig)
            continue;
        const auto tty = processes.terminalPath(info->terminalDevice);
        std::optional<QString> project;
        if (const auto cwd = processes.workingDirectory(pid))
            project = projectName(*cwd, home);
        const auto owner = owningTerminal(processes, pid, identityOfPid);
        const QString id = tty ? CodingTarget::terminalID(*tty) : CodingTarget::agentProcessID(pid);
        // Matching processes on one terminal, such as a wrapper and its child, share an id and
        // count as one agent; the first in process order supplies the tool and project.
        if (seen.contains(id))
            continue;
        seen.insert(id);
        CodingTarget hit;
        hit.id = id;
        hit.kind = CodingTarget::Kind::terminalAgent;
        hit.toolName = sig->name;
        hit.project = project;
        hit.icon = sig->icon;
        // Zero means no owner was found; buildTargets leaves such hits out.
        hit.ownerPID = owner.value_or(0);
        hits.append(hit);
    }
    return hits;
}

std::optional<QString> CodingToolScanner::agentSummary(const QList<CodingTarget> &hits)
{
    if (hits.isEmpty())
        return std::nullopt;
    if (hits.size() == 1) {
        const CodingTarget &hit = hits.first();
        if (hit.project && !hit.project->isEmpty())
            return hit.toolName + QStringLiteral(" · ") + *hit.project;
        return hit.toolName;
    }
    // Three hits of one tool give the count with the tool's name; as soon as one differs, the
    // count stands with a general word for sessions.
    const QString first = hits.first().toolName;
    const bool same =
        std::all_of(hits.begin(), hits.end(), [&](const CodingTarget &hit) { return hit.toolName == first; });
    if (same)
        return QString::number(hits.size()) + QStringLiteral(" 个 ") + first;
    return QString::number(hits.size()) + QStringLiteral(" 个会话");
}

QList<CodingTarget> CodingToolScanner::buildTargets(const DesktopView &view, const QList<CodingTarget> &hits)
{
    QHash<qint32, QList<CodingTarget>> groups;
    for (const CodingTarget &hit : hits)
        if (hit.ownerPID != 0)
            groups[hit.ownerPID].append(hit);

    QList<CodingTarget> targets;
    for (const Candidate &app : view.candidates) {
        const std::optional<QString> summary = agentSummary(groups.value(app.pid));
        CodingTarget base;
        base.kind = app.meta.isTerminal ? CodingTarget::Kind::terminalAgent : CodingTarget::Kind::editor;
        base.toolName = app.meta.name;
        base.icon = app.meta.icon;
        base.ownerPID = app.pid;
        const QList<WindowSlot> usable = view.windows.value(app.pid);
        if (usable.isEmpty()) {
            // windowIndex keeps its default of -1, so a later raise falls back to the first normal
            // window, if one has appeared.
            CodingTarget target = base;
            target.id = CodingTarget::windowlessAppID(app.pid);
            target.project = summary;
            targets.append(target);
            continue;
        }
        for (int i = 0; i < usable.size(); ++i) {
            CodingTarget target = base;
            const QString title = usable[i].title.trimmed();
            // The id uses the position on screen, windowIndex the position in client order. If
            // client window 0 lies to the right of client window 1, "#0" carries windowIndex 1.
            target.id = CodingTarget::windowID(app.pid, i);
            // A summary covers the whole process, so it replaces a title only when there is a
            // single window. With several it cannot be tied to one of them and fills in just for
            // untitled windows.
            if (title.isEmpty() || (summary && usable.size() == 1))
                target.project = summary;
            else
                target.project = title;
            target.windowTitle = title;
            target.windowIndex = usable[i].index;
            targets.append(target);
        }
    }
    return targets;
}

QCoro::Task<QList<CodingTarget>> CodingToolScanner::scan()
{
    DesktopView view = readDesktop();
    // The walking thread uses the process table through this pointer, so the table must outlive
    // the walk, even if the coroutine is gone by then.
    ProcessTable *processes = &m_s.processes;
    // The process walk reads every process of the machine: it runs off the main thread.
    std::function<QList<CodingTarget>()> walk = [processes, identities = view.identityOfPid] {
        return scanAgentProcesses(*processes, identities);
    };
    QFuture<QList<CodingTarget>> future = runDetached(std::move(walk));
    const QList<CodingTarget> hits = co_await future;
    co_return buildTargets(view, hits);
}

std::optional<QString> CodingToolScanner::codingTool(const std::optional<QString> &bundleID, qint32 pid)
{
    if (!bundleID)
        return std::nullopt;
    // Desktop agent apps that are in neither table end here, although they are switch candidates.
    if (!CodingToolTables::editorApps().contains(*bundleID) && !CodingToolTables::terminalKinds().contains(*bundleID))
        return std::nullopt;
    const DesktopView view = readDesktop();
    // A set, so two sessions of one tool still give that tool's name; only different tools give
    // the collective one.
    QSet<QString> tools;
    for (const CodingTarget &hit : scanAgentProcesses(m_s.processes, view.identityOfPid))
        if (hit.ownerPID == pid)
            tools.insert(hit.toolName);
    if (tools.size() == 1)
        return *tools.begin();
    if (tools.size() > 1)
        return QStringLiteral("CLI");
    return CodingToolTables::knownApps().value(*bundleID).name;
}

void CodingToolScanner::activate(const CodingTarget &target)
{
    if (target.ownerPID < 1 || !m_s.processes.exists(target.ownerPID))
        return;
    // The fields are copied because the task may outlast the caller's target.
    TaskHandle::start([this, pid = target.ownerPID, title = target.windowTitle, index = target.windowIndex](
                          CancelToken) -> QCoro::Task<void> { co_await switchTo(pid, title, index); });
}

bool CodingToolScanner::raiseWindow(qint32 pid, const QString &title, int index)
{
    if (!m_s.accessibilityTrusted())
        return false;
    QList<DesktopWindow> windows;
    for (const DesktopWindow &w : clientWindows().value(pid))
        if (w.normal)
            windows.append(w);
    if (windows.isEmpty())
        return false;
    // The exact title comes first, since positions shift when windows open or close after the
    // scan. Then the index is tried if it is in range, and last the first window. The pointer
    // stays valid because the list no longer changes.
    const DesktopWindow *chosen = nullptr;
    if (!title.isEmpty())
        for (const DesktopWindow &w : windows)
            if (w.title == title) {
                chosen = &w;
                break;
            }
    if (!chosen)
        chosen = index >= 0 && index < windows.size() ? &windows[index] : &windows.first();
    m_s.windows.activate(chosen->id);
    return true;
}

bool CodingToolScanner::hasOnScreenWindow(qint32 pid)
{
    const QList<DesktopWindow> all = m_s.windows.windows();
    if (all.isEmpty())
        return true; // no list to read: nothing says the application is off screen
    return std::any_of(all.begin(), all.end(),
                       [pid](const DesktopWindow &w) { return w.pid == pid && w.onScreen && !w.hidden; });
}

// Raises the window, waits, starts the application again if nothing of it is on screen, and raises
// once more. The title is taken by value so that it lives across the suspensions.
QCoro::Task<void> CodingToolScanner::switchTo(qint32 pid, QString title, int index)
{
    raiseWindow(pid, title, index);
    const QHash<qint32, QList<DesktopWindow>> windows = clientWindows();
    const bool activated = !windows.value(pid).isEmpty();
    // Only a client window yields an identity, so a process without one skips the relaunch below.
    const std::optional<QString> identity =
        activated ? std::optional<QString>(identityOf(windows.value(pid).first())) : std::nullopt;
    // A sleep that throws merely shortens the wait; the remaining steps still run.
    try {
        co_await m_s.clock.sleep(200ms);
    } catch (...) {
    }
    bool rescued = false;
    if (!hasOnScreenWindow(pid) && identity) {
        if (const auto entry = m_s.apps.installedByIdentifier(*identity)) {
            // A failed start continues like a successful one: the raise below is tried either way.
            m_s.apps.launch(*entry);
            try {
                co_await m_s.clock.sleep(250ms);
            } catch (...) {
            }
            rescued = true;
        }
    }
    // Looks the window up again, as the relaunch may have changed the list.
    raiseWindow(pid, title, index);
    Log::line(QStringLiteral("[Switch] pid=%@ activate=%@ rescued=%@ onScreen=%@ title=%@"),
              {QString::number(pid), activated ? QStringLiteral("ok") : QStringLiteral("denied"),
               rescued ? QStringLiteral("yes") : QStringLiteral("no"),
               hasOnScreenWindow(pid) ? QStringLiteral("yes") : QStringLiteral("no"), title});
}
