/*
 * Tests the main window's size limits, page changes and onboarding sheet over the fixture's
 * coordinator, and the presenter that finds the window and brings it up. The window tests change
 * the controller or the settings and read the window back. The presenter test moves a test clock
 * by hand, so the retries take no real time, and runs the pending events after each step.
 */
#include "../dictation/CoordinatorFixture.h"

#include "ui/main-window/MainWindow.h"
#include "ui/main-window/MainWindowPresenter.h"

#include <QDialog>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

class MainWindowTest : public ::testing::Test, public CoordinatorFixture {};

} // namespace

TEST_F(MainWindowTest, FrameLimitsTitlesAndFreshPages)
{
    // Stored as shown so that no sheet comes up; the last check of the test relies on it.
    settings.setValue("onboarding.shown", true);
    MainWindow window(*controller, settings);
    window.show();
    window.resize(2000, 900);
    EXPECT_EQ(window.width(), 1100);
    window.resize(100, 100);
    EXPECT_EQ(window.size(), QSize(860, 600));
    EXPECT_EQ(window.sidebar()->minimumWidth(), 200);
    EXPECT_EQ(window.sidebar()->maximumWidth(), 240);
    EXPECT_TRUE(window.objectName().contains("main"));

    EXPECT_EQ(window.navigationTitle(), QString());
    // Turns null when the page is deleted. No events run before the check, so the page has to be
    // gone when setMainPage returns.
    QPointer<QWidget> home = window.currentPage();
    controller->setMainPage(MainPage::settings);
    EXPECT_EQ(window.navigationTitle(), QStringLiteral("设置"));
    EXPECT_TRUE(home.isNull()) << "the old page and its state are gone";
    controller->setMainPage(MainPage::home);
    EXPECT_EQ(window.currentPage()->objectName(), QStringLiteral("quillon.page.home"));
    EXPECT_FALSE(window.onboardingSheet());
}

TEST_F(MainWindowTest, OnboardingSheetUntilShownAndResetOnClose)
{
    MainWindow window(*controller, settings);
    QSignalSpy resets(controller.get(), &AppController::onboardingPracticeChanged);
    QSignalSpy opened(&window, &MainWindow::sheetOpened);
    window.show();
    EXPECT_TRUE(controller->showOnboarding());
    // The sheet goes on the window once the window is on screen.
    ASSERT_TRUE(pumpUntil([&] { return window.onboardingSheet() != nullptr; }));
    EXPECT_EQ(window.onboardingSheet()->windowModality(), Qt::WindowModal);
    EXPECT_EQ(opened.count(), 1);

    // Closing the sheet clears the controller's flag and resets the practice once, but does not
    // store the key, so the next show raises the sheet again.
    window.onboardingSheet()->reject();
    EXPECT_FALSE(controller->showOnboarding());
    EXPECT_EQ(resets.count(), 1);

    window.hide();
    window.show();
    EXPECT_TRUE(pumpUntil([&] { return window.onboardingSheet() != nullptr; }))
        << "raised again while not stored as shown";
    window.onboardingSheet()->reject();

    settings.setValue("onboarding.shown", true);
    window.hide();
    window.show();
    drainEvents();
    EXPECT_FALSE(window.onboardingSheet());
    controller->setShowOnboarding(true);
    EXPECT_TRUE(window.onboardingSheet()) << "another view can raise it";
}

TEST_F(MainWindowTest, PresenterRetriesAndNarrowsTheWindow)
{
    int attempts = 0;
    QList<QWidget *> activations;
    QWidget wide;
    wide.resize(1300, 700);
    MainWindowPresenter presenter(
        clock, [&](QWidget *window) { activations.append(window); },
        [&]() -> QWidget * { return ++attempts >= 3 ? &wide : nullptr; });
    presenter.show(0);
    drainEvents();
    // More steps than the retries need, so a further activation after the success would show up in
    // the list.
    for (int i = 0; i < 5; ++i) {
        clock.advance(std::chrono::milliseconds(50));
        drainEvents();
    }
    EXPECT_EQ(activations, (QList<QWidget *>{nullptr, nullptr, &wide}));
    // The width is cut from 1300 to the limit of 1100; the height stays.
    EXPECT_EQ(wide.size(), QSize(1100, 700));
    EXPECT_EQ(wide.maximumWidth(), 1100);

    activations.clear();
    MainWindowPresenter never(
        clock, [&](QWidget *window) { activations.append(window); }, []() -> QWidget * { return nullptr; });
    never.show(0);
    drainEvents();
    for (int i = 0; i < 10; ++i) {
        clock.advance(std::chrono::milliseconds(50));
        drainEvents();
    }
    // Four attempts in all, though the clock went on for ten steps; after them no timer is left
    // pending.
    EXPECT_EQ(activations.size(), 4);
    EXPECT_EQ(clock.pendingCount(), 0);
}

TEST_F(MainWindowTest, PresenterFindsTheWindowNamedMainBeforeOthers)
{
    QWidget other;
    other.show();
    QWidget tool(nullptr, Qt::Tool);
    tool.setObjectName("quillon.main.panel");
    tool.show();
    // The tool window is left out although its name begins like the main window's.
    EXPECT_EQ(MainWindowPresenter::findMainWindow(), &other) << "panels never count";
    QWidget main;
    main.setObjectName("quillon.main");
    main.show();
    // The name decides, not the order in which the windows were shown.
    EXPECT_EQ(MainWindowPresenter::findMainWindow(), &main);
}
