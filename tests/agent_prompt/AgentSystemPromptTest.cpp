/*
 * Pins down the text of the agent's system prompt, from the built-in part alone to the whole
 * prompt that build() assembles. The tests arrange the inputs the fixture exposes (available
 * tools, dictionary terms, settings, files under the data folder) and compare the returned text
 * exactly. Long texts are compared with golden files, short ones with strings put together in the
 * test. The blocks stand in a fixed order, parted by blank lines: built-in prompt with skills
 * index or override file, context, dictionary, extra requirements.
 */
#include "AgentPromptFixture.h"

#include <QDir>

namespace {

// Golden prompts live beside this file; QUILLON_UPDATE_GOLDEN=1 rewrites them (review every line before committing).
QString goldenPath(const QString &name)
{
    return sourcePath(QStringLiteral("tests/agent_prompt/golden/") + name + QStringLiteral(".txt"));
}

class AgentSystemPromptTest : public AgentPromptFixture {
protected:
    void expectGolden(const QString &name, const QString &text)
    {
        SCOPED_TRACE(name.toStdString());
        const QString path = goldenPath(name);
        // In update mode the file is written first and then read back, so the comparison below
        // matches whatever the prompt says; only a run without the variable tests the wording.
        if (qEnvironmentVariableIsSet("QUILLON_UPDATE_GOLDEN"))
            writeFileBytes(path, text.toUtf8());
        EXPECT_EQ(text, QString::fromUtf8(readFileBytes(path)));
    }
    QString skill(const QString &fileName) const { return data() + QStringLiteral("/skills/") + fileName; }
    void writeSkill(const QString &fileName, const QByteArray &bytes) { writeFileBytes(skill(fileName), bytes); }
    QString overridePath() const { return data() + QStringLiteral("/agent/system.md"); }
};

} // namespace

TEST_F(AgentSystemPromptTest, BuiltInPromptForEveryToolCombinationMatchesTheGoldenFiles)
{
    const char *const flags[] = {"interface", "browser", "vision", "search"};
    const char *const tools[] = {"ui_snapshot", "browser_open", "screen_look", "web_search"};
    // The four bits of the mask choose the tools, and the same index names the flag in the file
    // name: mask 5 (bits 0 and 2) offers ui_snapshot and screen_look and reads
    // "built-in-interface-vision".
    for (int mask = 0; mask < 16; ++mask) {
        available.clear();
        QString name = QStringLiteral("built-in");
        for (int bit = 0; bit < 4; ++bit)
            if (mask & (1 << bit)) {
                available.insert(QString::fromLatin1(tools[bit]));
                name += u'-' + QString::fromLatin1(flags[bit]);
            }
        if (mask == 0)
            name += QStringLiteral("-bare");
        const QString text = prompt.builtIn();
        expectGolden(name, text);
        // build() sets its blocks apart with a blank line, so the built-in text may neither
        // contain one nor end in a line break.
        EXPECT_FALSE(text.contains(QStringLiteral("\n\n")));
        EXPECT_FALSE(text.endsWith(u'\n'));
        // Only the line that forbids it names AppleScript: no step of the ladder leads to a tool Linux lacks.
        const QStringList lines = text.split(u'\n');
        const QStringList naming = lines.filter(QStringLiteral("applescript"), Qt::CaseInsensitive);
        EXPECT_EQ(naming, QStringList{QStringLiteral("- 本机是 Linux, 没有 AppleScript, 不要调用 applescript。")})
            << name.toStdString();
    }
}

TEST_F(AgentSystemPromptTest, AssembledPromptMatchesTheGoldenFile)
{
    available = {QStringLiteral("ui_snapshot"), QStringLiteral("web_search")};
    writeSkill(QStringLiteral("weather.md"), "name: 天气\ndescription: 查询天气\n\n正文");
    writeSkill(QStringLiteral("expenses.md"), "# 报销\n按公司模板填写");
    apps.browser = QStringLiteral("Firefox");
    apps.setApplicationNames({QStringLiteral("GIMP"), QStringLiteral("Firefox")});
    writeRun(QStringLiteral("r1"), QStringLiteral("打开计算器"), QStringLiteral("done"), QStringLiteral("已打开"), 120,
             1);
    memory.remember(QStringLiteral("计算器在 GNOME 里叫「计算器」"));
    terms = {QStringLiteral("Quillon（产品名）"), QStringLiteral("张三（人名；可能误识别：章三、张山）"),
             QStringLiteral("K8s")};
    settings.setValue(AgentSystemPrompt::kAppendixKey, QStringLiteral(" \n 回答尽量简短\n\t"));
    expectGolden(QStringLiteral("assembled"), normalized(prompt.build(QStringLiteral("T1"))));
}

