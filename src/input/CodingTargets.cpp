/*
 * Holds the fixed tables that describe coding tools: editors, terminals, known applications,
 * command-line agents, interpreters and slash commands. Each table is built on first use and then
 * shared read-only by reference, except that slashCommands returns a copy of one list. The
 * terminal rows feed both terminalKinds and knownApps, and knownApps starts from the editor table,
 * so an editor or terminal is added in one place.
 */
#include "input/CodingTargets.h"

namespace {

const QString kTerminalIcon = QStringLiteral("terminal");

struct TerminalRow {
    const char *bundleID;
    TerminalKind kind;
    const char *name;
};

// Each row supplies the kind for terminalKinds and the name for knownApps. TerminalKind::other
// covers the terminals without an enumerator of their own, so adding another such terminal needs
// only a row here.
const TerminalRow kTerminals[] = {
    {"com.googlecode.iterm2", TerminalKind::iterm, "iTerm2"},
    {"com.apple.Terminal", TerminalKind::terminal, "Terminal"},
    {"dev.warp.Warp-Stable", TerminalKind::other, "Warp"},
    {"com.mitchellh.ghostty", TerminalKind::other, "Ghostty"},
    {"net.kovidgoyal.kitty", TerminalKind::other, "kitty"},
    {"io.alacritty", TerminalKind::other, "Alacritty"},
};

// Maps an application identifier to its display name and icon name. Lookup in the hash is exact
// and case-sensitive, so preview and insider builds need their own rows, and the order of the rows
// has no effect.
QHash<QString, CodingToolTables::AppMeta> buildEditors()
{
    const QString code = QStringLiteral("chevron.left.forwardslash.chevron.right");
    return {
        {QStringLiteral("com.todesktop.230313mzl4w4u92"), {QStringLiteral("Cursor"), QStringLiteral("cursorarrow.rays")}},
        {QStringLiteral("com.microsoft.VSCode"), {QStringLiteral("VS Code"), code}},
        {QStringLiteral("com.microsoft.VSCodeInsiders"), {QStringLiteral("VS Code Insiders"), code}},
        {QStringLiteral("com.vscodium"), {QStringLiteral("VSCodium"), code}},
        {QStringLiteral("dev.zed.Zed"), {QStringLiteral("Zed"), QStringLiteral("bolt.fill")}},
        {QStringLiteral("dev.zed.Zed-Preview"), {QStringLiteral("Zed Preview"), QStringLiteral("bolt.fill")}},
        {QStringLiteral("com.apple.dt.Xcode"), {QStringLiteral("Xcode"), QStringLiteral("hammer.fill")}},
        {QStringLiteral("com.sublimetext.4"), {QStringLiteral("Sublime Text"), QStringLiteral("text.alignleft")}},
        {QStringLiteral("com.jetbrains.intellij"), {QStringLiteral("IntelliJ"), QStringLiteral("cup.and.saucer.fill")}},
        {QStringLiteral("com.jetbrains.pycharm"), {QStringLiteral("PyCharm"), QStringLiteral("ladybug.fill")}},
        {QStringLiteral("com.jetbrains.WebStorm"), {QStringLiteral("WebStorm"), QStringLiteral("network")}},
    };
}

QHash<QString, CodingToolTables::AppMeta> buildKnownApps()
{
    // Works on a copy, so the additions do not show up in editorApps, which stays limited to
    // editors. An insert with an identifier already present would replace that entry.
    auto apps = CodingToolTables::editorApps();
    apps.insert(QStringLiteral("com.openai.codex"),
                {QStringLiteral("Codex"), QStringLiteral("chevron.left.slash.chevron.right")});
    apps.insert(QStringLiteral("com.anthropic.claudefordesktop"), {QStringLiteral("Claude"), QStringLiteral("sparkle")});
    // Only the terminal rows set the third field of AppMeta; editors and the two desktop apps
    // above leave it at its default.
    for (const auto &row : kTerminals)
        apps.insert(QString::fromLatin1(row.bundleID), {QString::fromLatin1(row.name), kTerminalIcon, true});
    return apps;
}

// The literals are read as Latin-1, which suits the ASCII names here; text outside Latin-1 would
// come out garbled.
QStringList list(std::initializer_list<const char *> items)
{
    QStringList out;
    for (const char *item : items)
        out.append(QString::fromLatin1(item));
    return out;
}

// Shortens the signature table below: the single executable name becomes a one-element list, and
// the needles are converted by list(). A tool with several executable names would need its entry
// written out in full.
CodingToolTables::AgentSig sig(const char *name, const char *icon, const char *exe,
                               std::initializer_list<const char *> needles)
{
    return {QString::fromLatin1(name), QString::fromLatin1(icon), {QString::fromLatin1(exe)}, list(needles)};
}

} // namespace

