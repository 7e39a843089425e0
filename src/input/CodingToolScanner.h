#pragma once

#include "input/CodingTargets.h"
#include "platform/WindowSystem.h"

#include <QHash>
#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class AppCatalog;
class Clock;
class ProcessTable;

// Finds the running coding tools (editors, desktop agent apps, terminals) and the command-line coding agents inside
// them, and brings a chosen window to the front. Applications and their windows come from the window manager's client
// list; agents from the process table. Main thread, except for the process walk of a scan.
class CodingToolScanner {
public:
    struct Services {
        ProcessTable &processes;
        WindowSystem &windows;
        AppCatalog &apps;
        Clock &clock;
        // Whether the desktop lets us read and raise other applications' windows. Required.
        std::function<bool()> accessibilityTrusted;
    };

    // An application that may become ring entries.
    struct Candidate {
        qint32 pid = 0;
        QString bundleID;
        CodingToolTables::AppMeta meta;
    };

    // What one look at the window list gives: the candidates in the order of their first client window, the usable
    // windows of each (sorted left to right, then top to bottom), and the identity of every process with a window.
    struct DesktopView {
        QList<Candidate> candidates;
        QHash<qint32, QList<WindowSlot>> windows;
        QHash<qint32, QString> identityOfPid;
    };

    explicit CodingToolScanner(Services services);
    virtual ~CodingToolScanner() = default;

    // The ring's entries: candidates in window-list order, each app's windows in screen order. Never fails.
    QCoro::Task<QList<CodingTarget>> scan();
    // The coding tool in the frontmost application: the single agent tool running under it, "CLI" for several,
    // else the application's own name; none for applications that are no editor or terminal.
    std::optional<QString> codingTool(const std::optional<QString> &bundleID, qint32 pid);
    // Brings the target's window forward when its process still runs; does nothing otherwise.
    void activate(const CodingTarget &target);

    DesktopView readDesktop();
    // One hit per controlling terminal (or per process without one), in process-table order.
    static QList<CodingTarget> scanAgentProcesses(ProcessTable &processes, const QHash<qint32, QString> &identityOfPid);
    static std::optional<CodingToolTables::AgentSig>
    matchSignature(ProcessTable &processes, qint32 pid, const QString &name, const std::optional<QString> &path);
    // The terminal or editor application above the process (16 ancestors at most); none when there is none.
    static std::optional<qint32> owningTerminal(ProcessTable &processes, qint32 pid,
                                                const QHash<qint32, QString> &identityOfPid);
    static QString projectName(const QString &path, const QString &home);
    static std::optional<QString> agentSummary(const QList<CodingTarget> &hits);
    static QList<CodingTarget> buildTargets(const DesktopView &view, const QList<CodingTarget> &hits);

    // The activation flow of one target; public so tests can await it.
    QCoro::Task<void> switchTo(qint32 pid, QString title, int index);
    // Asks the window manager to activate the chosen window of the pid; false when the pid has no window.
    bool raiseWindow(qint32 pid, const QString &title, int index);
    bool hasOnScreenWindow(qint32 pid);

private:
    // The client windows of each pid, in client-list order; pidOrder gets the pids in the order of their first window.
    QHash<qint32, QList<DesktopWindow>> clientWindows(QList<qint32> *pidOrder = nullptr);
    QString identityOf(const DesktopWindow &window) const;

    Services m_s;
};
