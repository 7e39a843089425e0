/*
 * Drives the dictation tab's prompt editor, its appendix field and the preview sheet through their
 * widgets, and checks what ends up in the files and settings behind them. A scene's prompt is the
 * built-in text unless an override file replaces it; the editor holds a draft beside that saved
 * text, and Save, Reset or a change of scene brings the two together again. Most tests first
 * prepare the override file or the settings, then build the tab, because the tab reads its
 * starting state from them. They then act by clicks and typed text and compare the tab's state,
 * the visible controls and the stored bytes.
 */
#include "DictationTabFixture.h"
#include "FileSizeLimit.h"

#include "support/Text.h"
#include "ui/WidgetTestKit.h"
#include "ui/settings/AssembledPromptSheet.h"
#include "ui/settings/DictationTab.h"
#include "ui/settings/HelpTip.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// Adds prompt-specific helpers to the shared tab fixture, which brings the settings, the
// post-processing object and the widget lookups used below. GoogleTest makes a new fixture object
// for each test, so members changed in one test do not reach the next.
class PromptEditorTest : public ::testing::Test, public DictationTabFixture {
protected:
    // Runs before the test's body, so the look is set before a tab is built.
    void SetUp() override { WidgetTestKit::useTestLook(); }

    // Tall enough for the open prompt editor.
    std::unique_ptr<DictationTab> shownTab() { return DictationTabFixture::shownTab(1800); }
    // The tab shown with the prompt editor open.
    std::unique_ptr<DictationTab> editingTab()
    {
        // Goes through the edit button as a user would, which relies on a new tab starting with
        // its editor closed. The check is an EXPECT because ASSERT cannot be used in a function
        // that returns a value.
        auto tab = shownTab();
        WidgetTestKit::click(button(*tab, "quillon.prompt.edit"));
        EXPECT_TRUE(tab->showPromptEditor());
        return tab;
    }

    // The typed lookups take any root, so they serve the preview sheet as well as the tab.
    QPushButton *button(const QWidget &root, const char *name) { return find<QPushButton>(root, name); }
    QPlainTextEdit *editor(const QWidget &root, const char *name) { return find<QPlainTextEdit>(root, name); }
    // The status caption beside a draft's buttons, empty when nothing shows.
    QString status(const QWidget &root, const char *name)
    {
        // isVisibleTo asks about visibility relative to the root, so the answer does not depend on
        // the root itself being on screen. The caption is a child label named after the mark with
        // ".text" added.
        QWidget *mark = find(root, name);
        return mark->isVisibleTo(&root) ? labelText(root, (std::string(name) + ".text").c_str()) : QString();
    }
    // Types as the user does: the editor's text replaced by the text given.
    void type(QPlainTextEdit *edit, const QString &text) { edit->setPlainText(text); }

    QString overridePath(DictationScene scene) const { return post.scenePromptPath(scene); }
    // Puts raw bytes where the scene's override belongs, replacing an older file. Call it before
    // building the tab that should see it. The ASSERT leaves only this helper, not the calling
    // test.
    void writeOverride(DictationScene scene, const QByteArray &bytes)
    {
        // The prompts folder need not exist yet, and opening a file for writing does not create
        // its folder.
        QDir().mkpath(QFileInfo(overridePath(scene)).path());
        QFile file(overridePath(scene));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // A missing file gives nullopt and an empty one an empty array, so a comparison tells
    // "removed" from "emptied". The bytes are not converted, which lets a test see a lost final
    // line feed.
    std::optional<QByteArray> readOverride(DictationScene scene) const
    {
        QFile file(overridePath(scene));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return file.readAll();
    }
};

// The caption shown beside a draft that differs from the saved text, shared by the prompt and the
// appendix tests.
const QString kUnsaved = QStringLiteral("未保存");

} // namespace

