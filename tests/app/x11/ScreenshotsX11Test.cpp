// Screenshots of the composed application for a person to look at: the main window's pages and the first-run guide on
// the screen as the user sees them (frames included). Disabled: they check nothing and run only through
// scripts/screenshots, which gives them an X server of the screen's size and dpi of its own. Set by the environment:
//   QUILLON_SHOTS_DIR     where the PNGs go
//   QUILLON_SHOTS_NAME    the first part of each file's name
//   QUILLON_SHOTS_POINTS  the application font's size in points, set before the start (the desktop's font)
//   QUILLON_SHOTS_DARK    1: the desktop turns dark while Quillon runs, with the guide and then a history record's
//                         sheet open
#include "app/Quillon3App.h"

#include "dictation/AppController.h"
#include "stores/HistoryStore.h"
#include "support/Settings.h"
#include "ui/Fonts.h"
#include "ui/Inks.h"
#include "ui/QtChineseTranslations.h"
#include "ui/main-window/MainWindow.h"
#include "ui/onboarding/OnboardingSheet.h"

#include "FakeAudioInput.h"
#include "FakeLocalSocketPeers.h"
#include "FakeSecretStore.h"
#include "FakeSystemTrayHost.h"
#include "TestUtil.h"
#include "X11TestDesktop.h"
#include "ui/WidgetTestKit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QScreen>
#include <QWindow>

#include <gtest/gtest.h>

#include <iostream>
#include <tuple>

#include <unistd.h>

namespace {

void settle()
{
    drainEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    drainEvents();
}

class ScreenshotsX11Test : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(X11WindowManager::startShared()) << "openbox did not start";
        // What the program's own start sets up before the application is built.
        QApplication::setApplicationName(QStringLiteral("Quillon"));
        QtChineseTranslations::install(*qApp);
        QApplication::setFont(withCjkFamily(QApplication::font()));
    }
    static void TearDownTestSuite() { X11WindowManager::stopShared(); }

    void SetUp() override
    {
        m_dir = qEnvironmentVariable("QUILLON_SHOTS_DIR", QStringLiteral("/tmp/shots"));
        m_name = qEnvironmentVariable("QUILLON_SHOTS_NAME", QStringLiteral("shot"));
        QDir().mkpath(m_dir);
        if (const qreal points = qEnvironmentVariable("QUILLON_SHOTS_POINTS").toDouble(); points > 0) {
            QFont font = QApplication::font();
            font.setPointSizeF(points);
            QApplication::setFont(font);
        }
        LaunchOptions options;
        options.loginItem = true; // the test opens the window
        app = std::make_unique<Quillon3App>(options, Quillon3App::Services{&microphone, &keyring, &peers, &trayHost});
        drainEvents();
    }
    void TearDown() override
    {
        app.reset();
        drainEvents();
    }

    MainWindow *mainWindow() { return WidgetTestKit::shownTopLevel<MainWindow>(); }

    OnboardingSheet *guide()
    {
        MainWindow *window = mainWindow();
        return window ? qobject_cast<OnboardingSheet *>(window->onboardingSheet()) : nullptr;
    }

    // The whole screen, as the user sees it.
    void shoot(const QString &what)
    {
        settle();
        // The window manager frames and the server draws what was just laid out.
        pumpUntil([] { return false; }, 300);
        const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        const QString path = m_dir + QLatin1Char('/') + m_name + QLatin1Char('-') + what + QStringLiteral(".png");
        EXPECT_TRUE(shot.save(path, "PNG")) << path.toStdString();
        std::cout << "shot " << path.toStdString() << "\n";
    }

    QDialog *openedSheet(const QList<QWidget *> &before)
    {
        QDialog *opened = nullptr;
        pumpUntil([&] {
            for (QWidget *widget : QApplication::topLevelWidgets())
                if (auto *dialog = qobject_cast<QDialog *>(widget);
                    dialog && dialog->isVisible() && !before.contains(dialog))
                    opened = dialog;
            return opened != nullptr;
        });
        return opened;
    }

    const LegiblePlaceholders placeholderKeeper;
    FakeAudioInput microphone;
    FakeSecretStore keyring;
    FakeLocalSocketPeers peers{{LocalSocketPeers::Credentials{::geteuid(), 4242}}, {QString()}};
    FakeSystemTrayHost trayHost{true};
    std::unique_ptr<Quillon3App> app;
    QString m_dir;
    QString m_name;
};

} // namespace

TEST_F(ScreenshotsX11Test, DISABLED_PagesAndGuide)
{
    const bool dark = qEnvironmentVariable("QUILLON_SHOTS_DARK") == QStringLiteral("1");
    QScreen *screen = QGuiApplication::primaryScreen();
    std::cout << "screen " << screen->size().width() << "x" << screen->size().height() << " ratio "
              << screen->devicePixelRatio() << " logical dpi " << screen->logicalDotsPerInch() << " font "
              << QApplication::font().pointSizeF() << " pt\n";
    app->settings().setValue(QStringLiteral("onboarding.shown"), false);
    for (const auto &[words, polished, source] :
         {std::tuple{QStringLiteral("把这段话发给产品组"), QStringLiteral("把这段话发给产品组，明天上午十点开会。"),
                     QStringLiteral("WeChat")},
          std::tuple{QStringLiteral("下周一之前把报告交上去"), QStringLiteral("下周一之前把报告交上去。"),
                     QStringLiteral("Gedit")}})
        app->history().add(HistoryStore::NewDictation{words, {}, {}, {}, {}, {}, polished, source, {}, {}, {}, 3.2});

    const QPalette light = QApplication::palette();
    app->showMainWindow();
    ASSERT_TRUE(pumpUntil([&] { return guide() && guide()->isVisible(); })) << "the guide opens on a first start";
    MainWindow *window = mainWindow();
    ASSERT_TRUE(window);
    if (dark) {
        QApplication::setPalette(WidgetTestKit::breezeDarkPalette());
        settle();
    }
    OnboardingSheet *sheet = guide();
    for (OnboardingPage page : OnboardingPages::all()) {
        sheet->model().setPage(page);
        shoot(QStringLiteral("guide-") + OnboardingPages::name(page));
    }
    sheet->model().close();
    ASSERT_TRUE(pumpUntil([&] { return !guide(); }));

    if (dark) {
        // Light again, then dark with a record's sheet open over the history page.
        QApplication::setPalette(light);
        settle();
        app->controller().setMainPage(MainPage::history);
        settle();
        const QList<QWidget *> before = QApplication::topLevelWidgets();
        auto *details = window->findChild<QAbstractButton *>(QStringLiteral("details"));
        ASSERT_TRUE(details);
        details->click();
        QDialog *opened = openedSheet(before);
        ASSERT_TRUE(opened) << "no sheet opened";
        QApplication::setPalette(WidgetTestKit::breezeDarkPalette());
        shoot(QStringLiteral("history-with-sheet"));
        opened->close();
        settle();
    }
    for (MainPage page : {MainPage::home, MainPage::history, MainPage::dictionary, MainPage::settings}) {
        app->controller().setMainPage(page);
        shoot(toString(page));
    }
    QApplication::setPalette(light);
}
