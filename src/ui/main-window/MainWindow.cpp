#include "ui/main-window/MainWindow.h"

#include "dictation/AppController.h"
#include "support/Settings.h"
#include "ui/Fonts.h"
#include "ui/main-window/BrandHeader.h"
#include "ui/main-window/PageTitles.h"
#include "ui/main-window/SidebarNav.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QVBoxLayout>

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
    setWindowTitle(QStringLiteral("Quillon3"));
    setFont(withCjkFamily(font()));
    setMinimumSize(kMinWidth, kMinHeight);
    setMaximumWidth(kMaxWidth);
    resize(1100, 820);

    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setChildrenCollapsible(false);

    m_sidebar = new QWidget(m_splitter);
    m_sidebar->setObjectName(QStringLiteral("quillon.sidebar"));
    m_sidebar->setMinimumWidth(kSidebarMin);
    m_sidebar->setMaximumWidth(kSidebarMax);
    auto *side = new QVBoxLayout(m_sidebar);
    side->setSpacing(0);
    side->setContentsMargins(0, 0, 0, 0);
    side->addWidget(new BrandHeader(m_sidebar));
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
    m_title = new QLabel(detail);
    m_title->setObjectName(QStringLiteral("quillon.main.title"));
    QFont titleFont = m_title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    m_detail->addWidget(m_title);

    m_splitter->addWidget(m_sidebar);
    m_splitter->addWidget(detail);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setSizes({kSidebarIdeal, 1100 - kSidebarIdeal});
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->addWidget(m_splitter);

    connect(m_nav, &SidebarNav::pageChosen, this, [this](MainPage page) { m_controller.setMainPage(page); });
    connect(&m_controller, &AppController::mainPageChanged, this, &MainWindow::showPage);
    connect(&m_controller, &AppController::showOnboardingChanged, this, &MainWindow::followOnboarding);

    auto *settingsShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma), this);
    connect(settingsShortcut, &QShortcut::activated, this, [this] { m_controller.setMainPage(MainPage::settings); });
    auto *quitShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    connect(quitShortcut, &QShortcut::activated, qApp, &QCoreApplication::quit);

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
    QWidget::showEvent(event);
    if (!m_settings.boolOr(kOnboardingShownKey, false))
        m_controller.setShowOnboarding(true);
    followOnboarding(m_controller.showOnboarding());
}

void MainWindow::followOnboarding(bool show)
{
    if (!show) {
        if (m_sheet)
            m_sheet->close();
        return;
    }
    if (m_sheet || !isVisible())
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
}

void MainWindow::sheetClosed()
{
    m_sheet.clear();
    m_controller.setShowOnboarding(false);
    m_controller.resetOnboardingPractice();
}

#include "moc_MainWindow.cpp"