TEST_F(PromptEditorTest, SaveWritesTheDraftExactlyOrRemovesTheOverrideForABlankDraft)
{
    const QString builtin = PostProcess::builtinScenePrompt(DictationScene::code);
    // Each row gives a draft and whether an override should remain after saving it. A blank draft
    // means going back to the built-in text, and blank includes the ideographic space U+3000 as
    // well as ASCII white space.
    const struct {
        const char *what;
        QString draft;
        bool overrides;
    } rows[] = {
        {"spaces and final line feed kept", QStringLiteral("  只输出代码指令。\t\n"), true},
        {"the built-in text still becomes an override", builtin, true},
        {"an empty draft removes the override", QString(), false},
        {"a whitespace-only draft removes the override", QStringLiteral(" \n\t\u3000\n"), false},
    };
    for (const auto &row : rows) {
        // Every row starts from an existing override. Without it a removed file would look the
        // same as one never written, and the row with the built-in text would be a clean draft
        // with Save disabled.
        writeOverride(DictationScene::code, QByteArrayLiteral("旧的自定义"));
        auto tab = editingTab();
        // Proves the starting state: the override written above was read by the new tab.
        ASSERT_TRUE(tab->promptIsOverride()) << row.what;
        type(editor(*tab, "quillon.prompt.draft"), row.draft);
        ASSERT_TRUE(button(*tab, "quillon.prompt.save")->isEnabled()) << row.what;
        WidgetTestKit::click(button(*tab, "quillon.prompt.save"));
        EXPECT_EQ(tab->promptIsOverride(), row.overrides) << row.what;
        EXPECT_EQ(shown(*tab, "quillon.prompt.custom"), row.overrides) << row.what;
        if (row.overrides) {
            // Compares bytes, so trimming, a changed line ending or a missing file all fail here.
            EXPECT_EQ(readOverride(DictationScene::code), row.draft.toUtf8()) << row.what;
            EXPECT_EQ(tab->promptSaved(), row.draft) << row.what;
        } else {
            // The file itself must go. The saved text then falls back to the built-in prompt.
            EXPECT_FALSE(QFile::exists(overridePath(DictationScene::code))) << row.what;
            EXPECT_EQ(tab->promptSaved(), builtin) << row.what;
        }
        // After either outcome the editor is clean. For a blank draft this means the field is
        // refilled: the user saves an empty text and sees the built-in prompt in its place.
        EXPECT_EQ(tab->promptDraft(), tab->promptSaved()) << row.what;
        EXPECT_EQ(editor(*tab, "quillon.prompt.draft")->toPlainText(), tab->promptSaved()) << row.what;
        EXPECT_EQ(status(*tab, "quillon.prompt.status"), QString()) << row.what;
        EXPECT_FALSE(button(*tab, "quillon.prompt.save")->isEnabled()) << row.what;
    }
}

TEST_F(PromptEditorTest, UnreadableOrBlankOverrideCountsAsNone)
{
    // The first value is not valid UTF-8: the byte 0xFF never occurs in it, and 0xC3 must be
    // followed by a continuation byte, not a bracket. The second is white space alone. Neither may
    // reach the user as a custom prompt.
    for (const QByteArray &bytes : {QByteArray("\xff\xfe\xc3(code)", 9), QByteArray(" \n\t\r\n")}) {
        writeOverride(DictationScene::code, bytes);
        auto tab = shownTab();
        EXPECT_FALSE(tab->promptIsOverride());
        EXPECT_FALSE(shown(*tab, "quillon.prompt.custom"));
        EXPECT_EQ(tab->promptSaved(), PostProcess::builtinScenePrompt(DictationScene::code));
    }
}

TEST_F(PromptEditorTest, ResetDeletesTheOverrideOrOnlyDiscardsTheDraft)
{
    const QString builtin = PostProcess::builtinScenePrompt(DictationScene::write);
    // Set before the tab is built, so the editor opens on the writing scene and the override path
    // checked below is the one in use.
    settings.setValue(DictationTab::kSceneKey, QStringLiteral("write"));
    {
        auto tab = editingTab();
        // Reset is enabled when there is an override to delete or a changed draft to discard. This
        // test goes through neither, then the draft alone, then the override alone.
        EXPECT_FALSE(button(*tab, "quillon.prompt.reset")->isEnabled()) << "no override and a clean draft";
        type(editor(*tab, "quillon.prompt.draft"), QStringLiteral("草稿"));
        ASSERT_TRUE(button(*tab, "quillon.prompt.reset")->isEnabled());
        WidgetTestKit::click(button(*tab, "quillon.prompt.reset"));
        EXPECT_EQ(tab->promptDraft(), builtin);
        // Discarding a draft must not leave a file behind, not even one that holds the built-in
        // text.
        EXPECT_FALSE(QFile::exists(overridePath(DictationScene::write)));
    }
    // The first tab is gone by now. The second is built after the file is written and so starts
    // with it as its saved text.
    writeOverride(DictationScene::write, QByteArrayLiteral("我的写作提示词"));
    auto tab = editingTab();
    EXPECT_EQ(tab->promptDraft(), QStringLiteral("我的写作提示词"));
    ASSERT_TRUE(button(*tab, "quillon.prompt.reset")->isEnabled()) << "an override with a clean draft";
    WidgetTestKit::click(button(*tab, "quillon.prompt.reset"));
    // One click on Reset deletes the file at once; no Save has to follow.
    EXPECT_FALSE(QFile::exists(overridePath(DictationScene::write)));
    EXPECT_FALSE(tab->promptIsOverride());
    EXPECT_EQ(tab->promptDraft(), builtin);
    EXPECT_FALSE(shown(*tab, "quillon.prompt.custom"));
}

