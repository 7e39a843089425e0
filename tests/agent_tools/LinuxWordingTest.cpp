#include "DesktopToolTableFixture.h"
#include "AgentToolsTestKit.h"

#include "agent/AgentContext.h"
#include "agent/AgentMemory.h"
#include "agent/AgentSystemPrompt.h"
#include "agent/tools/AgentTools.h"
#include "agent/tools/VoiceCommandPrompt.h"

#include "FakeFileGrantIssuer.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QRegularExpression>

namespace {

// Words, places and key symbols of macOS: on a Linux desktop a text says the Bluetooth service, the desktop's
// settings, the file manager, apt, Ctrl, Alt, Shift or Super instead.
const QRegularExpression &macWords()
{
    static const QRegularExpression words(QStringLiteral(
        "\\bMac\\b|macOS|Finder|访达|控制中心|系统设置|偏好设置|钥匙串|隐私与安全性|[Hh]omebrew|\\bbrew\\b|Spotlight|"
        "程序坞|启动台|Siri|Safari|iCloud|Command ?\\+|Option ?\\+|[⌘⌥⌃⇧]"));
    return words;
}

// The key symbols alone, which no literal of the product may hold, Chinese or not.
const QRegularExpression &macKeySymbols()
{
    static const QRegularExpression symbols(QStringLiteral("[⌘⌥⌃⇧]"));
    return symbols;
}

bool hasChinese(const QString &text)
{
    static const QRegularExpression han(QStringLiteral("[\\x{3000}-\\x{303F}\\x{4E00}-\\x{9FFF}\\x{FF00}-\\x{FFEF}]"));
    return text.contains(han);
}

// One string literal of a source file: adjacent literals are joined, as the compiler joins them.
struct Literal {
    QString file;
    int line = 0;
    QString text;
};

// The string literals of C++ source, comments and character literals skipped. Escapes stay as written.
QList<Literal> literalsOf(const QString &file, const QString &source)
{
    QList<Literal> found;
    const qsizetype n = source.size();
    qsizetype i = 0;
    int line = 1;
    qsizetype lastEnd = -1;
    const auto at = [&](qsizetype k) { return k < n ? source[k] : QChar(); };
    while (i < n) {
        const QChar c = source[i];
        if (c == u'\n') {
            ++line;
            ++i;
        } else if (c == u'/' && at(i + 1) == u'/') {
            while (i < n && source[i] != u'\n')
                ++i;
        } else if (c == u'/' && at(i + 1) == u'*') {
            const qsizetype end = source.indexOf(QStringLiteral("*/"), i + 2);
            const qsizetype stop = end < 0 ? n : end + 2;
            line += int(QStringView(source).mid(i, stop - i).count(u'\n'));
            i = stop;
        } else if (c == u'\'' && !(i > 0 && source[i - 1].isDigit() && at(i + 1).isLetterOrNumber())) {
            // A character literal (a digit separator is not one).
            ++i;
            while (i < n && source[i] != u'\'' && source[i] != u'\n')
                i += source[i] == u'\\' ? 2 : 1;
            ++i;
        } else if (c == u'"') {
            const int startLine = line;
            QString text;
            ++i;
            while (i < n && source[i] != u'"' && source[i] != u'\n') {
                const qsizetype step = source[i] == u'\\' ? 2 : 1;
                text += source.mid(i, step);
                i += step;
            }
            ++i;
            const bool joined = !found.isEmpty() && lastEnd >= 0 &&
                                QStringView(source).mid(lastEnd, i - text.size() - 2 - lastEnd).trimmed().isEmpty();
            if (joined)
                found.last().text += text;
            else
                found.append({file, startLine, text});
            lastEnd = i;
        } else {
            ++i;
        }
    }
    return found;
}

QList<Literal> productLiterals()
{
    QList<Literal> all;
    QDirIterator it(sourcePath(QStringLiteral("src")), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(sourcePath(QString())).relativeFilePath(path);
        all += literalsOf(relative, QString::fromUtf8(readFileBytes(path)));
    }
    return all;
}

// Names a user may say to the application switcher: matched against what is spoken, never shown.
bool isSpokenAppName(const Literal &literal)
{
    static const QSet<QString> names{QStringLiteral("访达"), QStringLiteral("系统设置"),
                                     QStringLiteral("系统偏好设置")};
    return literal.file == QLatin1String("src/agent/tools/AppSwitcher.cpp") && names.contains(literal.text);
}

// Every description and enumerated value of a JSON schema.
void schemaTexts(const QJsonValue &value, QStringList &out)
{
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (it.key() == QLatin1String("description") && it.value().isString())
                out.append(it.value().toString());
            schemaTexts(it.value(), out);
        }
    } else if (value.isArray()) {
        for (const QJsonValue &item : value.toArray()) {
            if (item.isString())
                out.append(item.toString());
            schemaTexts(item, out);
        }
    }
}

