/*
 * Pins the contents of constant lookup tables and the small functions that read them: key names
 * and digits to key codes, application identifiers to metadata, tool names to slash commands, and
 * X11 window identities to application identifiers. The tests share no state and need no order.
 * Most of them spell out the expected rows locally and loop over them, streaming the row's key
 * into the failure message. The expected values are literal copies, so a change to a table has to
 * be repeated here.
 */
#include "delivery/KeyCodeTable.h"
#include "input/CodingTargets.h"
#include "platform/ApplicationAliases.h"

#include <gtest/gtest.h>

namespace {

// Lower-casing is the one normalisation these rows allow: "ESC" and "esc" both give 53, while "
// tab" with its leading space gives notAKey, so input is not trimmed. Names the table lacks, such
// as "f20" or the modifier "shift", and the empty string also give notAKey.
TEST(KeyCodeTableTest, LooksUpNamesAfterLowerCasingOnly)
{
    struct Case {
        QString name;
        quint32 code;
    };
    // Several spellings may share a code, but similar ones need not: "backspace" and "delete" are
    // both 51, while "fn_delete" is 117.
    const Case cases[] = {
        {QStringLiteral("ESC"), 53},       {QStringLiteral("Esc"), 53},         {QStringLiteral("esc"), 53},
        {QStringLiteral("page_down"), 121}, {QStringLiteral("pgdn"), 121},       {QStringLiteral("Page Up"), 116},
        {QStringLiteral("enter"), 36},     {QStringLiteral("backspace"), 51},   {QStringLiteral("delete"), 51},
        {QStringLiteral("fn_delete"), 117}, {QStringLiteral("f10"), 109},       {QStringLiteral("F11"), 103},
        {QStringLiteral("f19"), 80},       {QStringLiteral("Q"), 12},           {QStringLiteral("0"), 29},
        {QStringLiteral("9"), 25},         {QStringLiteral("grave"), 50},       {QStringLiteral("rightbracket"), 30},
        {QStringLiteral("f20"), KeyCodeTable::notAKey},  {QString(), KeyCodeTable::notAKey},
        {QStringLiteral(" tab"), KeyCodeTable::notAKey}, {QStringLiteral("shift"), KeyCodeTable::notAKey},
        {QStringLiteral("K\u0130"), KeyCodeTable::notAKey},
    };
    for (const Case &c : cases)
        EXPECT_EQ(KeyCodeTable::lookup(c.name), c.code) << c.name.toStdString();
}

// A number becomes one key code per decimal digit, most significant first.
TEST(KeyCodeTableTest, DigitCodes)
{
    EXPECT_EQ(KeyCodeTable::digitCodes(7), QList<quint16>{26});
    // Zero still yields one key; a loop that divides until nothing is left would return an empty
    // list here.
    EXPECT_EQ(KeyCodeTable::digitCodes(0), QList<quint16>{29});
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas;
    // the one-element lists above need none. Digits 1, 2, 0 map to 18, 19, 29.
    EXPECT_EQ(KeyCodeTable::digitCodes(120), (QList<quint16>{18, 19, 29}));
    // Inner zeros are kept: 1, 0, 0, 5 gives 18, 29, 29, 23.
    EXPECT_EQ(KeyCodeTable::digitCodes(1005), (QList<quint16>{18, 29, 29, 23}));
    // A negative number has no digit keys for its sign, so the result is no value at all, not an
    // empty list.
    EXPECT_EQ(KeyCodeTable::digitCodes(-1), std::nullopt);
}

TEST(CodingToolTablesTest, TablesHoldTheirRows)
{
    using namespace CodingToolTables;
    // One application as expected across all the tables. Both flags are false for an application
    // that is known but is neither editor nor terminal, such as Codex or Claude.
    struct Row {
        const char *bundleID;
        const char *name;
        const char *icon;
        bool isTerminal;
        bool isEditor;
    };
    const char *code = "chevron.left.forwardslash.chevron.right";
    const Row rows[] = {
        {"com.todesktop.230313mzl4w4u92", "Cursor", "cursorarrow.rays", false, true},
        {"com.microsoft.VSCode", "VS Code", code, false, true},
        {"com.microsoft.VSCodeInsiders", "VS Code Insiders", code, false, true},
        {"com.vscodium", "VSCodium", code, false, true},
        {"dev.zed.Zed", "Zed", "bolt.fill", false, true},
        {"dev.zed.Zed-Preview", "Zed Preview", "bolt.fill", false, true},
        {"com.apple.dt.Xcode", "Xcode", "hammer.fill", false, true},
        {"com.sublimetext.4", "Sublime Text", "text.alignleft", false, true},
        {"com.jetbrains.intellij", "IntelliJ", "cup.and.saucer.fill", false, true},
        {"com.jetbrains.pycharm", "PyCharm", "ladybug.fill", false, true},
        {"com.jetbrains.WebStorm", "WebStorm", "network", false, true},
        {"com.openai.codex", "Codex", "chevron.left.slash.chevron.right", false, false},
        {"com.anthropic.claudefordesktop", "Claude", "sparkle", false, false},
        {"com.googlecode.iterm2", "iTerm2", "terminal", true, false},
        {"com.apple.Terminal", "Terminal", "terminal", true, false},
        {"dev.warp.Warp-Stable", "Warp", "terminal", true, false},
        {"com.mitchellh.ghostty", "Ghostty", "terminal", true, false},
        {"net.kovidgoyal.kitty", "kitty", "terminal", true, false},
        {"io.alacritty", "Alacritty", "terminal", true, false},
    };
    // The size check complements the loop: the loop proves that each expected row is present, and
    // the equal count that there are no further ones.
    EXPECT_EQ(knownApps().size(), std::size(rows));
    for (const Row &row : rows) {
        const QString id = QString::fromLatin1(row.bundleID);
        const AppMeta meta{QString::fromLatin1(row.name), QString::fromLatin1(row.icon), row.isTerminal};
        // value() returns a default-built AppMeta for a missing identifier, so an absent row shows
        // up as a mismatch with the expected name.
        EXPECT_EQ(knownApps().value(id), meta) << row.bundleID;
        EXPECT_EQ(editorApps().contains(id), row.isEditor) << row.bundleID;
        // The editor table repeats the metadata of the general table, and the two must agree.
        if (row.isEditor) {
            EXPECT_EQ(editorApps().value(id), meta) << row.bundleID;
        }
        EXPECT_EQ(isTerminal(id), row.isTerminal) << row.bundleID;
    }
    // Eleven rows above are marked as editors and six as terminals; a new row of either sort has
    // to raise the matching count.
    EXPECT_EQ(editorApps().size(), 11);
    EXPECT_EQ(terminalKinds().size(), 6);
    EXPECT_EQ(terminalKinds().value(QStringLiteral("com.googlecode.iterm2")), TerminalKind::iterm);
    EXPECT_EQ(terminalKinds().value(QStringLiteral("com.apple.Terminal")), TerminalKind::terminal);
    // Only iTerm2 and Terminal have a kind of their own; the remaining terminals share one.
    for (const char *other : {"dev.warp.Warp-Stable", "com.mitchellh.ghostty", "net.kovidgoyal.kitty", "io.alacritty"})
        EXPECT_EQ(terminalKinds().value(QString::fromLatin1(other)), TerminalKind::other) << other;
    EXPECT_FALSE(isTerminal(QStringLiteral("com.apple.terminal"))) << "identifiers match case-sensitively";
    EXPECT_FALSE(isTerminal(QString()));

    struct Sig {
        const char *name;
        const char *icon;
        const char *exe;
        QStringList needles;
    };
    const Sig sigs[] = {
        {"Claude Code", "sparkle", "claude", {".local/share/claude/", "anthropic.claude-code", "claude-code"}},
        {"Codex", "chevron.left.slash.chevron.right", "codex", {".codex/", "openai/codex"}},
        {"opencode", "curlybraces", "opencode", {"opencode"}},
        {"aider", "pencil.and.outline", "aider", {"aider"}},
        {"Gemini CLI", "sparkles", "gemini", {"gemini-cli", "/gemini"}},
        {"Amp", "bolt.horizontal.fill", "amp", {"sourcegraph/amp"}},
    };
    // ASSERT, not EXPECT: the loop indexes sigs by the table's size, so a longer table would read
    // past the end of the array.
    ASSERT_EQ(agentSignatures().size(), std::size(sigs));
    for (qsizetype i = 0; i < agentSignatures().size(); ++i) {
        // Compared position by position, so the order of the signatures is pinned as well as their
        // contents.
        const AgentSig &sig = agentSignatures()[i];
        EXPECT_EQ(sig.name, QString::fromLatin1(sigs[i].name));
        EXPECT_EQ(sig.icon, QString::fromLatin1(sigs[i].icon));
        EXPECT_EQ(sig.exeNames, QSet<QString>{QString::fromLatin1(sigs[i].exe)});
        EXPECT_EQ(sig.argNeedles, sigs[i].needles);
    }
    // A named list, because begin() and end() must come from the same container. The comparison is
    // between sets, so the order here does not matter.
    const QStringList names{"node", "bun", "deno", "python", "python3", "python3.11", "python3.12", "ruby", "npx", "tsx"};
    EXPECT_EQ(interpreters(), QSet<QString>(names.begin(), names.end()));
}

TEST(CodingToolTablesTest, SlashCommandsByExactToolName)
{
    using CodingToolTables::slashCommands;
    // The lists are compared as QStringList, so the order of the commands counts too.
    const std::pair<const char *, QStringList> lists[] = {
        {"Claude Code", {"/clear", "/compact", "/context", "/model", "/init", "/resume", "/rewind", "/review",
                         "/agents", "/mcp", "/memory", "/usage", "/cost", "/todos", "/export", "/permissions",
                         "/hooks", "/config", "/status", "/help", "/login", "/logout"}},
        {"Codex", {"/clear", "/compact", "/new", "/diff", "/model", "/approvals", "/init", "/mcp", "/review", "/status",
                   "/quit"}},
        {"aider", {"/add", "/drop", "/clear", "/commit", "/diff", "/undo", "/run", "/test", "/model", "/ask",
                   "/architect", "/code", "/reset", "/tokens", "/help"}},
        {"Gemini CLI", {"/clear", "/help", "/chat", "/compress", "/memory", "/tools", "/mcp", "/stats", "/theme",
                        "/auth", "/quit"}},
        {"opencode", {"/new", "/clear", "/help", "/models", "/share", "/init", "/compact", "/undo", "/redo"}},
        {"CLI", {"/clear", "/compact", "/model", "/init", "/resume", "/undo"}},
    };
    for (const auto &[tool, commands] : lists)
        EXPECT_EQ(slashCommands(QString::fromLatin1(tool)), commands) << tool;
    // An unlisted name gives no value instead of falling back to the "CLI" list. "Amp" has an
    // agent signature but no commands, and "claude code" fails on case alone.
    for (const char *none : {"claude code", "Amp", "Cursor", "Terminal", ""})
        EXPECT_EQ(slashCommands(QString::fromLatin1(none)), std::nullopt) << none;
}

TEST(CodingTargetTest, ValuesAndVocabulary)
{
    CodingTarget a{CodingTarget::windowID(42, 0), CodingTarget::Kind::editor, QStringLiteral("Zed"), std::nullopt,
                   QStringLiteral("bolt.fill"), 42, QStringLiteral("main.rs"), 0};
    CodingTarget b = a;
    EXPECT_EQ(a, b);
    // Only the index changes while the id stays "win:42:#0", so equality must look beyond the id.
    b.windowIndex = 1;
    EXPECT_NE(a, b);
    EXPECT_EQ(a.id, QStringLiteral("win:42:#0"));
    // The "*" stands where a window's id has "#" and its index, which keeps "win:7:*" distinct
    // from "win:7:#0".
    EXPECT_EQ(CodingTarget::windowlessAppID(7), QStringLiteral("win:7:*"));
    EXPECT_EQ(CodingTarget::terminalID(QStringLiteral("/dev/pts/3")), QStringLiteral("term:/dev/pts/3"));
    EXPECT_EQ(CodingTarget::agentProcessID(9), QStringLiteral("agentpid:9"));

    EXPECT_EQ(terminalKindFromString(QStringLiteral("other")), TerminalKind::other);
    // Parsing is exact: a kind's name in another case is refused, not folded.
    for (const char *bad : {"ITerm", "Terminal", "OTHER", ""})
        EXPECT_EQ(terminalKindFromString(QString::fromLatin1(bad)), std::nullopt) << bad;
}

TEST(ApplicationAliasesTest, LinuxIdentitiesMapToTheProductIdentifiers)
{
    struct Case {
        std::optional<QString> desktop;
        QString instance;
        QString wmClass;
        QString bundleID;
        QString name;
    };
    // The rows cover each source of identity. A desktop id is accepted with its ".desktop" suffix;
    // an unrecognised one, such as org.gnome.TextEditor, is itself the identifier. Firefox is
    // recognised by its class, its instance being "Navigator". Chromium takes Chrome's identifier
    // but keeps its own name, and Gimp, without an alias, keeps its class for both. Empty input
    // gives empty strings.
    const Case cases[] = {
        {QStringLiteral("org.gnome.Terminal.desktop"), QStringLiteral("gnome-terminal-server"),
         QStringLiteral("Gnome-terminal"), QStringLiteral("com.apple.Terminal"), QStringLiteral("GNOME Terminal")},
        {std::nullopt, QStringLiteral("Alacritty"), QStringLiteral("Alacritty"), QStringLiteral("io.alacritty"),
         QStringLiteral("Alacritty")},
        {std::nullopt, QStringLiteral("code"), QStringLiteral("Code"), QStringLiteral("com.microsoft.VSCode"),
         QStringLiteral("VS Code")},
        {std::nullopt, QStringLiteral("jetbrains-pycharm-ce"), QStringLiteral("jetbrains-pycharm-ce"),
         QStringLiteral("com.jetbrains.pycharm"), QStringLiteral("PyCharm")},
        {QStringLiteral("org.gnome.TextEditor"), QStringLiteral("gnome-text-editor"), QStringLiteral("Gnome-text-editor"),
         QStringLiteral("org.gnome.TextEditor"), QStringLiteral("Gnome-text-editor")},
        {std::nullopt, QStringLiteral("Navigator"), QStringLiteral("firefox"), QStringLiteral("org.mozilla.firefox"),
         QStringLiteral("Firefox")},
        {std::nullopt, QStringLiteral("chromium"), QStringLiteral("Chromium"), QStringLiteral("com.google.Chrome"),
         QStringLiteral("Chromium")},
        {std::nullopt, QStringLiteral("gimp"), QStringLiteral("Gimp"), QStringLiteral("Gimp"), QStringLiteral("Gimp")},
        {std::nullopt, QStringLiteral("emacs"), QStringLiteral("Emacs"), QStringLiteral("org.gnu.Emacs"),
         QStringLiteral("Emacs")},
        {std::nullopt, QString(), QString(), QString(), QString()},
    };
    for (const Case &c : cases) {
        const FrontApplication app = ApplicationAliases::identify(12, c.instance, c.wmClass, c.desktop);
        EXPECT_EQ(app.bundleID, c.bundleID) << c.instance.toStdString();
        EXPECT_EQ(app.name, c.name) << c.instance.toStdString();
        EXPECT_EQ(app.pid, 12);
    }
    // With no application known, the chord is the default one.
    EXPECT_EQ(ApplicationAliases::pasteChordFor(std::nullopt), ApplicationAliases::defaultPasteChord());
}

} // namespace