TEST_F(PromptEditorTest, FailedSaveShowsTheErrorKeepsEverythingAndTheNextReloadClearsIt)
{
    // The prompts folder's place is taken: once by a file, once (for the scene's file) by a folder.
    const struct {
        const char *what;
        QString occupied;
        bool asFolder;
    } rows[] = {
        {"prompts is a file", QFileInfo(overridePath(DictationScene::code)).path(), false},
        {"code.md is a folder", overridePath(DictationScene::code), true},
    };
    for (const auto &row : rows) {
        // Clears what the previous row left: remove() handles a file in the folder's place and
        // removeRecursively() a folder. Only the parent is made again, so each row can block the
        // path in its own way.
        const QString prompts = QFileInfo(overridePath(DictationScene::code)).path();
        QFile::remove(prompts);
        QDir(prompts).removeRecursively();
        QDir().mkpath(QFileInfo(prompts).path());
        if (row.asFolder) {
            // Creates the prompts folder as well, with a folder where the scene's file should be.
            ASSERT_TRUE(QDir().mkpath(row.occupied));
        } else {
            // An empty file where the prompts folder belongs, so the folder cannot be created.
            QFile blocker(row.occupied);
            ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        }
        auto tab = editingTab();
        // The save has to fail with a changed draft in the editor, so the checks below can show
        // that the user's text survives.
        type(editor(*tab, "quillon.prompt.draft"), QStringLiteral("新提示词"));
        WidgetTestKit::click(button(*tab, "quillon.prompt.save"));
        ASSERT_TRUE(tab->promptError()) << row.what;
        EXPECT_TRUE(tab->promptError()->startsWith(QStringLiteral("保存失败："))) << row.what;
        // The fixed opening is 5 characters long, four and the full-width colon, so a greater
        // length means that a reason was added.
        EXPECT_GT(tab->promptError()->size(), 5) << "the system's reason follows: " << row.what;
        EXPECT_TRUE(shown(*tab, "quillon.prompt.error")) << row.what;
        EXPECT_EQ(find<QLabel>(*tab, "quillon.prompt.error")->text(), *tab->promptError());
        EXPECT_EQ(tab->promptDraft(), QStringLiteral("新提示词")) << row.what;
        EXPECT_EQ(status(*tab, "quillon.prompt.status"), kUnsaved) << row.what;
        // In the second row something does exist at the override's path, but a folder there does
        // not count as an override.
        EXPECT_FALSE(tab->promptIsOverride()) << row.what;
        EXPECT_FALSE(shown(*tab, "quillon.prompt.custom")) << row.what;
        // The failed save must leave the obstacle as it was, a file or a folder, and not clear it
        // away to make room.
        EXPECT_EQ(QFileInfo(row.occupied).isDir(), row.asFolder) << row.what;

        // Choosing another scene reloads the prompt, and the error from the earlier save goes with
        // the draft it belonged to.
        WidgetTestKit::click(find<QToolButton>(*tab, "quillon.prompt.scene.work"));
        EXPECT_FALSE(tab->promptError()) << row.what;
        EXPECT_FALSE(shown(*tab, "quillon.prompt.error")) << row.what;
    }
}