TEST_F(AgentSystemPromptTest, OverrideFileReplacesTheBuiltInPromptAndSkillsOnlyWhenItHoldsText)
{
    writeSkill(QStringLiteral("a.md"), "name: 甲\n");
    terms = {QStringLiteral("词一")};
    settings.setValue(AgentSystemPrompt::kAppendixKey, QStringLiteral("附加"));
    // The tail is the same in all cases below: an override takes the place of the built-in prompt
    // and the skills index, but context, dictionary and extra requirements still follow it.
    const QString tail = QStringLiteral("\n\n") + context.promptContext(QStringLiteral("T1")) +
                         QStringLiteral("\n\n用户词典 (用户常说的专有名词, 任务目标里出现的名词优先往这些词上对):\n词一"
                                        "\n\n用户的额外要求 (与上面冲突时以这里为准):\n附加");
    // The two spaces before the bracket are the empty description: an entry is "- name:
    // description (path)", and a.md gives only a name.
    const QString builtInWithSkills = prompt.builtIn() +
                                      QStringLiteral("\n\n可用技能 (需要时用 read_file 读取全文再照做):\n- 甲:  (") +
                                      skill(QStringLiteral("a.md")) + u')';

    // The bytes e3 80 80 are the ideographic space in UTF-8, so that file still counts as blank.
    // The byte ff cannot occur in UTF-8, and one such byte rejects the whole file. A usable
    // override is taken as it stands, untrimmed.
    const struct {
        const char *what;
        std::optional<QByteArray> file;
        QString start;
    } cases[] = {
        {"no file", std::nullopt, builtInWithSkills},
        {"blank file", QByteArray(" \n\t\r\n\xe3\x80\x80\n"), builtInWithSkills},
        {"not UTF-8", QByteArray("我的\xff提示"), builtInWithSkills},
        {"usable file keeps its own white space", QByteArray("\n  只做文件整理。 \n"),
         QStringLiteral("\n  只做文件整理。 \n")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one data folder, so the file of the case before has to go first.
        QFile::remove(overridePath());
        if (c.file)
            writeFileBytes(overridePath(), *c.file);
        EXPECT_EQ(prompt.build(QStringLiteral("T1")), c.start + tail);
    }
}

TEST_F(AgentSystemPromptTest, DictionaryAndAppendixBlocksOnlyWithContent)
{
    // No skill is written in this test, so the context follows the built-in prompt directly.
    const QString core = prompt.builtIn() + QStringLiteral("\n\n") + context.promptContext(QStringLiteral("T1"));
    const struct {
        const char *what;
        QStringList terms;
        QString appendix;
        QString tail;
    } cases[] = {
        {"nothing", {}, QStringLiteral(" \n\u3000\t\n"), QString()},
        {"three terms on one line",
         {QStringLiteral("甲"), QStringLiteral("乙（人名）"), QStringLiteral("丙")},
         QString(),
         QStringLiteral(
             "\n\n用户词典 (用户常说的专有名词, 任务目标里出现的名词优先往这些词上对):\n甲、乙（人名）、丙")},
        {"padded appendix",
         {},
         QStringLiteral("\n  先问我再删除  \n"),
         QStringLiteral("\n\n用户的额外要求 (与上面冲突时以这里为准):\n先问我再删除")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        terms = c.terms;
        settings.setValue(AgentSystemPrompt::kAppendixKey, c.appendix);
        // The same prompt object serves all cases, so build() has to read the terms and the
        // setting afresh at each call.
        EXPECT_EQ(prompt.build(QStringLiteral("T1")), core + c.tail);
    }
    // The last case left an appendix stored; an absent key must give the same prompt as a blank
    // one.
    settings.remove(AgentSystemPrompt::kAppendixKey);
    terms.clear();
    EXPECT_EQ(prompt.build(QStringLiteral("T1")), core);
}

TEST_F(AgentSystemPromptTest, SkillsIndexReadsHeadersInNameOrder)
{
    EXPECT_EQ(prompt.skillsIndex(), QString()) << "no skills folder";

    // The last "name:" wins, values lose their padding (also U+3000 and U+00A0), and the key is
    // case-sensitive. In nine.md the name stands on the ninth line that is not blank, too late to
    // count. Without a name the file name minus its final ".md" serves, so a.b.md becomes "a.b".
    // Files that are not UTF-8, have another ending (".MD" too) or are named just ".md" are left
    // out.
    const struct {
        const char *name;
        QByteArray bytes;
        int modifiedAgo; // seconds; neither the newest nor the oldest comes first
    } files[] = {
        {"z-later.md", "name: 先写的名字\ndescription: 查天气\nname: 后来的名字\n", 40},
        {"padded.md", "\n  name: \t 天气查询 \xe3\x80\x80\n\tdescription:  查天气\xc2\xa0 \n", 60},
        {"nine.md", "1\n2\n\n3\n4\n5\n6\n7\n8\nname: 第九行\n", 50},
        {"capital.md", "Name: 大写\ndescription: 只有描述\n", 20},
        {"a.b.md", "没有头部的技能\n", 30},
        {".hidden.md", "name: 隐藏的\n", 10},
        {"bad.md", "name: \xff\xfe\n", 5},
        {"UPPER.MD", "name: 大写扩展名\n", 5},
        {"notes.txt", "name: 文本\n", 5},
        {"old.md.bak", "name: 备份\n", 5},
        {".md", "name: 只有扩展名\n", 5},
    };
    for (const auto &f : files) {
        const QString path = skill(QString::fromUtf8(f.name));
        writeFileBytes(path, f.bytes);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // Set after the write, which would renew the time. In the expected order the ages are 10,
        // 30, 20, 50, 60 and 40 seconds, so sorting by time cannot produce it.
        file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-f.modifiedAgo), QFileDevice::FileModificationTime);
    }
    // A folder with a fitting name must not be listed as a skill.
    QDir().mkpath(skill(QStringLiteral("folder.md")));

    // Sorted by file name, not by the name shown: padded.md comes before z-later.md whatever their
    // headers say.
    const QStringList expected{
        QStringLiteral("- 隐藏的:  (") + skill(QStringLiteral(".hidden.md")) + u')',
        QStringLiteral("- a.b:  (") + skill(QStringLiteral("a.b.md")) + u')',
        QStringLiteral("- capital: 只有描述 (") + skill(QStringLiteral("capital.md")) + u')',
        QStringLiteral("- nine:  (") + skill(QStringLiteral("nine.md")) + u')',
        QStringLiteral("- 天气查询: 查天气 (") + skill(QStringLiteral("padded.md")) + u')',
        QStringLiteral("- 后来的名字: 查天气 (") + skill(QStringLiteral("z-later.md")) + u')',
    };
    EXPECT_EQ(prompt.skillsIndex(), expected.join(u'\n'));
}
