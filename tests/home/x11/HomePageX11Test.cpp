#include "../HomeFixture.h"

#include "ui/main-window/AccountSidebarButton.h"
#include "ui/main-window/MainWindow.h"
#include "ui/main-window/home/StatisticsSection.h"

#include <QVBoxLayout>

// The home page in the main window on a real X server: every text drawn with real glyphs.
TEST_F(HomeFixture, HomeOnScreenFirstRunAndSignedIn)
{
    settings.setValue("hotkey.chord.dictation", "leftCommand+key49");
    addRecord(QStringLiteral("把这段话发给产品组，明天上午十点开会。"), QStringLiteral("WeChat"));
    addRecord(QStringLiteral("第二条听写"));
    MainWindow window(*controller, settings);
    window.setAccountArea(new AccountSidebarButton(account));
    window.setPageFactory([this](MainPage page) -> QWidget * {
        if (page != MainPage::home)
            return nullptr;
        return new HomePage(HomePageServices{*controller, account, statistics, history, settings, clock, desktop,
                                             [this] { return dictationReady; }});
    });
    window.resize(1100, 900);
    // Shown as finished while the window opens, so no onboarding sheet covers it; then the card comes back.
    settings.setValue("onboarding.shown", true);
    window.show();
    settings.setValue("onboarding.shown", false);
    EXPECT_TRUE(WidgetTestKit::showAndShoot(&window, QStringLiteral("home-first-run")));

    permissions.setGrants(true, true);
    signIn();
    setUsage(750, 36000, 35250, QStringLiteral("free"), QStringLiteral("免费版"));
    settings.setValue("app.useCustom", true);
    controller->setMainPage(MainPage::history);
    controller->setMainPage(MainPage::home);
    drainEvents();
    EXPECT_TRUE(WidgetTestKit::showAndShoot(&window, QStringLiteral("home-signed-in")));
}

// The statistics and the activity map of a signed-out user with a month of dictations: every text drawn.
TEST_F(HomeFixture, StatisticsAndActivityOnScreen)
{
    const QDateTime first(QDate(2025, 12, 1), QTime(10, 0), Qt::UTC);
    for (int i = 0; i < 31; ++i) {
        clock.setNow(first.addDays(i));
        HistoryStore::NewDictation dictation;
        dictation.rawTextFromASR = dictation.renderText = QStringLiteral("把这段话发给产品组，明天上午十点开会。");
        dictation.durationSec = 10.0 * (i % 7) * (i % 5);
        history.add(dictation);
    }
    clock.setNow(QDateTime(QDate(2026, 1, 1), QTime(4, 0), Qt::UTC));

    QWidget window;
    auto *column = new QVBoxLayout(&window);
    column->setContentsMargins(24, 8, 24, 24);
    column->setSpacing(16);
    column->addWidget(new StatisticsSection({account, statistics, history, controller->delivery()}, &window));
    column->addWidget(makeActivityCard({account, statistics, history, controller->delivery()}, clock, &window));
    window.resize(868, 480);
    EXPECT_TRUE(WidgetTestKit::showAndShoot(&window, QStringLiteral("home-statistics-activity")));
}