TEST_F(PromptEditorTest, DirtyIsExactInequality)
{
    auto tab = editingTab();
    QPlainTextEdit *draft = editor(*tab, "quillon.prompt.draft");
    const QString saved = tab->promptSaved();
    // The space must land after the last character, because the expected draft is the saved text
    // plus one space.
    draft->moveCursor(QTextCursor::End);
    QTest::keyClick(draft, Qt::Key_Space);
    EXPECT_EQ(tab->promptDraft(), saved + QLatin1Char(' '));
    // A single trailing space already counts as a change: the comparison trims nothing.
    EXPECT_EQ(status(*tab, "quillon.prompt.status"), kUnsaved);
    EXPECT_EQ(find(*tab, "quillon.prompt.status")->property("symbol").toString(), QStringLiteral("pencil"));
    EXPECT_TRUE(button(*tab, "quillon.prompt.save")->isEnabled());
    // Reset is enabled here by the draft alone, as this test writes no override.
    EXPECT_TRUE(button(*tab, "quillon.prompt.reset")->isEnabled());
    // Taking the space out again makes the draft equal to the saved text. The state follows from
    // that comparison and not from whether the user has typed.
    QTest::keyClick(draft, Qt::Key_Backspace);
    EXPECT_EQ(tab->promptDraft(), saved);
    EXPECT_EQ(status(*tab, "quillon.prompt.status"), QString());
    EXPECT_FALSE(button(*tab, "quillon.prompt.save")->isEnabled());
    EXPECT_FALSE(button(*tab, "quillon.prompt.reset")->isEnabled());
}

TEST_F(PromptEditorTest, SceneChangeDropsTheDraftAndNeverWritesTheDictationScene)
{
    // An empty or unknown stored scene opens the editor on the code scene, and a known one opens
    // on itself.
    const struct {
        QString stored;
        DictationScene opens;
    } rows[] = {
        {QString(), DictationScene::code},
        {QStringLiteral("x"), DictationScene::code},
        {QStringLiteral("work"), DictationScene::work},
    };
    for (const auto &row : rows) {
        settings.setValue(DictationTab::kSceneKey, row.stored);
        auto tab = editingTab();
        EXPECT_EQ(tab->promptScene(), row.opens) << row.stored.toStdString();
        // The segment's object name ends in the scene's text form, for example
        // "quillon.prompt.scene.work" for the last row.
        EXPECT_TRUE(
            find<QToolButton>(*tab, (std::string("quillon.prompt.scene.") + toString(row.opens).toStdString()).c_str())
                ->isChecked());
    }
    // The key is removed so that its absence at the end shows that choosing a scene in the editor
    // stored nothing.
    settings.remove(DictationTab::kSceneKey);
    auto tab = editingTab();
    type(editor(*tab, "quillon.prompt.draft"), QStringLiteral("没保存的修改"));
    WidgetTestKit::click(find<QToolButton>(*tab, "quillon.prompt.scene.write"));
    EXPECT_EQ(tab->promptScene(), DictationScene::write);
    // The writing scene has no override, so its built-in text replaces the unsaved draft and the
    // editor is clean.
    EXPECT_EQ(tab->promptDraft(), PostProcess::builtinScenePrompt(DictationScene::write));
    EXPECT_FALSE(tab->promptDirty());
    EXPECT_EQ(editor(*tab, "quillon.prompt.draft")->accessibleName(), QStringLiteral("写东西润色提示词草稿"));
    EXPECT_FALSE(settings.contains(DictationTab::kSceneKey));
}

TEST_F(PromptEditorTest, PolishOffDisablesThePickersAndHidesTheEditorButKeepsItsState)
{
    // A custom prompt and a saved appendix give the test something to keep: the badge and the
    // enabled Clear button are checked while polishing is off.
    writeOverride(DictationScene::code, QByteArrayLiteral("自定义"));
    settings.setValue(PostProcess::kCustomAppendixKey, QStringLiteral("保留 emoji"));
    auto tab = editingTab();
    QPushButton *edit = button(*tab, "quillon.prompt.edit");
    EXPECT_EQ(edit->text(), QStringLiteral("收起"));
    EXPECT_EQ(edit->accessibleName(), QStringLiteral("收起润色提示词编辑器"));
    EXPECT_EQ(edit->property("accessibleValue").toString(), QStringLiteral("已展开"));
    EXPECT_TRUE(shown(*tab, "quillon.prompt.editor"));

    // The setting is changed under the open tab with no click, so the tab has to follow the
    // settings live.
    settings.setValue(PostProcess::kPolishEnabledKey, false);
    for (const char *name : {"quillon.prompt.scene", "quillon.prompt.preview", "quillon.prompt.edit",
                             "quillon.dictation.appendix", "quillon.dictation.appendix.save"})
        EXPECT_FALSE(find(*tab, name)->isEnabled()) << name;
    EXPECT_FALSE(shown(*tab, "quillon.prompt.editor"));
    // Whether the editor is open and whether it is visible are two things. The first stays true
    // while polishing is off, which is why the editor returns below without another click.
    EXPECT_TRUE(tab->showPromptEditor());
    EXPECT_TRUE(shown(*tab, "quillon.prompt.custom"));
    // Clear stays usable with polishing off, so a stored appendix can still be removed.
    EXPECT_TRUE(button(*tab, "quillon.dictation.appendix.clear")->isEnabled());

    settings.setValue(PostProcess::kPolishEnabledKey, true);
    EXPECT_TRUE(shown(*tab, "quillon.prompt.editor"));
    // A second click on the same button closes the editor; its text, accessible name and value
    // change together.
    WidgetTestKit::click(edit);
    EXPECT_EQ(edit->text(), QStringLiteral("编辑"));
    EXPECT_EQ(edit->accessibleName(), QStringLiteral("编辑润色提示词"));
    EXPECT_EQ(edit->property("accessibleValue").toString(), QStringLiteral("已收起"));
    EXPECT_FALSE(shown(*tab, "quillon.prompt.editor"));
}