QString toString(TerminalKind kind)
{
    switch (kind) {
    case TerminalKind::iterm: return QStringLiteral("iterm");
    case TerminalKind::terminal: return QStringLiteral("terminal");
    case TerminalKind::other: return QStringLiteral("other");
    }
    return {};
}

std::optional<TerminalKind> terminalKindFromString(const QString &text)
{
    // Compares with toString's own output, so the spelling lives in one place. A new kind must be
    // added to this list as well, or its text gives no kind.
    for (auto kind : {TerminalKind::iterm, TerminalKind::terminal, TerminalKind::other})
        if (text == toString(kind))
            return kind;
    return std::nullopt;
}

namespace CodingToolTables {

const QHash<QString, AppMeta> &editorApps()
{
    static const QHash<QString, AppMeta> table = buildEditors();
    return table;
}

const QHash<QString, TerminalKind> &terminalKinds()
{
    // The lambda runs once, when the static is initialized, which C++ makes thread-safe; later
    // calls return the finished table.
    static const QHash<QString, TerminalKind> table = [] {
        QHash<QString, TerminalKind> t;
        for (const auto &row : kTerminals)
            t.insert(QString::fromLatin1(row.bundleID), row.kind);
        return t;
    }();
    return table;
}

const QHash<QString, AppMeta> &knownApps()
{
    static const QHash<QString, AppMeta> table = buildKnownApps();
    return table;
}

// The names double as keys of slashCommands: renaming a tool here without changing its key there
// leaves that name without commands.
const QList<AgentSig> &agentSignatures()
{
    static const QList<AgentSig> table = {
        sig("Claude Code", "sparkle", "claude", {".local/share/claude/", "anthropic.claude-code", "claude-code"}),
        sig("Codex", "chevron.left.slash.chevron.right", "codex", {".codex/", "openai/codex"}),
        sig("opencode", "curlybraces", "opencode", {"opencode"}),
        sig("aider", "pencil.and.outline", "aider", {"aider"}),
        sig("Gemini CLI", "sparkles", "gemini", {"gemini-cli", "/gemini"}),
        sig("Amp", "bolt.horizontal.fill", "amp", {"sourcegraph/amp"}),
    };
    return table;
}

const QSet<QString> &interpreters()
{
    // Versioned names are separate members because the set matches whole strings: python3.12 is
    // found by its own entry, not through python3.
    static const QSet<QString> set = [] {
        const QStringList names = list({"node", "bun", "deno", "python", "python3", "python3.11", "python3.12", "ruby",
                                        "npx", "tsx"});
        return QSet<QString>(names.begin(), names.end());
    }();
    return set;
}

// Looks the tool up by its exact display name. "Amp" has a signature but no entry here, so it
// gives nullopt, which callers can tell from an empty list. The "CLI" entry matches no signature
// name and is found only by asking for "CLI" itself; it is not an automatic fallback for unknown
// tools.
std::optional<QStringList> slashCommands(const QString &toolName)
{
    static const QHash<QString, QStringList> table = {
        {QStringLiteral("Claude Code"),
         list({"/clear", "/compact", "/context", "/model", "/init", "/resume", "/rewind", "/review", "/agents", "/mcp",
               "/memory", "/usage", "/cost", "/todos", "/export", "/permissions", "/hooks", "/config", "/status",
               "/help", "/login", "/logout"})},
        {QStringLiteral("Codex"), list({"/clear", "/compact", "/new", "/diff", "/model", "/approvals", "/init", "/mcp",
                                        "/review", "/status", "/quit"})},
        {QStringLiteral("aider"), list({"/add", "/drop", "/clear", "/commit", "/diff", "/undo", "/run", "/test",
                                        "/model", "/ask", "/architect", "/code", "/reset", "/tokens", "/help"})},
        {QStringLiteral("Gemini CLI"), list({"/clear", "/help", "/chat", "/compress", "/memory", "/tools", "/mcp",
                                             "/stats", "/theme", "/auth", "/quit"})},
        {QStringLiteral("opencode"),
         list({"/new", "/clear", "/help", "/models", "/share", "/init", "/compact", "/undo", "/redo"})},
        {QStringLiteral("CLI"), list({"/clear", "/compact", "/model", "/init", "/resume", "/undo"})},
    };
    const auto it = table.constFind(toolName);
    // The end test must come before the dereference, since an end iterator points at no list.
    if (it == table.constEnd())
        return std::nullopt;
    return *it;
}

} // namespace CodingToolTables
