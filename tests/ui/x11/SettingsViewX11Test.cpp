/*
 * Draws the dictation settings under a shared window manager and expects showAndShoot to accept
 * each picture. One test goes through the whole settings view during a microphone test; the other
 * builds the tab alone, edits the prompt and then opens the assembled prompt. Both put their
 * values into the fixture before building the widgets.
 */
#include "../DictationTabFixture.h"

#include "X11TestDesktop.h"
#include "llm/PostProcess.h"
#include "ui/WidgetTestKit.h"
#include "ui/settings/AssembledPromptSheet.h"
#include "ui/settings/DictationTab.h"
#include "ui/settings/MicTestLevel.h"
#include "ui/settings/SettingsView.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

class SettingsViewX11Test : public ::testing::Test, public DictationTabFixture {
protected:
    // Runs once before the suite's first test, so both tests use the same window manager.
    static void SetUpTestSuite() { ASSERT_TRUE(X11WindowManager::startShared()) << "openbox did not start"; }
    static void TearDownTestSuite() { X11WindowManager::stopShared(); }
};

} // namespace

TEST_F(SettingsViewX11Test, DictationTabIsDrawnWithRealGlyphs)
{
    WidgetTestKit::useTestLook();
    permissions.setGrants(true, false);
    audioInput.deviceList = {{QStringLiteral("usb-1"), QStringLiteral("USB 麦克风"), 1}};
    settings.setValue(DictationTab::kSceneKey, QStringLiteral("code"));
    SettingsView view(*controller, dictationTabOnly());
    view.resize(900, 820);
    view.show();
    auto *tab = qobject_cast<DictationTab *>(view.content(SettingsTab::dictation));
    ASSERT_NE(tab, nullptr);
    // The click goes through the button's own handler, and the next check proves that it reached
    // the controller.
    tab->findChild<QPushButton *>(QStringLiteral("quillon.dictation.microphone.test"))->click();
    ASSERT_TRUE(controller->micTesting());
    // The level is sent by hand, so the meter has a fixed 0.42 to show.
    controller->signals().setLevel(0.42f);
    ASSERT_NE(tab->micTestLevel(), nullptr);
    EXPECT_TRUE(WidgetTestKit::showAndShoot(&view, QStringLiteral("settings-dictation-tab")));
    controller->stopMicTest();
}

TEST_F(SettingsViewX11Test, PromptEditorAndAssembledPromptSheetAreDrawnWithRealGlyphs)
{
    WidgetTestKit::useTestLook();
    terms = {QStringLiteral("Quillon（产品名）")};
    settings.setValue(PostProcess::kCustomAppendixKey, QStringLiteral("保留 emoji"));
    DictationTab tab(services());
    tab.resize(900, 820);
    tab.show();
    tab.togglePromptEditor();
    auto *draft = tab.findChild<QPlainTextEdit *>(QStringLiteral("quillon.prompt.draft"));
    ASSERT_NE(draft, nullptr);
    // A fresh text cursor stands at the start; without this move the new line would go in front of
    // the draft.
    draft->moveCursor(QTextCursor::End);
    draft->insertPlainText(QStringLiteral("\n多一行"));
    // Lets events queued by the edit run before the scroll below uses the widgets' positions.
    QApplication::processEvents();
    tab.ensureWidgetVisible(tab.findChild<QWidget *>(QStringLiteral("quillon.dictation.appendix")));
    EXPECT_TRUE(WidgetTestKit::showAndShoot(&tab, QStringLiteral("settings-prompt-editor")));

    tab.showAssembledPrompt();
    ASSERT_NE(tab.assembledSheet(), nullptr);
    EXPECT_TRUE(WidgetTestKit::showAndShoot(tab.assembledSheet(), QStringLiteral("settings-assembled-prompt")));
}