TEST_F(PromptEditorTest, ControlsCarryTheirTextsAndTheHelpNamesTheRealFolder)
{
    // The editor stays closed here. Its controls are found all the same, so they exist before it
    // is first opened.
    auto tab = shownTab();
    // Each control has a name for screen readers and one hint, used both as its accessible
    // description and as its tooltip. The draft's name contains the scene, here code, which is the
    // one opened when none is stored.
    const struct {
        const char *name;
        QString label;
        QString hint;
    } rows[] = {
        {"quillon.prompt.scene", QStringLiteral("提示词编辑场景"),
         QStringLiteral("只选择要查看和编辑的提示词，不改变主要用途。切换会丢弃未保存草稿。")},
        {"quillon.prompt.preview", QStringLiteral("查看实际发出的润色提示词"),
         QStringLiteral("只读预览所选场景最终使用的提示词；需开启润色。")},
        {"quillon.prompt.edit", QStringLiteral("编辑润色提示词"),
         QStringLiteral("展开所选场景的提示词草稿；编辑后需点击保存润色提示词。")},
        {"quillon.prompt.draft", QStringLiteral("写代码润色提示词草稿"),
         QStringLiteral("编辑仅影响所选场景；点击保存润色提示词后生效，切换场景会丢弃未保存草稿。")},
        {"quillon.prompt.reset", QStringLiteral("恢复内置润色提示词"),
         QStringLiteral("删除所选场景的自定义提示词并恢复内置版本，立即生效。")},
        {"quillon.prompt.save", QStringLiteral("保存润色提示词"),
         QStringLiteral("保存所选场景的提示词草稿；没有修改时不可用。")},
        {"quillon.dictation.appendix", QStringLiteral("润色附加要求草稿"),
         QStringLiteral("对所有润色场景追加要求，编辑后点击保存润色附加要求。")},
        {"quillon.dictation.appendix.clear", QStringLiteral("清空润色附加要求"),
         QStringLiteral("立即清空草稿与已保存的润色附加要求。")},
        {"quillon.dictation.appendix.save", QStringLiteral("保存润色附加要求"),
         QStringLiteral("保存当前附加要求，后续润色使用；无修改或润色关闭时不可用。")},
    };
    for (const auto &row : rows) {
        QWidget *control = find(*tab, row.name);
        EXPECT_EQ(control->accessibleName(), row.label) << row.name;
        EXPECT_EQ(control->accessibleDescription(), row.hint) << row.name;
        EXPECT_EQ(control->toolTip(), row.hint) << row.name;
    }
    QStringList segments;
    for (const char *name : {"quillon.prompt.scene.code", "quillon.prompt.scene.write", "quillon.prompt.scene.work"})
        segments << find<QToolButton>(*tab, name)->text();
    // The order counts too: code, writing, work, from first to last.
    EXPECT_EQ(segments, QStringList({"写代码", "写东西", "办事"}));

    // The help names the folder the overrides really go to, the home folder written "~".
    const QString home = QDir::homePath();
    // The home folder at the start of the path is shortened to "~", and a slash is added at the
    // end.
    EXPECT_TRUE(DictationTab::promptHelp(home + QStringLiteral("/.local/share/Quillon/prompts"))
                    .contains(QStringLiteral("保存后写到 ~/.local/share/Quillon/prompts/ 下对应的 .md 文件")));
    // A folder outside the home folder is shown in full, and a slash already at its end is not
    // doubled.
    EXPECT_TRUE(
        DictationTab::promptHelp(QStringLiteral("/srv/q/prompts/")).contains(QStringLiteral(" /srv/q/prompts/ ")));
    auto *tip = find(*tab, "quillon.dictation.section.prompt")->findChild<HelpTip *>();
    ASSERT_NE(tip, nullptr);
    // The tip in the tab must name the same folder that the override path comes from, so the help
    // cannot drift from where files are written.
    EXPECT_EQ(tip->text(), DictationTab::promptHelp(QFileInfo(overridePath(DictationScene::code)).path()));
    EXPECT_FALSE(tip->text().contains(QStringLiteral("Library")));
}

