#include "HomeFixture.h"

#include "FakeClipPlayer.h"

#include "stores/AgentHistoryStore.h"
#include "stores/AgentSessionLog.h"
#include "stores/RunningAgentTasks.h"
#include "ui/main-window/AccountSidebarButton.h"
#include "ui/main-window/MainWindow.h"
#include "ui/main-window/components/PixelWordmark.h"
#include "ui/main-window/history/HistoryAudioPlayer.h"
#include "ui/main-window/history/HistoryPage.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

namespace {

class NoAgentTasks final : public RunningAgentTasks {
public:
    QSet<QString> runningTaskIds() const override { return {}; }
};

struct DesktopSwitch {
    const char *name;
    QPalette palette;
};

} // namespace

// A user keeps Quillon open while the desktop turns dark (KDE's colour scheme, a GTK theme through XSETTINGS: both
// reach Qt as a new application palette) and light again: the main window on the history page with its records and
// their stages, the sidebar with the brand and the account row, and a record's detail sheet open. After each switch
// every text keeps 3:1 against its ground, every symbol too, and the wordmark stands out from the sidebar.
TEST_F(HomeFixture, EveryTextAndSymbolFollowsASwitchToDarkAndBack)
{
    settings.setValue("debug.verbose", true);
    addRecord(QStringLiteral("把这段话发给产品组，明天上午十点开会。"), QStringLiteral("WeChat"));
    addRecord(QStringLiteral("下周一之前把报告交上去。"), QStringLiteral("Gedit"));
    addRecord(QStringLiteral("记得买牛奶"));
    NoAgentTasks running;
    AgentHistoryStore agents(io, running);
    FakeClipPlayer clip;
    HistoryAudioPlayer player(clip);

    const QPalette before = QApplication::palette();
    MainWindow window(*controller, settings);
    window.setAccountArea(new AccountSidebarButton(account));
    window.setPageFactory([&](MainPage shown) -> QWidget * {
        if (shown != MainPage::history)
            return nullptr;
        return new HistoryPage(HistoryPageServices{history, agents, player, settings, desktop,
                                                   AgentSessionLog::sessionsDirectory(io.directory()),
                                                   controller->delivery()});
    });
    settings.setValue("onboarding.shown", true);
    controller->setMainPage(MainPage::history);
    window.resize(1000, 900);
    window.show();
    drainEvents();
    auto *page = window.findChild<HistoryPage *>();
    ASSERT_TRUE(page);
    auto *details = page->findChild<QToolButton *>(QStringLiteral("details"));
    ASSERT_TRUE(details);
    WidgetTestKit::click(details);
    ASSERT_TRUE(pumpUntil([&] { return page->sheet() && page->sheet()->isVisible(); }));
    QDialog *sheet = page->sheet();

    const QList<DesktopSwitch> looks{{"light", WidgetTestKit::testPalette(false)},
                                     {"breeze-dark", WidgetTestKit::breezeDarkPalette()},
                                     {"light-again", WidgetTestKit::testPalette(false)},
                                     {"adwaita-dark", WidgetTestKit::adwaitaDarkPalette()},
                                     {"light-at-last", WidgetTestKit::testPalette(false)}};
    for (const DesktopSwitch &look : looks) {
        SCOPED_TRACE(look.name);
        QApplication::setPalette(look.palette);
        drainEvents();
        for (QWidget *root : {static_cast<QWidget *>(&window), static_cast<QWidget *>(sheet)}) {
            SCOPED_TRACE(root->objectName().toStdString());
            const QStringList texts = WidgetTestKit::lowContrastTexts(root, 3.0);
            EXPECT_TRUE(texts.isEmpty()) << texts.join(QStringLiteral("\n")).toStdString();
            const QStringList symbols = WidgetTestKit::lowContrastSymbols(root, 3.0);
            EXPECT_TRUE(symbols.isEmpty()) << symbols.join(QStringLiteral("\n")).toStdString();
        }
        const QImage image = window.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const auto *wordmark = window.findChild<PixelWordmark *>();
        ASSERT_TRUE(wordmark);
        EXPECT_GE(WidgetTestKit::drawnContrast(image, QRect(wordmark->mapTo(&window, QPoint(0, 0)), wordmark->size())),
                  3.0)
            << "the wordmark";
        WidgetTestKit::saveArtifact(image, QStringLiteral("palette-switch-history-") + QString::fromLatin1(look.name));
        WidgetTestKit::saveArtifact(sheet->grab().toImage(),
                                    QStringLiteral("palette-switch-sheet-") + QString::fromLatin1(look.name));
    }
    QApplication::setPalette(before);
}

// A rebuilt section takes its old widgets off and deletes them later, and the page may go before they do (a window
// closed right after the device connected): the desktop turning dark then still reaches the old "continue" button,
// whose ink must not be read from the card that has gone with the page.
TEST_F(HomeFixture, AnOldOnboardingButtonOutlivingItsPageFollowsAPaletteSwitch)
{
    const QPalette before = QApplication::palette();
    HomePage &home = makePage();
    drainEvents();
    QPointer<QPushButton> old = WidgetTestKit::requireChild<QPushButton>(&home, "quillon.home.continueOnboarding");
    bleMic.isConnected = true;
    home.refresh();
    ASSERT_NE(home.findChild<QPushButton *>("quillon.home.continueOnboarding"), old) << "the card was rebuilt";
    page.reset();
    ASSERT_TRUE(old) << "the old button waits for its deletion";
    QApplication::setPalette(WidgetTestKit::breezeDarkPalette());
    drainEvents();
    QApplication::setPalette(before);
    drainEvents();
}
