/*
 * Tests how PostProcess puts together the system prompt for dictated text. Stored switches, the
 * dictation context, the dictionary lines and the scene decide which sections appear, and whole
 * prompts are compared with golden files. The scene comes from configuredScene and inferredScene,
 * two fixture values that post asks for during a call, so they must be set before the prompt is
 * built. Other tests cover scene override files on disk, failed saves and the cleaning of text for
 * single sections.
 */
#include "FileSizeLimit.h"
#include "PostProcessEnvironment.h"
#include "TestUtil.h"

#include "llm/PostProcess.h"
#include "support/Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// Golden prompts live beside this file; QUILLON_UPDATE_GOLDEN=1 rewrites them (review every line before committing).
QString goldenPath(const QString &name)
{
    // The case name is also the file name, so renaming a row in the golden table means renaming
    // its file.
    return sourcePath(QStringLiteral("tests/llm/golden/") + name + QStringLiteral(".txt"));
}

DictationContext fullContext()
{
    DictationContext c;
    c.frontAppName = QStringLiteral("Visual Studio Code");
    c.frontAppBundleID = QStringLiteral("code.desktop");
    c.windowTitle = QStringLiteral("main.cpp — quillon");
    c.fieldText = QStringLiteral("  已有的一行文字\n");
    c.screenText = QStringLiteral("\n屏幕上的文字：构建失败 error C2065 \n");
    c.selectedText = QStringLiteral(" 选中的片段 ");
    c.fieldRole = QStringLiteral("AXTextArea");
    c.fieldLabel = QStringLiteral("Message");
    c.fieldPlaceholder = QStringLiteral("Ask anything");
    c.codingTool = QStringLiteral("Claude Code");
    c.codingCommands = QStringList{QStringLiteral("/clear"), QStringLiteral("/compact"), QStringLiteral("/review")};
    return c;
}

const QStringList kDictionaryLines = {QStringLiteral("Quillon（产品名）"), QStringLiteral("   "),
                                      QStringLiteral(" 张三（人名；可能误识别：章三、张山） ")};

class PostProcessPromptTest : public ::testing::Test, public PostProcessEnvironment {
protected:
    // Without a scene argument the choice is left to post, which asks for the fixture's configured
    // and inferred values; the section order test gets the code scene in this way.
    QString prompt(const std::optional<DictationContext> &context, std::optional<DictationScene> scene = std::nullopt)
    {
        return post.buildSystemPrompt(context, kDictionaryLines, scene, post.customAppendix());
    }
    // Writes the file directly, since saveScenePrompt cannot produce these states: it deletes the
    // file for blank text, and its QString argument cannot carry an invalid UTF-8 byte.
    void writeOverride(DictationScene scene, const QByteArray &bytes)
    {
        writeFileBytes(post.scenePromptPath(scene), bytes);
    }
    // The prompt's section headings ("# ..." lines), in order.
    static QStringList headings(const QString &text)
    {
        QStringList out;
        for (const QString &line : text.split(u'\n'))
            if (line.startsWith(QStringLiteral("# ")))
                out << line;
        return out;
    }
};

} // namespace

TEST_F(PostProcessPromptTest, AssembledPromptsMatchTheGoldenFiles)
{
    struct Case {
        const char *name;
        std::function<void(PostProcessPromptTest &)> setUp;
        std::optional<DictationContext> context;
        std::optional<DictationScene> scene;
    };
    // Dropping the coding tool also keeps the loop below from inferring the code scene for this
    // case. noCommands keeps the tool, so it still runs as code and lacks only the command list.
    DictationContext secure = fullContext();
    secure.isSecureField = true;
    secure.codingTool.reset();
    DictationContext noCommands = fullContext();
    noCommands.codingCommands.reset();
    DictationContext appOnly;
    appOnly.frontAppName = QStringLiteral("微信");
    appOnly.frontAppBundleID = QStringLiteral("wechat.desktop");

    const Case cases[] = {
        {"full-context", [](auto &t) { t.settings.setValue(PostProcess::kCustomAppendixKey, "\n  称呼用“您”。 \n"); },
         fullContext(), std::nullopt},
        {"polish-off", [](auto &t) { t.settings.setValue(PostProcess::kPolishEnabledKey, false); }, fullContext(),
         std::nullopt},
        {"translation-off", [](auto &t) { t.settings.setValue(PostProcess::kTranslateEnabledKey, false); }, appOnly,
         std::nullopt},
        {"spoken-commands-off", [](auto &t) { t.settings.setValue(PostProcess::kSpokenCommandsKey, false); }, appOnly,
         std::nullopt},
        {"secure-field", [](auto &) {}, secure, std::nullopt},
        {"coding-tool-without-commands", [](auto &) {}, noCommands, std::nullopt},
        {"settings-preview", [](auto &t) { t.settings.setValue(PostProcess::kCustomAppendixKey, "段落之间空一行"); },
         std::nullopt, DictationScene::work},
    };
    // In update mode the file is written first and then read back, so the comparison passes for
    // whatever text was built.
    const bool update = qEnvironmentVariableIsSet("QUILLON_UPDATE_GOLDEN");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The keys are removed, not set to true, because an absent switch counts as on. Without
        // this, polish-off would also switch polishing off for the rows after it.
        for (const QString &key : {PostProcess::kTranslateEnabledKey, PostProcess::kPolishEnabledKey,
                                   PostProcess::kSpokenCommandsKey, PostProcess::kCustomAppendixKey})
            settings.remove(key);
        // Must be set before prompt() runs. The full context has a coding tool and gives code;
        // appOnly gives none and so ends at the write scene. A missing context is tested first,
        // before codingTool is read through it.
        inferredScene = c.context && c.context->codingTool ? std::optional(DictationScene::code) : std::nullopt;
        c.setUp(*this);
        const QByteArray actual = prompt(c.context, c.scene).toUtf8();
        const QString path = goldenPath(QString::fromUtf8(c.name));
        if (update)
            writeFileBytes(path, actual);
        EXPECT_EQ(QString::fromUtf8(actual), QString::fromUtf8(readFileBytes(path)));
    }
}

