#include "ui/main-window/MainWindow.h"

#include "dictation/AppController.h"
#include "support/Settings.h"
#include "ui/Fonts.h"
#include "ui/IconRegistry.h"
#include "ui/Inks.h"
#include "ui/Palette.h"
#include "ui/TextStyles.h"
#include "ui/main-window/BrandHeader.h"
#include "ui/main-window/PageTitles.h"
#include "ui/main-window/SidebarNav.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMoveEvent>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace {

const QString kOnboardingShownKey = QStringLiteral("onboarding.shown");

// The content of a page until its own view exists: its title, under the page's accessibility name.
QWidget *pagePlaceholder(MainPage page)
{
    auto *widget = new QWidget;
    widget->setObjectName(QStringLiteral("quillon.page.") + toString(page));
    auto *layout = new QVBoxLayout(widget);
    auto *label = new QLabel(title(page), widget);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    return widget;
}

} // namespace

MainWindow::MainWindow(AppController &controller, Settings &settings, QWidget *parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_settings(settings)
{
    setObjectName(QStringLiteral("quillon.main"));
    // What task bars, window lists and switchers show for the window: the application's name as users know it.
    setWindowTitle(QStringLiteral("Quillon"));
    setFont(withCjkFamily(font()));
    setMinimumSize(kMinWidth, kMinHeight);
    setMaximumWidth(kMaxWidth);
    resize(kDefaultSize);
    for (QScreen *screen : QGuiApplication::screens())
        watchScreen(screen);
    connect(qApp, &QGuiApplication::screenAdded, this, &MainWindow::watchScreen);

    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setChildrenCollapsible(false);

    m_sidebar = new QWidget(m_splitter);
    m_sidebar->setObjectName(QStringLiteral("quillon.sidebar"));
    m_sidebar->setMinimumWidth(kSidebarMin);
    m_sidebar->setMaximumWidth(kSidebarMax);
    auto *side = new QVBoxLayout(m_sidebar);
    side->setSpacing(0);
    side->setContentsMargins(0, 0, 0, 0);
    auto *brand = new BrandHeader(m_sidebar);
    side->addWidget(brand);
    // The tray menu's place in the window when the desktop has no tray: the end of the brand row.
    m_menuButton = new QToolButton(brand);
    m_menuButton->setObjectName(QStringLiteral("quillon.main.menu"));
    m_menuButton->setAutoRaise(true);
    setSymbolIcon(m_menuButton, QStringLiteral("ellipsis.circle"), secondaryColor(this));
    setSymbolIconSize(m_menuButton);
    m_menuButton->setToolTip(QStringLiteral("Quillon 菜单"));
    m_menuButton->setAccessibleName(QStringLiteral("Quillon 菜单"));
    m_menuButton->hide();
    brand->layout()->addWidget(m_menuButton);
    connect(m_menuButton, &QToolButton::clicked, this, &MainWindow::openApplicationMenu);
    m_nav = new SidebarNav(m_controller.mainPage(), m_sidebar);
    side->addWidget(m_nav);
    side->addStretch(1);
    // The account area comes from setAccountArea; until then a plain placeholder holds its place.
    auto *account = new QPushButton(QStringLiteral("账户"), m_sidebar);
    account->setObjectName(QStringLiteral("quillon.sidebar.account"));
    m_account = account;
    side->addWidget(account);

    auto *detail = new QWidget(m_splitter);
    m_detail = new QVBoxLayout(detail);
    m_warning = new QLabel(detail);
    m_warning->setObjectName(QStringLiteral("quillon.main.warning"));
    m_warning->setWordWrap(true);
    m_warning->setTextFormat(Qt::PlainText);
    setLabelInk(m_warning, warningColor());
    m_warning->hide();
    m_detail->addWidget(m_warning);
    m_title = new QLabel(detail);
    m_title->setObjectName(QStringLiteral("quillon.main.title"));
    // 1.3 times the body, bold.
    m_title->setFont(textFont(textStyleSize(TextStyle::title2), QFont::Bold));
    m_detail->addWidget(m_title);

    m_splitter->addWidget(m_sidebar);
    m_splitter->addWidget(detail);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setSizes({kSidebarIdeal, kDefaultSize.width() - kSidebarIdeal});
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->addWidget(m_splitter);
    m_sidebar->installEventFilter(this);

    connect(m_nav, &SidebarNav::pageChosen, this, [this](MainPage page) { m_controller.setMainPage(page); });
    connect(&m_controller, &AppController::mainPageChanged, this, &MainWindow::showPage);
    connect(&m_controller, &AppController::showOnboardingChanged, this, &MainWindow::followOnboarding);

    auto *settingsShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma), this);
    connect(settingsShortcut, &QShortcut::activated, this, [this] { m_controller.setMainPage(MainPage::settings); });
    auto *quitShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    connect(quitShortcut, &QShortcut::activated, qApp, &QCoreApplication::quit);
    // F10 opens a window's main menu in the desktops' own programs.
    auto *menuShortcut = new QShortcut(QKeySequence(Qt::Key_F10), this);
    connect(menuShortcut, &QShortcut::activated, this, &MainWindow::openApplicationMenu);

    showPage(m_controller.mainPage());
}

