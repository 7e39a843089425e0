#pragma once

#include "dictation/MainPage.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class AppController;
#include <QDialog>
class QLabel;
class QMenu;
class QScreen;
class QSplitter;
class QToolButton;
class QVBoxLayout;
class Settings;
class SidebarNav;

// The application's one ordinary window: a sidebar (brand header, page list, account button) and the page the
// coordinator selects, built anew at each switch so a page's own state never outlives it. It raises the first-run
// onboarding sheet while "onboarding.shown" is not true. Its first open fits the screen's available area, and so does
// a new dpi of its screen (the desktop's text size); otherwise the size and place are the user's. Main thread.
class MainWindow final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinWidth = 860;
    static constexpr int kMaxWidth = 1100;
    static constexpr int kMinHeight = 600;
    static constexpr int kSidebarMin = 200;
    static constexpr int kSidebarIdeal = 212;
    static constexpr int kSidebarMax = 240;
    // The size of the first open, unless the screen's available area is smaller.
    static constexpr QSize kDefaultSize{1100, 820};

    MainWindow(AppController &controller, Settings &settings, QWidget *parent = nullptr);
    ~MainWindow() override;

    QWidget *sidebar() const { return m_sidebar; }
    SidebarNav *sidebarNav() const { return m_nav; }
    // Puts the account area at the foot of the sidebar in place of the one there; the window takes it over.
    void setAccountArea(QWidget *area);
    QWidget *currentPage() const { return m_page; }
    QString navigationTitle() const;
    QDialog *onboardingSheet() const { return m_sheet; }
    // The tray menu, offered in the window while the desktop has no tray for the icon: a button at the head of the
    // sidebar and F10 open it, 退出 included. Null: no such button. The window does not own the menu.
    void setApplicationMenu(QMenu *menu);

    // A warning above every page for as long as it holds (the disk takes none of the user's data); empty: none.
    void setWarning(const QString &text);
    QString warning() const;

    // Builds the view of a page; nullptr leaves the page's placeholder. The page on screen is rebuilt with it.
    using PageFactory = std::function<QWidget *(MainPage page)>;
    void setPageFactory(PageFactory factory);
    // Builds the onboarding sheet over the window; without one a bare sheet stands in.
    using OnboardingFactory = std::function<QDialog *(QWidget *parent)>;
    void setOnboardingFactory(OnboardingFactory factory) { m_onboardingFactory = std::move(factory); }

Q_SIGNALS:
    // The onboarding sheet opened on the window.
    void sheetOpened();

protected:
    void showEvent(QShowEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Shrinks the window to the screen's available area (frame included once the window manager has drawn one) and
    // moves it inside; runs while the window opens for the first time and after a new dpi of its screen.
    void fitToScreen();
    void watchScreen(QScreen *screen);
    void fitSidebar();
    void showPage(MainPage page);
    void followOnboarding(bool show);
    void openApplicationMenu();
    void sheetClosed();

    AppController &m_controller;
    Settings &m_settings;
    bool m_fitting = true;
    QSplitter *m_splitter = nullptr;
    QWidget *m_sidebar = nullptr;
    SidebarNav *m_nav = nullptr;
    QPointer<QWidget> m_account;
    QLabel *m_warning = nullptr;
    QLabel *m_title = nullptr;
    QVBoxLayout *m_detail = nullptr;
    QPointer<QWidget> m_page;
    QPointer<QDialog> m_sheet;
    QToolButton *m_menuButton = nullptr;
    QPointer<QMenu> m_applicationMenu;
    PageFactory m_pageFactory;
    OnboardingFactory m_onboardingFactory;
};