TEST_F(PostProcessPromptTest, SectionOrderFollowsTheSwitches)
{
    inferredScene = DictationScene::code;
    // With polishing on ten headings appear, with it off five, still in the same relative order.
    // The scene section goes although the inferred scene is still code, and the stored appendix
    // adds no heading.
    const QStringList polishOn = headings(prompt(fullContext()));
    EXPECT_EQ(polishOn,
              (QStringList{"# 角色与保真（所有场景共用）", "# 口述排版", "# 编程工具中的命令文本", "# 上下文参考",
                           "# 目标场景：AI 编程工具 / 终端 / IDE", "# 排版与输出", "# 屏幕参考", "# 光标参考",
                           "# 安全边界", "# 本次语言与处理方式（优先于场景措辞及用户排版偏好）"}));
    settings.setValue(PostProcess::kPolishEnabledKey, false);
    settings.setValue(PostProcess::kCustomAppendixKey, "不会出现");
    EXPECT_EQ(headings(prompt(fullContext())), (QStringList{"# 上下文参考", "# 屏幕参考", "# 光标参考", "# 安全边界",
                                                            "# 本次语言与处理方式（优先于场景措辞及用户排版偏好）"}));
}

TEST_F(PostProcessPromptTest, SwitchesCountAsOnUnlessStoredFalse)
{
    // The text "false" is not the boolean false. A value of the wrong type leaves a switch on,
    // just as a missing one does.
    for (const QString &key :
         {PostProcess::kTranslateEnabledKey, PostProcess::kPolishEnabledKey, PostProcess::kSpokenCommandsKey})
        settings.setValue(key, QStringLiteral("false"));
    EXPECT_TRUE(post.isTranslateEnabled());
    EXPECT_TRUE(post.isPolishEnabled());
    EXPECT_TRUE(post.spokenCommandsEnabled());
    settings.setValue(PostProcess::kSpokenCommandsKey, false);
    EXPECT_FALSE(post.spokenCommandsEnabled());
    settings.setValue(PostProcess::kCustomAppendixKey, 5);
    EXPECT_EQ(post.customAppendix(), "");
}

TEST_F(PostProcessPromptTest, SceneComesFromSettingThenInferenceThenWrite)
{
    configuredScene = DictationScene::work;
    inferredScene = DictationScene::code;
    EXPECT_EQ(post.effectiveScene(fullContext()), DictationScene::work);
    configuredScene.reset();
    EXPECT_EQ(post.effectiveScene(fullContext()), DictationScene::code);
    // The hook is asked with bundle ID, coding tool and window title, in that order. Without a
    // context it gets three empty strings, as checked below.
    EXPECT_EQ(inferArguments, (QStringList{"code.desktop", "Claude Code", "main.cpp — quillon"}));
    inferredScene.reset();
    EXPECT_EQ(post.effectiveScene(std::nullopt), DictationScene::write);
    EXPECT_EQ(inferArguments, (QStringList{"", "", ""}));
}