TEST_F(PromptEditorTest, AppendixDraftSavesExactlyAndClearEmptiesBoth)
{
    // The saved value ends in a line feed on purpose: the first edit below differs from it in
    // nothing else.
    settings.setValue(PostProcess::kCustomAppendixKey, QStringLiteral("不要加句号\n"));
    auto tab = shownTab();
    QPlainTextEdit *draft = editor(*tab, "quillon.dictation.appendix");
    EXPECT_EQ(status(*tab, "quillon.dictation.appendix.status"), QStringLiteral("已保存"));
    EXPECT_EQ(find(*tab, "quillon.dictation.appendix.status")->property("symbol").toString(),
              QStringLiteral("checkmark"));

    // The edits run in order on one draft: changed, back to the saved text, then three spaces. The
    // last one stays in the field and is what the click on Save below stores.
    const struct {
        QString typed;
        bool dirty;
    } edits[] = {
        {QStringLiteral("不要加句号"), true}, // the saved value's final line feed is missing
        {QStringLiteral("不要加句号\n"), false},
        {QStringLiteral("   "), true},
    };
    for (const auto &edit : edits) {
        type(draft, edit.typed);
        EXPECT_EQ(tab->appendixDirty(), edit.dirty) << edit.typed.toStdString();
        EXPECT_EQ(status(*tab, "quillon.dictation.appendix.status"), edit.dirty ? kUnsaved : QStringLiteral("已保存"));
        EXPECT_EQ(button(*tab, "quillon.dictation.appendix.save")->isEnabled(), edit.dirty);
    }
    WidgetTestKit::click(button(*tab, "quillon.dictation.appendix.save"));
    // Stored as typed. The settings keep a whitespace-only appendix unchanged; it is left out only
    // when a prompt is built.
    EXPECT_EQ(settings.stringOr(PostProcess::kCustomAppendixKey, {}), QStringLiteral("   "));
    EXPECT_EQ(status(*tab, "quillon.dictation.appendix.status"), QStringLiteral("已保存"));
    EXPECT_FALSE(button(*tab, "quillon.dictation.appendix.save")->isEnabled());

    // Leaves an unsaved draft beside a stored value, so Clear has both to empty.
    type(draft, QStringLiteral("更口语"));
    settings.setValue(PostProcess::kPolishEnabledKey, false);
    EXPECT_FALSE(draft->isEnabled());
    ASSERT_TRUE(button(*tab, "quillon.dictation.appendix.clear")->isEnabled());
    // Clear acts on the draft and the stored value in one click, without Save, and works even
    // while the field itself is disabled.
    WidgetTestKit::click(button(*tab, "quillon.dictation.appendix.clear"));
    EXPECT_EQ(tab->appendixDraft(), QString());
    EXPECT_EQ(draft->toPlainText(), QString());
    EXPECT_EQ(settings.value(PostProcess::kCustomAppendixKey), QVariant(QString()));
    settings.setValue(PostProcess::kPolishEnabledKey, true);
    // An empty draft over an empty stored value shows no caption at all, not the one for saved
    // text, and leaves neither button anything to do.
    EXPECT_EQ(status(*tab, "quillon.dictation.appendix.status"), QString());
    EXPECT_FALSE(button(*tab, "quillon.dictation.appendix.clear")->isEnabled());
    EXPECT_FALSE(button(*tab, "quillon.dictation.appendix.save")->isEnabled());
}

