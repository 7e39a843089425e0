/*
 * Takes screenshots of the settings tabs and of two states of the feedback sheet, with the
 * fixture's fakes behind them. Each widget is put into the wanted state first and then handed to
 * showAndShoot, whose result decides the check. The feedback test goes through failure and success
 * on one sheet, so its steps build on each other.
 */
#include "../SettingsTabsFixture.h"

#include "llm/ModelCatalog.h"
#include "ui/main-window/FeedbackSheet.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

class SettingsTabsX11Test : public ::testing::Test, public SettingsTabsFixture {};

TEST_F(SettingsTabsX11Test, AdvancedTabWithOwnProvidersAndTheAboutTab)
{
    // Both settings are written before the tab is built, so it starts out with them.
    settings.setValue(ModelCatalog::kUseCustomKey, true);
    settings.setValue(QStringLiteral("injection.reviewMode"), QStringLiteral("longText"));
    AdvancedTab advanced(advancedServices());
    advanced.resize(680, 1000);
    EXPECT_TRUE(WidgetTestKit::showAndShoot(&advanced, QStringLiteral("settings-advanced")));
    advanced.hide();

    AboutTab about(aboutServices());
    about.resize(680, 980);
    EXPECT_TRUE(WidgetTestKit::showAndShoot(&about, QStringLiteral("settings-about")));
}

TEST_F(SettingsTabsX11Test, FeedbackFormWithAnErrorAndTheThankYouView)
{
    FeedbackSheet sheet(accountStore, client);
    sheet.findChild<QPlainTextEdit *>(QStringLiteral("quillon.feedback.content"))
        ->setPlainText(QStringLiteral("听写结束后偶尔没有粘贴进去，\n终端里更常见。"));
    service.script("POST", FeedbackSheet::kPath,
                   FakeHttpServer::Reply::error(429, QStringLiteral("rate_limited"), QString()));
    QSignalSpy finished(&sheet, &FeedbackSheet::submitFinished);
    sheet.submit();
    // The spy counts over the whole test, hence 1 here and 2 after the second submit.
    ASSERT_TRUE(pumpUntil([&] { return finished.count() == 1; }));
    EXPECT_TRUE(WidgetTestKit::showAndShoot(&sheet, QStringLiteral("feedback-error")));

    // The scripted 429 is used up and the text is still in the form, so the same feedback now
    // succeeds.
    sheet.submit();
    ASSERT_TRUE(pumpUntil([&] { return finished.count() == 2; }));
    ASSERT_TRUE(sheet.isDone());
    EXPECT_TRUE(WidgetTestKit::showAndShoot(&sheet, QStringLiteral("feedback-thanks")));
}

} // namespace