TEST_F(PostProcessPromptTest, SceneOverrideFiles)
{
    const DictationScene scene = DictationScene::write;
    const QString dictionary = PostProcess::dictionarySection(kDictionaryLines);
    EXPECT_FALSE(post.customScenePrompt(scene));
    EXPECT_EQ(post.scenePrompt(scene), PostProcess::builtinScenePrompt(scene));

    // Without the marker the dictionary follows as its own section; with it twice it is there twice.
    post.saveScenePrompt(QStringLiteral("  我的场景\n"), scene);
    // The text is saved exactly as given. Its own final newline and the two that separate sections
    // make the three newlines expected before the dictionary.
    EXPECT_EQ(readFileBytes(post.scenePromptPath(scene)), "  我的场景\n");
    EXPECT_TRUE(post.customScenePrompt(scene));
    EXPECT_TRUE(prompt(std::nullopt, scene).contains("\n\n  我的场景\n\n\n" + dictionary + "\n\n# 安全边界"));
    post.saveScenePrompt(QStringLiteral("前{{DICTIONARY}}中{{DICTIONARY}}后"), scene);
    // Each marker is replaced in place, and no separate dictionary section follows.
    EXPECT_TRUE(prompt(std::nullopt, scene).contains("\n\n前" + dictionary + "中" + dictionary + "后\n\n# 安全边界"));

    // A blank file and one with a bad byte are no override.
    for (const QByteArray &bytes : {QByteArray(" \n\t\r\n　"), QByteArray("好\xff的")}) {
        // The first sample ends in an ideographic space, which counts as blank too. The byte 0xFF
        // cannot occur in UTF-8, and one such byte rules out the whole file, so the built-in
        // prompt is used.
        writeOverride(scene, bytes);
        EXPECT_FALSE(post.customScenePrompt(scene));
        EXPECT_EQ(post.scenePrompt(scene), PostProcess::builtinScenePrompt(scene));
    }

    // Saving a blank text deletes the file.
    post.saveScenePrompt(QStringLiteral("有效"), scene);
    post.saveScenePrompt(QStringLiteral(" \n "), scene);
    EXPECT_FALSE(QFile::exists(post.scenePromptPath(scene)));
    post.resetScenePrompt(scene); // nothing to delete: no failure
}

TEST_F(PostProcessPromptTest, FailedSaveThrowsAndKeepsTheOldFile)
{
    const DictationScene scene = DictationScene::code;
    // Saved before the limit applies, since these two characters already take 6 bytes in UTF-8.
    post.saveScenePrompt(QStringLiteral("旧的"), scene);
    {
        // A file-size limit fails the write even for root, whom folder permissions do not stop.
        FileSizeLimit limit(4);
        try {
            post.saveScenePrompt(QStringLiteral("新的内容"), scene);
            ADD_FAILURE() << "no error";
        } catch (const AppError &e) {
            EXPECT_FALSE(e.message().isEmpty());
        }
    }
    // A failed save must leave the earlier text whole, neither cut short nor removed.
    EXPECT_EQ(readFileBytes(post.scenePromptPath(scene)), "旧的");

    // A data directory that is a file: the folder cannot be made.
    writeFileBytes(dir.filePath("blocked"), "x");
    // A second object is needed because the data directory is given at construction. Its scene
    // hooks return nothing, as the scene to save is passed in.
    PostProcess blocked(
        settings, dir.filePath("blocked"), client, [] { return std::optional<DictationScene>(); },
        [](const QString &, const QString &, const QString &) { return std::optional<DictationScene>(); });
    EXPECT_THROW(blocked.saveScenePrompt(QStringLiteral("新的"), scene), AppError);
}

TEST_F(PostProcessPromptTest, NamesAreCleanedForOneLineReferences)
{
    const QString hundred = QString(u'名').repeated(100);
    struct Case {
        std::optional<QString> in;
        std::optional<QString> out;
    };
    // In the mixed row <, >, # and the line breaks go, the ends are trimmed, and the pieces join
    // without a space. The limit is 100 visible characters, counted after that removal: the two #
    // signs vanish, 99 characters and one emoji make 100, and x is cut. The emoji is four UTF-16
    // units and stays whole.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {QStringLiteral(" \n "), std::nullopt},
        {QStringLiteral("#<>"), std::nullopt},
        {QStringLiteral(" <Ter#m>\ninal\r\nApp\r "), QStringLiteral("TerminalApp")},
        {QString(u'名').repeated(150), hundred},
        {QStringLiteral("##") + QString(u'名').repeated(99) + QStringLiteral("👍🏽x"),
         QString(u'名').repeated(99) + "👍🏽"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in.value_or("<none>").toStdString());
        EXPECT_EQ(PostProcess::sanitizeContextField(c.in), c.out);
    }
    EXPECT_EQ(PostProcess::targetAppSection(QStringLiteral("A\r\nB"), std::nullopt),
              "# 上下文参考\n目标应用：「AB」。只用于选择措辞和口吻，不改变说话人、事实或内容应有的排版。");
    EXPECT_EQ(PostProcess::targetAppSection(QStringLiteral("#"), QStringLiteral(" ")), std::nullopt);
}

TEST_F(PostProcessPromptTest, SmallSections)
{
    // With only blank entries the dictionary section remains and says so, while the field and
    // screen sections below are left out when they have nothing to show.
    EXPECT_TRUE(PostProcess::dictionarySection({" ", "\n", "　"}).endsWith("\n（没有个人词条）"));
    // The third argument alone is enough for a section. The last two are not, as the next check
    // shows, and a blank first argument counts as missing.
    EXPECT_EQ(PostProcess::fieldContextSection(std::nullopt, std::nullopt, QStringLiteral("文本框"), std::nullopt,
                                               QStringLiteral(" ")),
              "# 光标参考\n焦点控件：文本框。");
    EXPECT_EQ(PostProcess::fieldContextSection(QStringLiteral(" "), std::nullopt, std::nullopt, QStringLiteral("标签"),
                                               QStringLiteral("提示")),
              std::nullopt);
    EXPECT_EQ(PostProcess::screenSection(QStringLiteral(" \n")), std::nullopt);
}