// A saved text that the settings file could not take is never shown as saved: it says so until a write succeeds.
TEST_F(PromptEditorTest, AppendixTheDiskDidNotTakeIsNotShownAsSaved)
{
    auto tab = shownTab();
    QPlainTextEdit *draft = editor(*tab, "quillon.dictation.appendix");
    type(draft, QStringLiteral("更口语"));
    {
        // While this object lives the settings file cannot take the new text. The inner block ends
        // it, so the retry after the block can succeed.
        FileSizeLimit limit(4);
        WidgetTestKit::click(button(*tab, "quillon.dictation.appendix.save"));
        EXPECT_EQ(status(*tab, "quillon.dictation.appendix.status"), QStringLiteral("未写入磁盘"));
        EXPECT_EQ(find(*tab, "quillon.dictation.appendix.status")->property("symbol").toString(),
                  QStringLiteral("exclamationmark.triangle"));
        // A retry that fails again must keep the warning; only a write that succeeds may clear it.
        settings.retrySave();
        EXPECT_EQ(status(*tab, "quillon.dictation.appendix.status"), QStringLiteral("未写入磁盘"));
    }
    settings.retrySave();
    EXPECT_EQ(status(*tab, "quillon.dictation.appendix.status"), QStringLiteral("已保存"));
    // A second Settings object on the same path reads what the file holds, so the check does not
    // rest on the value kept in memory.
    EXPECT_EQ(Settings(settings.filePath()).stringValue(PostProcess::kCustomAppendixKey), QStringLiteral("更口语"));
}

TEST_F(PromptEditorTest, PreviewShowsWhatIsSavedForTheEditorsScene)
{
    // Set before the tab is built. The prompt must contain this term, which comes from the
    // dictionary and not from the override's own text.
    terms = {QStringLiteral("Quillon（产品名）")};
    // The dictation scene is code while the editor is switched to work, so a preview that used the
    // wrong one would lack the override's text.
    settings.setValue(DictationTab::kSceneKey, QStringLiteral("code"));
    settings.setValue(PostProcess::kCustomAppendixKey, QStringLiteral("  保留 emoji \n"));
    writeOverride(DictationScene::work, QByteArrayLiteral("办事的提示词 {{DICTIONARY}}"));
    auto tab = editingTab();
    WidgetTestKit::click(find<QToolButton>(*tab, "quillon.prompt.scene.work"));
    // Typed after the scene was chosen, because choosing a scene would drop the draft. Neither
    // this text nor the appendix typed next is saved.
    type(editor(*tab, "quillon.prompt.draft"), QStringLiteral("没保存的草稿"));
    type(editor(*tab, "quillon.dictation.appendix"), QStringLiteral("没保存的附加要求"));

    WidgetTestKit::click(button(*tab, "quillon.prompt.preview"));
    ASSERT_TRUE(tab->assembledPreview());
    AssembledPromptSheet *sheet = tab->assembledSheet();
    ASSERT_NE(sheet, nullptr);
    // The expected text is built by the same function that is given the saved values. The appendix
    // is passed trimmed: "  保留 emoji \n" counts as "保留 emoji".
    const QString expected =
        post.buildSystemPrompt(std::nullopt, terms, DictationScene::work, QStringLiteral("保留 emoji"));
    EXPECT_EQ(sheet->text(), expected);
    EXPECT_EQ(sheet->promptText()->toPlainText(), expected);
    EXPECT_TRUE(expected.contains(QStringLiteral("办事的提示词")));
    EXPECT_TRUE(expected.contains(QStringLiteral("Quillon（产品名）")));
    // Both unsaved texts begin with these characters, so one check covers the draft and the
    // appendix.
    EXPECT_FALSE(expected.contains(QStringLiteral("没保存")));
    EXPECT_TRUE(sheet->isModal());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->size(), QSize(660, 540));

    WidgetTestKit::click(button(*sheet, "quillon.prompt.assembled.close"));
    EXPECT_FALSE(tab->assembledPreview());
    // A widget released with deleteLater() goes only when its deferred-delete event is handled.
    // Sending these events here does so without running an event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(tab->assembledSheet(), nullptr) << "the sheet is built anew at each opening";

    // A whitespace-only saved appendix adds no section: the same prompt as with none.
    settings.setValue(PostProcess::kCustomAppendixKey, QStringLiteral(" \n "));
    const QString again = tab->makeAssembledPreview().text;
    EXPECT_EQ(again, post.buildSystemPrompt(std::nullopt, terms, DictationScene::work, QString()));
    // Each call makes a new id, even when the text has not changed.
    EXPECT_NE(tab->makeAssembledPreview().id, tab->makeAssembledPreview().id);
}

