#include "HomeFixture.h"

#include "FakeBle.h"
#include "FakeFileChooser.h"
#include "FakeFirmwareUpdater.h"

#include "ui/main-window/AccountSidebarButton.h"
#include "ui/main-window/MainWindow.h"
#include "ui/main-window/SidebarItem.h"
#include "ui/main-window/SidebarNav.h"
#include "ui/main-window/home/DeviceCard.h"
#include "ui/main-window/home/SpeakerModeCard.h"
#include "ui/main-window/home/StatisticsSection.h"

#include <QApplication>

namespace {

struct Look {
    const char *name;
    QPalette palette;
};

QList<Look> desktopLooks()
{
    return {{"light", WidgetTestKit::testPalette(false)},
            {"adwaita-dark", WidgetTestKit::adwaitaDarkPalette()},
            {"breeze-dark", WidgetTestKit::breezeDarkPalette()}};
}

} // namespace

// A first-run user's main window (the sidebar, the home page with its banners, the microphone card with its Bluetooth
// line, the speaker-mode card, the statistics and the recent dictations) under the light look, GNOME's Adwaita dark and
// KDE's Breeze Dark: every text keeps at least 3:1 against its ground, and so do the symbols of the unselected rows.
TEST_F(HomeFixture, EveryTextIsLegibleInLightAdwaitaDarkAndBreezeDark)
{
    addRecord(QStringLiteral("把这段话发给产品组，明天上午十点开会。"), QStringLiteral("WeChat"));
    FakeBle ble;
    FakeFirmwareUpdater updater;
    FakeFileChooser chooser;
    const QPalette before = QApplication::palette();
    for (const Look &look : desktopLooks()) {
        SCOPED_TRACE(look.name);
        QApplication::setPalette(look.palette);
        const auto homePage = [&] {
            HomePageSlots cards;
            cards.statistics = [this](QWidget *parent) {
                return new StatisticsSection({account, statistics, history, controller->delivery()}, parent);
            };
            cards.speakerCard = [this](QWidget *parent) { return new SpeakerModeCard(*controller, parent); };
            cards.deviceCard = [&](QWidget *parent) {
                return new DeviceCard(DeviceCardServices{ble, updater, chooser, settings, [] {}}, parent);
            };
            return new HomePage(HomePageServices{*controller, account, statistics, history, settings, clock, desktop,
                                                 [this] { return dictationReady; }},
                                std::move(cards));
        };

        // The whole page, tall enough to show every card; the onboarding card of a first run included.
        settings.setValue("onboarding.shown", false);
        std::unique_ptr<HomePage> page(homePage());
        page->resize(900, 2600);
        page->show();
        drainEvents();
        QStringList low = WidgetTestKit::lowContrastTexts(page.get(), 3.0);
        EXPECT_TRUE(low.isEmpty()) << low.join(QStringLiteral("\n")).toStdString();
        WidgetTestKit::saveArtifact(page->grab().toImage(),
                                    QStringLiteral("theme-contrast-page-") + QString::fromLatin1(look.name));
        page.reset();

        // The window: its sidebar with the account button, the page beside it.
        MainWindow window(*controller, settings);
        window.setAccountArea(new AccountSidebarButton(account));
        window.setPageFactory(
            [&](MainPage shown) -> QWidget * { return shown == MainPage::home ? homePage() : nullptr; });
        // Shown as finished while the window opens, so no onboarding sheet covers it.
        settings.setValue("onboarding.shown", true);
        window.show();
        drainEvents();
        low = WidgetTestKit::lowContrastTexts(&window, 3.0);
        EXPECT_TRUE(low.isEmpty()) << low.join(QStringLiteral("\n")).toStdString();

        // The unselected rows of the sidebar, their symbols included.
        const QImage image = window.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        WidgetTestKit::saveArtifact(image, QStringLiteral("theme-contrast-home-") + QString::fromLatin1(look.name));
        for (SidebarItem *row : window.sidebarNav()->findChildren<SidebarItem *>()) {
            if (row->isSelected())
                continue;
            const QRect symbol(row->mapTo(&window, QPoint(11, 0)), QSize(20, row->height()));
            EXPECT_GE(WidgetTestKit::drawnContrast(image, symbol), 3.0) << row->objectName().toStdString() << " symbol";
        }
        window.hide();
    }
    QApplication::setPalette(before);
}