class LinuxWordingTest : public DesktopToolTableFixture {
protected:
    FakeFileGrantIssuer grants;
};

} // namespace

// The reader joins adjacent literals, skips comments and character literals, and keeps the line of the first part.
TEST(LinuxWordingScan, ReadsTheStringLiteralsOfASource)
{
    const QString source = QStringLiteral("// \"在 Finder 中显示\" in a comment\n"
                                          "const char c = '\"'; int n = 1'000;\n"
                                          "auto a = QStringLiteral(\"此 Mac \"\n"
                                          "                        \"不支持\");\n"
                                          "/* \"访达\" */ auto b = \"x\\\"y\";\n");
    const QList<Literal> found = literalsOf(QStringLiteral("f.cpp"), source);
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0].text, QStringLiteral("此 Mac 不支持"));
    EXPECT_EQ(found[0].line, 3);
    EXPECT_EQ(found[1].text, QStringLiteral("x\\\"y"));
    EXPECT_EQ(found[1].line, 5);
    EXPECT_TRUE(found[0].text.contains(macWords()));
    for (const char *text : {"请在控制中心打开", "装软件 (brew)", "等效 Command+W", "左 ⌃", "系统设置 → 隐私与安全性",
                             "在 Finder 中显示日志", "此 Mac 不支持所需蓝牙", "更聪明的 Siri"})
        EXPECT_TRUE(QString::fromUtf8(text).contains(macWords())) << text;
    for (const char *text : {"WeWorkMac", "MacToolRegistry", "桌面设置", "Ctrl+W", "左 Super", "apt", "brewery"})
        EXPECT_FALSE(QString::fromUtf8(text).contains(macWords())) << text;
}

// Every Chinese text of the sources (what the windows, menus, messages and the agent's tools can show or tell the
// model) speaks of this Linux desktop; no literal at all holds a Mac key symbol.
TEST(LinuxWordingScan, NoChineseTextOfTheSourcesSpeaksOfMacOS)
{
    const QList<Literal> literals = productLiterals();
    ASSERT_GT(literals.size(), 1000) << "the sources were not found";
    QStringList offending;
    for (const Literal &literal : literals) {
        const bool shown = hasChinese(literal.text) && !isSpokenAppName(literal);
        if ((shown && literal.text.contains(macWords())) || literal.text.contains(macKeySymbols()))
            offending.append(literal.file + u':' + QString::number(literal.line) + QStringLiteral(": ") + literal.text);
    }
    EXPECT_TRUE(offending.isEmpty()) << offending.join(u'\n').toStdString();
}

// What the agent's models read: the tool table with every description and parameter, the agent's built-in
// instructions and the voice-command prompt.
TEST_F(LinuxWordingTest, TheModelsReadNoMacOSWords)
{
    settings.setValue(QStringLiteral("agent.allowComputerUse"), true);
    ShellRunner shell(clock);
    QNetworkAccessManager network;
    AgentToolServices services = inertAgentToolServices(registry, shell, network, clock);
    services.desktopTools = [this] { return registry.table(); };
    AgentTools tools(settings, [](ModelSlot) { return true; }, grants, noSecureRefs, services);
    QStringList texts;
    for (const MacToolRegistry::Spec &spec : tools.allSpecs()) {
        texts.append(spec.name + QStringLiteral(": ") + spec.description);
        schemaTexts(spec.parameters, texts);
    }
    ASSERT_GT(texts.size(), 30);

    AgentMemory memory(dir.path(), clock);
    AgentContext context(dir.path(), clock, catalog, memory);
    const AgentSystemPrompt system(
        dir.path(), settings, [](const QString &) { return true; }, [] { return QStringList(); }, context);
    texts.append(system.builtIn());
    const VoiceCommandPrompt voice(registry, [] { return QStringList(); });
    texts.append(voice.build(std::nullopt));

    QStringList offending;
    for (const QString &text : texts)
        if (text.contains(macWords()))
            offending.append(text);
    EXPECT_TRUE(offending.isEmpty()) << offending.join(QStringLiteral("\n---\n")).toStdString();
    EXPECT_TRUE(texts.join(u'\n').contains(QStringLiteral("apt"))) << "the shell tool names the package manager";
}