TEST_F(PromptEditorTest, SheetCountsCharactersAndCopiesTheTextAlone)
{
    // Counts characters as a reader sees them. In the first row the two letters and the line feed
    // make 3, and the whole UTF-8 run after them counts as one more, although it takes several
    // code units. The second row shows that no thousands separator is used.
    const struct {
        QString text;
        QString count;
    } counts[] = {
        {QStringLiteral("中a\n") +
             QString::fromUtf8("\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"),
         QStringLiteral("4 字")},
        {QString(1234, QLatin1Char('x')), QStringLiteral("1234 字")},
        {QString(), QStringLiteral("0 字")},
    };
    for (const auto &row : counts)
        EXPECT_EQ(AssembledPromptSheet::characterCount(row.text), row.count);

    // The clipboard starts with an image, so the later check shows that copying replaces its
    // content and does not add to it.
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QApplication::clipboard()->setImage(image);
    int closes = 0;
    // The sheet reports closing through this callback, and the counter shows how often it was
    // called.
    AssembledPromptSheet sheet(QStringLiteral("整段提示词"), [&closes] { ++closes; });
    sheet.show();
    EXPECT_EQ(find<QLabel>(sheet, "quillon.prompt.assembled.count")->text(), QStringLiteral("5 字"));
    QPushButton *copy = button(sheet, "quillon.prompt.assembled.copy");
    EXPECT_EQ(copy->text(), QStringLiteral("复制全文"));
    // Clicked twice: the second copy must work as well and leave the button saying that the text
    // is copied.
    WidgetTestKit::click(copy);
    WidgetTestKit::click(copy);
    EXPECT_TRUE(sheet.copied());
    EXPECT_EQ(copy->text(), QStringLiteral("已复制"));
    const QMimeData *held = QApplication::clipboard()->mimeData();
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->text(), QStringLiteral("整段提示词"));
    EXPECT_FALSE(held->hasImage());
    // Plain text must be the sole format, so pasting into a rich editor brings no styling along.
    EXPECT_EQ(held->formats(), QStringList({QStringLiteral("text/plain")}));

    EXPECT_TRUE(button(sheet, "quillon.prompt.assembled.close")->isDefault());
    // A focused button with autoDefault would take over Return, and Copy has just been clicked.
    // With it off, Return goes to Close.
    EXPECT_FALSE(copy->autoDefault());
    QTest::keyClick(&sheet, Qt::Key_Return);
    // Exactly one call, from Return: the two clicks on Copy closed nothing.
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(find<QPlainTextEdit>(sheet, "quillon.prompt.assembled.text")->isReadOnly());
}

// In Adwaita-dark the chosen scene was a sunken segment of all but the same grey as the others (1.07:1): which scene's
// prompt is open could not be seen. In every look, and after each live switch between them, the chosen segment stands
// at least 3:1 against the others with its name 4.5:1 on its fill; the buttons beside the picker keep their text.
TEST_F(PromptEditorTest, TheChosenSceneStandsOutInLightAndDark)
{
    auto tab = shownTab();
    // Chooses the middle of the three segments, so the chosen one is compared with a neighbour on
    // each side.
    WidgetTestKit::click(find<QToolButton>(*tab, "quillon.prompt.scene.write"));
    // Direct children are the segments themselves; buttons nested deeper would upset the count of
    // three.
    const QList<QToolButton *> scenes =
        find(*tab, "quillon.prompt.scene")->findChildren<QToolButton *>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(scenes.size(), 3);
    // The same tab stays open through all the looks, so a colour computed once and not renewed
    // after a switch shows up here.
    for (const WidgetTestKit::ThemeLook &look : WidgetTestKit::liveSwitchLooks()) {
        SCOPED_TRACE(look.name);
        QApplication::setPalette(look.palette);
        // Lets the widgets handle the palette change before they are measured.
        drainEvents();
        // Returns the segments that are too faint. Comparing with an empty list makes a failure
        // print which they are.
        EXPECT_EQ(WidgetTestKit::faintChosenSegments(scenes), QStringList());
        for (const char *beside : {"quillon.prompt.preview", "quillon.prompt.edit"}) {
            QPushButton *shown = button(*tab, beside);
            // Measured on the button as drawn, so a style that paints something other than the
            // palette's colours is caught too.
            EXPECT_GE(WidgetTestKit::drawnContrast(shown->grab().toImage(), shown->rect()), 3.0) << beside;
        }
    }
}
