#pragma once

#include <QHash>
#include <QList>
#include <QPointF>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// One switchable window of a coding tool, or one detected command-line coding agent.
struct CodingTarget {
    enum class Kind { editor, terminalAgent };

    // "win:<pid>:#<i>", "win:<pid>:*", "term:<tty>" or "agentpid:<pid>" (see the id helpers below).
    QString id;
    Kind kind = Kind::editor;
    QString toolName;
    std::optional<QString> project;
    QString icon;
    qint32 ownerPID = 0;
    QString windowTitle;
    int windowIndex = -1;

    bool operator==(const CodingTarget &) const = default;

    static QString windowID(qint32 pid, int index) { return QStringLiteral("win:%1:#%2").arg(pid).arg(index); }
    static QString windowlessAppID(qint32 pid) { return QStringLiteral("win:%1:*").arg(pid); }
    static QString terminalID(const QString &ttyPath) { return QStringLiteral("term:") + ttyPath; }
    static QString agentProcessID(qint32 pid) { return QStringLiteral("agentpid:%1").arg(pid); }
};

enum class TerminalKind { iterm, terminal, other };
QString toString(TerminalKind kind);
// Exact raw texts only ("iterm", "terminal", "other"); any other text, in any letter case, gives none.
std::optional<TerminalKind> terminalKindFromString(const QString &text);

// A window of an application as the scanner sees it.
struct WindowSlot {
    QString title;
    int index = 0;
    QPointF origin;

    bool operator==(const WindowSlot &) const = default;
};

// The constant tables of the coding-tool features. Keys are other vendors' application identifiers, matched exactly
// and case-sensitively; Linux applications reach them through the platform's application alias table.
namespace CodingToolTables {

struct AppMeta {
    QString name;
    QString icon;
    bool isTerminal = false;

    bool operator==(const AppMeta &) const = default;
};

// How a command-line coding agent is recognised among the running processes.
struct AgentSig {
    QString name;
    QString icon;
    QSet<QString> exeNames;  // lower-case process or executable names
    QStringList argNeedles; // lower-case substrings of the argument line or executable path, in order
};

const QHash<QString, AppMeta> &editorApps();
const QHash<QString, TerminalKind> &terminalKinds();
// Editors, desktop agent apps and terminals: the only applications that become switch-ring candidates.
const QHash<QString, AppMeta> &knownApps();
// Searched in order; the first match wins.
const QList<AgentSig> &agentSignatures();
// Processes whose argument line is read when agents are matched.
const QSet<QString> &interpreters();

// The slash commands of a coding tool, by exact tool name; none for tools without a list.
std::optional<QStringList> slashCommands(const QString &toolName);

// An application is a terminal when its identifier is a key of terminalKinds.
inline bool isTerminal(const QString &bundleID) { return terminalKinds().contains(bundleID); }

} // namespace CodingToolTables
