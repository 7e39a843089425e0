/*
 * Checks the text a prompt builder assembles from the dictation context passed to build(), the
 * fixture's record of running programs and of the last presentation driven, and a list of proper
 * nouns fetched through a callback. Whole prompts are compared with golden files, and narrower
 * expectations pin the pieces that must appear or stay out. The prompt and the tool table use the
 * same registry, so both are checked against one state. A test changes that state or the list of
 * nouns and builds again with the same prompt object.
 */
#include "agent/tools/VoiceCommandPrompt.h"

#include "DesktopToolTableFixture.h"

namespace {

class VoiceCommandPromptTest : public DesktopToolTableFixture {
protected:
    // An absent value and an empty string stay apart here because the expected lines differ:
    // without an identifier the parentheses go, while an empty one gives "gedit ()".
    static DictationContext context(std::optional<QString> name, std::optional<QString> bundleID,
                                    std::optional<QString> status = std::nullopt)
    {
        DictationContext c;
        c.frontAppName = std::move(name);
        c.frontAppBundleID = std::move(bundleID);
        c.presentStatus = std::move(status);
        return c;
    }

    // Golden prompts live beside this file; QUILLON_UPDATE_GOLDEN=1 rewrites them (review every line before
    // committing).
    static void expectGolden(const QString &name, const QString &text)
    {
        SCOPED_TRACE(name.toStdString());
        const QString path = sourcePath(QStringLiteral("tests/agent_tools/golden/") + name + QStringLiteral(".txt"));
        // Being set is enough, even to 0. The comparison below then reads back the file just
        // written, so an update run tells nothing about the earlier text.
        if (qEnvironmentVariableIsSet("QUILLON_UPDATE_GOLDEN"))
            writeFileBytes(path, text.toUtf8());
        EXPECT_EQ(text, QString::fromUtf8(readFileBytes(path)));
    }

    // The last presentation program driven still runs.
    void presentationRunning()
    {
        // The same identifier goes into the running list and into the remembered presentation;
        // together they make the remembered program count as still running.
        catalog.running.append(
            {QStringLiteral("libreoffice-impress"), QStringLiteral("LibreOffice Impress"), 500, QString(), 5000});
        present.lastBundleID = QStringLiteral("libreoffice-impress");
    }

    QStringList terms;
    // The callback copies the list at the moment it is called, so a test only has to assign terms
    // before it builds.
    VoiceCommandPrompt prompt{registry, [this] { return terms; }};
};

} // namespace

TEST_F(VoiceCommandPromptTest, WithoutContextThePromptHasTheRulesOnly)
{
    const QString bare = prompt.build(std::nullopt);
    expectGolden(QStringLiteral("voice-prompt-no-context"), bare);
    EXPECT_FALSE(bare.contains(QStringLiteral("present_control")));
    EXPECT_FALSE(bare.contains(QStringLiteral("演示翻页")));
    // An application name that is empty adds no line, whatever the identifier.
    EXPECT_EQ(prompt.build(context(QString(), QStringLiteral("org.gnome.gedit"))), bare);
    EXPECT_EQ(prompt.build(context(std::nullopt, QStringLiteral("org.gnome.gedit"))), bare);

    // The presentation program driven last still runs: its pieces, without a status line.
    presentationRunning();
    // The call is the same as the first one in this test. Only the fixture's state has changed, so
    // the added pieces cannot come from a context.
    expectGolden(QStringLiteral("voice-prompt-no-context-presenting"), prompt.build(std::nullopt));
}

TEST_F(VoiceCommandPromptTest, FrontApplicationLineWithAndWithoutIdentifier)
{
    const struct {
        std::optional<DictationContext> context;
        QString line;
    } cases[] = {
        {std::nullopt, QString()},
        {context(QString(), QStringLiteral("org.gnome.gedit")), QString()},
        {context(QStringLiteral("记事本"), std::nullopt),
         QStringLiteral("当前前台应用: 记事本。用户说\"这个应用/当前窗口\"时指的就是它。")},
        {context(QStringLiteral("gedit"), QStringLiteral("org.gnome.gedit")),
         QStringLiteral("当前前台应用: gedit (org.gnome.gedit)。用户说\"这个应用/当前窗口\"时指的就是它。")},
        // An empty identifier is still an identifier.
        {context(QStringLiteral("gedit"), QString()),
         QStringLiteral("当前前台应用: gedit ()。用户说\"这个应用/当前窗口\"时指的就是它。")},
    };
    // frontAppLine is static and gives the line alone; an empty string stands for "no line", both
    // for a missing context and for an empty name.
    for (const auto &c : cases)
        EXPECT_EQ(VoiceCommandPrompt::frontAppLine(c.context), c.line) << c.line.toStdString();

    expectGolden(QStringLiteral("voice-prompt-name-only"),
                 prompt.build(context(QStringLiteral("记事本"), std::nullopt)));
}

