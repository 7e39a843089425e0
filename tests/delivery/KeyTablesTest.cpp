#include "delivery/KeyCodeTable.h"
#include "input/CodingTargets.h"
#include "platform/ApplicationAliases.h"

#include <gtest/gtest.h>

namespace {

TEST(KeyCodeTableTest, LooksUpNamesAfterLowerCasingOnly)
{
    struct Case {
        QString name;
        quint32 code;
    };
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

TEST(KeyCodeTableTest, DigitCodes)
{
    EXPECT_EQ(KeyCodeTable::digitCodes(7), QList<quint16>{26});
    EXPECT_EQ(KeyCodeTable::digitCodes(0), QList<quint16>{29});
    EXPECT_EQ(KeyCodeTable::digitCodes(120), (QList<quint16>{18, 19, 29}));
    EXPECT_EQ(KeyCodeTable::digitCodes(1005), (QList<quint16>{18, 29, 29, 23}));
    EXPECT_EQ(KeyCodeTable::digitCodes(-1), std::nullopt);
}

TEST(CodingToolTablesTest, TablesHoldTheirRows)
{
    using namespace CodingToolTables;
    EXPECT_EQ(editorApps().size(), 11);
    EXPECT_EQ(terminalKinds().size(), 6);
    EXPECT_EQ(knownApps().size(), 19);
    EXPECT_EQ(editorApps().value(QStringLiteral("com.todesktop.230313mzl4w4u92")),
              (AppMeta{QStringLiteral("Cursor"), QStringLiteral("cursorarrow.rays"), false}));
    EXPECT_EQ(knownApps().value(QStringLiteral("io.alacritty")),
              (AppMeta{QStringLiteral("Alacritty"), QStringLiteral("terminal"), true}));
    EXPECT_EQ(terminalKinds().value(QStringLiteral("com.googlecode.iterm2")), TerminalKind::iterm);
    EXPECT_EQ(terminalKinds().value(QStringLiteral("com.apple.Terminal")), TerminalKind::terminal);

    const QString codex = QStringLiteral("com.openai.codex");
    EXPECT_TRUE(knownApps().contains(codex));
    EXPECT_FALSE(editorApps().contains(codex));
    EXPECT_FALSE(isTerminal(codex));
    EXPECT_FALSE(isTerminal(QStringLiteral("com.apple.terminal"))) << "identifiers match case-sensitively";
    EXPECT_FALSE(isTerminal(QString()));

    QStringList agentNames;
    for (const AgentSig &sig : agentSignatures())
        agentNames.append(sig.name);
    EXPECT_EQ(agentNames, (QStringList{"Claude Code", "Codex", "opencode", "aider", "Gemini CLI", "Amp"}));
    EXPECT_EQ(agentSignatures()[0].argNeedles,
              (QStringList{".local/share/claude/", "anthropic.claude-code", "claude-code"}));
    EXPECT_TRUE(interpreters().contains(QStringLiteral("python3.12")));
    EXPECT_EQ(interpreters().size(), 10);
}

TEST(CodingToolTablesTest, SlashCommandsByExactToolName)
{
    using CodingToolTables::slashCommands;
    EXPECT_EQ(slashCommands(QStringLiteral("CLI")),
              (QStringList{"/clear", "/compact", "/model", "/init", "/resume", "/undo"}));
    EXPECT_EQ(slashCommands(QStringLiteral("Claude Code"))->size(), 22);
    EXPECT_EQ(slashCommands(QStringLiteral("Claude Code"))->last(), QStringLiteral("/logout"));
    EXPECT_EQ(slashCommands(QStringLiteral("aider"))->size(), 15);
    for (const char *none : {"claude code", "Amp", "Cursor", "Terminal", ""})
        EXPECT_EQ(slashCommands(QString::fromLatin1(none)), std::nullopt) << none;
}

TEST(CodingTargetTest, ValuesAndVocabulary)
{
    CodingTarget a{CodingTarget::windowID(42, 0), CodingTarget::Kind::editor, QStringLiteral("Zed"), std::nullopt,
                   QStringLiteral("bolt.fill"), 42, QStringLiteral("main.rs"), 0};
    CodingTarget b = a;
    EXPECT_EQ(a, b);
    b.windowIndex = 1;
    EXPECT_NE(a, b);
    EXPECT_EQ(a.id, QStringLiteral("win:42:#0"));
    EXPECT_EQ(CodingTarget::windowlessAppID(7), QStringLiteral("win:7:*"));
    EXPECT_EQ(CodingTarget::terminalID(QStringLiteral("/dev/pts/3")), QStringLiteral("term:/dev/pts/3"));
    EXPECT_EQ(CodingTarget::agentProcessID(9), QStringLiteral("agentpid:9"));

    EXPECT_EQ(terminalKindFromString(QStringLiteral("other")), TerminalKind::other);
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
        {std::nullopt, QStringLiteral("firefox"), QStringLiteral("firefox"), QStringLiteral("firefox"),
         QStringLiteral("firefox")},
        {std::nullopt, QString(), QString(), QString(), QString()},
    };
    for (const Case &c : cases) {
        const FrontApplication app = ApplicationAliases::identify(12, c.instance, c.wmClass, c.desktop);
        EXPECT_EQ(app.bundleID, c.bundleID) << c.instance.toStdString();
        EXPECT_EQ(app.name, c.name) << c.instance.toStdString();
        EXPECT_EQ(app.pid, 12);
    }
    EXPECT_EQ(ApplicationAliases::pasteChordFor(std::nullopt), ApplicationAliases::defaultPasteChord());
}

} // namespace