MainWindow::~MainWindow() = default;

void MainWindow::setPageFactory(PageFactory factory)
{
    m_pageFactory = std::move(factory);
    // The page on screen was built without it.
    showPage(m_controller.mainPage());
}

void MainWindow::setAccountArea(QWidget *area)
{
    auto *side = static_cast<QVBoxLayout *>(m_sidebar->layout());
    const int at = side->indexOf(m_account);
    delete m_account.data();
    area->setParent(m_sidebar);
    side->insertWidget(at, area);
    m_account = area;
    fitSidebar();
}

void MainWindow::setApplicationMenu(QMenu *menu)
{
    m_applicationMenu = menu;
    m_menuButton->setVisible(menu != nullptr);
}

void MainWindow::openApplicationMenu()
{
    if (m_applicationMenu && m_menuButton->isVisible())
        m_applicationMenu->popup(m_menuButton->mapToGlobal(QPoint(0, m_menuButton->height())));
}

void MainWindow::fitSidebar()
{
    // The sidebar is as wide as its content needs (the account's name whole), within its limits; the user may widen
    // it further.
    const int wanted = std::clamp(m_sidebar->layout()->minimumSize().width(), kSidebarMin, kSidebarMax);
    if (m_sidebar->minimumWidth() == wanted)
        return;
    m_sidebar->setMinimumWidth(wanted);
    QList<int> sizes = m_splitter->sizes();
    if (sizes.size() == 2 && sizes[0] < wanted) {
        sizes[1] -= wanted - sizes[0];
        sizes[0] = wanted;
        m_splitter->setSizes(sizes);
    }
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_sidebar && event->type() == QEvent::LayoutRequest)
        fitSidebar();
    if (watched == windowHandle() && event->type() == QEvent::Expose && windowHandle()->isExposed() &&
        m_controller.showOnboarding() && !m_sheet)
        QMetaObject::invokeMethod(
            this, [this] { followOnboarding(m_controller.showOnboarding()); }, Qt::QueuedConnection);
    return QWidget::eventFilter(watched, event);
}

void MainWindow::setWarning(const QString &text)
{
    m_warning->setText(text);
    m_warning->setVisible(!text.isEmpty());
}

QString MainWindow::warning() const
{
    return m_warning->text();
}

QString MainWindow::navigationTitle() const
{
    return m_title->text();
}

void MainWindow::showPage(MainPage page)
{
    if (m_page)
        delete m_page.data();
    m_page = m_pageFactory ? m_pageFactory(page) : nullptr;
    if (!m_page)
        m_page = pagePlaceholder(page);
    m_detail->addWidget(m_page, 1);
    m_title->setText(page == MainPage::home ? QString() : title(page));
    m_nav->setSelection(page);
}