TEST_F(VoiceCommandPromptTest, PresentationInFrontAddsItsPiecesAndStatus)
{
    const DictationContext keynote = context(QStringLiteral("Keynote"), QStringLiteral("com.apple.iWork.Keynote"),
                                             QStringLiteral("Keynote 正在放映「季度汇报」"));
    const QString text = prompt.build(keynote);
    expectGolden(QStringLiteral("voice-prompt-presentation"), text);
    // One more than the 10 tools counted with an editor in front, where present_control is absent.
    EXPECT_EQ(registry.voiceToolsJSON(keynote.frontAppBundleID).size(), 11);

    // Without a status sentence the status line is left out.
    const QString withoutStatus =
        prompt.build(context(QStringLiteral("Keynote"), QStringLiteral("com.apple.iWork.Keynote"), QString()));
    // The expected text is a copy of the full prompt with the status and its leading line feed cut
    // out, so a change anywhere else in the prompt fails too.
    EXPECT_EQ(withoutStatus, QString(text).remove(QStringLiteral("\n- Keynote 正在放映「季度汇报」")));
}

TEST_F(VoiceCommandPromptTest, EditorInFrontWithNothingRememberedHasNoPresentation)
{
    // A status is supplied although the front program is no presentation; it must not reach the
    // prompt.
    const DictationContext editor =
        context(QStringLiteral("gedit"), QStringLiteral("org.gnome.gedit"), QStringLiteral("不该出现的状态"));
    const QString text = prompt.build(editor);
    expectGolden(QStringLiteral("voice-prompt-editor"), text);
    EXPECT_FALSE(text.contains(QStringLiteral("present_control")));
    EXPECT_FALSE(text.contains(QStringLiteral("演示翻页")));
    EXPECT_FALSE(text.contains(QStringLiteral("不该出现的状态")));
    const QJsonArray tools = registry.voiceToolsJSON(editor.frontAppBundleID);
    EXPECT_EQ(tools.size(), 10);
    EXPECT_FALSE(QJsonDocument(tools).toJson().contains("present_control"));
}

TEST_F(VoiceCommandPromptTest, ProperNounsAreOneLineEachCutAndTrimmed)
{
    // The last entry is 41 characters but 43 UTF-16 units: e with two combining marks, 39 y and a
    // z. Keeping 40 characters drops just the z, while cutting at 40 units would lose two of the y
    // as well.
    terms = {
        QStringLiteral("甲乙丙丁戊己庚辛壬癸") + QString(50, u'x'), // 60 characters: the first 40 stay
        QStringLiteral("Quill\non（可能误识别：奎龙）"),            // two lines become one
        QStringLiteral("   "),
        QStringLiteral("\t\n\r"),
        QStringLiteral("  飞书\u2028文档 \t"),
        QStringLiteral("e\u0301\u0301") + QString(39, u'y') + QStringLiteral("z"), // characters, not UTF-16 units
    };
    expectGolden(QStringLiteral("voice-prompt-terms"),
                 prompt.build(context(QStringLiteral("gedit"), QStringLiteral("org.gnome.gedit"))));
    EXPECT_EQ(*prompt.properNouns(),
              *VoiceCommandPrompt::properNouns(terms)); // the same section from the terms it was given

    // No usable term: no section and no line feed before it.
    terms = {QStringLiteral(" "), QStringLiteral("\u0085"), QString()};
    // The next-line character U+0085 has to count as blank like the space; otherwise a section
    // with an invisible term would appear.
    EXPECT_EQ(prompt.properNouns(), std::nullopt);
    EXPECT_EQ(prompt.build(std::nullopt),
              QString::fromUtf8(
                  readFileBytes(sourcePath(QStringLiteral("tests/agent_tools/golden/voice-prompt-no-context.txt")))));
}