void MainWindow::showEvent(QShowEvent *event)
{
    // Before the window is mapped: the first open takes no more than the screen offers (a 1280 × 800 screen with a
    // panel has less room than the default size). The window manager's frame is not known yet; fitToScreen runs
    // again once it is.
    if (m_fitting && !event->spontaneous())
        fitToScreen();
    QWidget::showEvent(event);
    if (windowHandle())
        windowHandle()->installEventFilter(this);
    if (!m_settings.boolOr(kOnboardingShownKey, false))
        m_controller.setShowOnboarding(true);
    followOnboarding(m_controller.showOnboarding());
}

void MainWindow::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    // The window manager has framed the window: fit once more with the frame counted, then leave the size and place
    // to the user.
    if (m_fitting && isVisible() && windowHandle() && !windowHandle()->frameMargins().isNull()) {
        fitToScreen();
        m_fitting = false;
    }
}

void MainWindow::watchScreen(QScreen *screen)
{
    // A new dpi keeps the window's pixels on the screen and changes its size in logical pixels, which its least size
    // may then push past the screen (at 150 % a 1440 × 900 screen has room for less than the least height): the
    // window's foot went under the panel and off the screen, and stayed there once the text was smaller again. The
    // window is fitted as at its first open, after the relayout of every window that the change queued (see
    // ApplicationFontFollower): queued once more from the queued call, whichever of the two was connected first.
    connect(
        screen, &QScreen::logicalDotsPerInchChanged, this,
        [this, screen] {
            if (isVisible() && this->screen() == screen)
                QMetaObject::invokeMethod(this, &MainWindow::fitToScreen, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void MainWindow::fitToScreen()
{
    const QScreen *screen = this->screen();
    if (!screen || !isWindow())
        return;
    const QRect available = screen->availableGeometry();
    const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    const QSize room(available.width() - frame.left() - frame.right(),
                     available.height() - frame.top() - frame.bottom());
    // A screen with less height than the window's least (1366 × 768 at 120 dpi leaves some 1090 × 590 logical
    // pixels) lowers it: the pages scroll.
    if (room.height() > 0)
        setMinimumHeight(std::min(kMinHeight, room.height()));
    const QSize fitted = size().boundedTo(room).expandedTo(minimumSize());
    if (fitted != size())
        resize(fitted);
    if (!windowHandle() || frame.isNull())
        return;
    // Keep the whole frame inside the available area.
    QRect outer(pos(), fitted.grownBy(frame));
    if (outer.right() > available.right())
        outer.moveRight(available.right());
    if (outer.bottom() > available.bottom())
        outer.moveBottom(available.bottom());
    if (outer.left() < available.left())
        outer.moveLeft(available.left());
    if (outer.top() < available.top())
        outer.moveTop(available.top());
    if (outer.topLeft() != pos())
        move(outer.topLeft());
}

void MainWindow::followOnboarding(bool show)
{
    if (!show) {
        if (m_sheet)
            m_sheet->close();
        return;
    }
    // The sheet goes on the window once the window is on screen: the window manager then knows the window and keeps
    // the sheet in front of it as the window's own. A sheet mapped before its window counts as a window of its own,
    // and the window comes in front of it (the expose reaches the filter above).
    if (m_sheet || !isVisible() || !windowHandle() || !windowHandle()->isExposed())
        return;
    if (m_onboardingFactory) {
        m_sheet = m_onboardingFactory(this);
    } else {
        m_sheet = new QDialog(this);
        m_sheet->setObjectName(QStringLiteral("quillon.onboarding"));
        m_sheet->setWindowTitle(QStringLiteral("欢迎使用 Quillon"));
        auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, m_sheet);
        connect(buttons, &QDialogButtonBox::rejected, m_sheet, &QDialog::reject);
        (new QVBoxLayout(m_sheet))->addWidget(buttons);
    }
    m_sheet->setWindowModality(Qt::WindowModal);
    m_sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_sheet, &QDialog::finished, this, &MainWindow::sheetClosed);
    m_sheet->open();
    Q_EMIT sheetOpened();
}

void MainWindow::sheetClosed()
{
    m_sheet.clear();
    m_controller.setShowOnboarding(false);
    m_controller.resetOnboardingPractice();
}

#include "moc_MainWindow.cpp"
