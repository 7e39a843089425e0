/*
 * Puts the onboarding model on screen as a fixed-size, window-modal dialog: a top bar, an optional
 * notice, a scrolling page area and a navigation bar. Buttons call the model, and the model
 * answers with signals: pageChanged and sourceChanged replace the page, changed updates the bars,
 * and dismissRequested rejects the dialog. The bars live as long as the sheet and are rewritten by
 * refresh, while pages are thrown away and built anew. Showing and hiding the dialog drive the
 * model's sheetShown and sheetGone.
 */
#include "ui/onboarding/OnboardingSheet.h"

#include "platform/DesktopServices.h"
#include "ui/Fonts.h"
#include "ui/IconRegistry.h"
#include "ui/Inks.h"
#include "ui/Palette.h"
#include "ui/TextStyles.h"
#include "ui/main-window/components/BrandMark.h"
#include "ui/main-window/components/LumoCard.h"
#include "ui/main-window/components/PixelWordmark.h"
#include "ui/main-window/components/SheetPlacement.h"
#include "ui/main-window/components/StyledLabel.h"
#include "ui/onboarding/OnboardingCoordinator.h"
#include "ui/onboarding/OnboardingHeading.h"
#include "ui/onboarding/OnboardingPrimaryButton.h"
#include "ui/onboarding/OnboardingSheetParts.h"
#include "ui/onboarding/OnboardingWidgets.h"
#include "ui/onboarding/PrivacyPoints.h"
#include "ui/onboarding/pages/OnboardingComputerConnectPage.h"
#include "ui/onboarding/pages/OnboardingDeviceConnectPage.h"
#include "ui/onboarding/pages/OnboardingLoginPage.h"
#include "ui/onboarding/pages/OnboardingPermissionsCard.h"
#include "ui/onboarding/pages/OnboardingPracticePages.h"
#include "ui/onboarding/pages/OnboardingWelcomePage.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <stdexcept>

namespace {

// The navigation bar: its content under a divider along the top edge.
class NavigationBar final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // Draws the divider alone; the layout's top margin of 18 keeps the buttons clear of it.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(withOpacity(secondaryColor(this), 0.35));
        painter.drawLine(0, 0, width(), 0);
    }
};

// Builds one symbol-and-text row. The detail wraps, so the symbol is aligned to the top to stay
// level with the title.
QWidget *privacyPointRow(const PrivacyPoints::Point &point, QWidget *parent)
{
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("onboarding.privacy.point"));
    row->setAccessibleName(point.title);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto *symbol = symbolLabel(point.symbol, secondaryColor(row), 16, row);
    fitToSymbol(symbol, 20, 16);
    layout->addWidget(symbol, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(styledLabel(point.title, textFont(13, QFont::DemiBold), primaryColor(row), row));
    auto *detail = styledLabel(point.detail, textFont(12), secondaryColor(row), row);
    detail->setWordWrap(true);
    texts->addWidget(detail);
    layout->addLayout(texts, 1);
    return row;
}

} // namespace

// The services are moved into the model, so from here on the sheet reaches them through
// m_model->services(). The model is a child of the sheet and goes with it.
OnboardingSheet::OnboardingSheet(OnboardingModel::Services services, Context context, QWidget *parent)
    : QDialog(parent)
    , m_model(new OnboardingModel(std::move(services), this))
    , m_context(context)
{
    // Checked before any widget is built, so a missing function fails here and not later, when the
    // user reaches the computer connect page or the how-to page that takes it.
    if (!m_context.chordControl || !m_context.reduceMotion)
        throw std::invalid_argument("OnboardingSheet needs chordControl and reduceMotion");
    setObjectName(QStringLiteral("quillon.onboarding"));
    setWindowTitle(QStringLiteral("欢迎使用 Quillon"));
    setWindowModality(Qt::WindowModal);
    setFont(withCjkFamily(font()));
    // The full size is a starting point; fitToScreen replaces it on show when the screen has less
    // room.
    setFixedSize(kWidth, kHeight);
    setAutoFillBackground(true);
    m_placement = new SheetPlacement(this);

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto *top = new QHBoxLayout;
    top->setContentsMargins(30, 25, 30, 12);
    top->setSpacing(10);
    top->addWidget(new BrandMark(22, primaryColor(this), limeAccent(), this));
    top->addWidget(new PixelWordmark(2, primaryColor(this), 1, this));
    top->addStretch(1);
    m_mark = new OnboardingConnectionMark(this);
    top->addWidget(m_mark);
    top->addSpacing(12);
    auto *close = OnboardingWidgets::plainButton(QStringLiteral("稍后继续"), textFont(12), secondaryColor(this), this);
    close->setObjectName(QStringLiteral("onboarding.close"));
    // Leaving goes through the model, which disarms the practice first and then asks for
    // dismissal; the dialog is not closed directly.
    connect(close, &QPushButton::clicked, m_model, &OnboardingModel::close);
    top->addWidget(close);
    root->addLayout(top);

    m_notice = styledLabel(QString(), textFont(11), secondaryColor(this), this);
    m_notice->setObjectName(QStringLiteral("onboarding.preparation.notice"));
    m_notice->setContentsMargins(30, 6, 30, 0);
    m_notice->setWordWrap(true);
    root->addWidget(m_notice);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("onboarding.pages"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The page follows the width of the viewport, so its texts wrap to fit; with the horizontal
    // bar off, wider content could not be reached.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setMinimumHeight(kPageAreaMinHeight);
    root->addWidget(m_scroll, 1);

    auto *navigation = new NavigationBar(this);
    navigation->setObjectName(QStringLiteral("onboarding.navigation"));
    auto *nav = new QHBoxLayout(navigation);
    nav->setContentsMargins(30, 18, 30, 18);
    nav->setSpacing(20);
    m_back = OnboardingWidgets::plainButton(QStringLiteral("上一步"), textFont(12), secondaryColor(this), navigation);
    setSymbolIcon(m_back, QStringLiteral("arrow.left"), secondaryColor(this));
    setSymbolIconSize(m_back);
    m_back->setObjectName(QStringLiteral("onboarding.back"));
    // The button is hidden on the first page through opacity, not visibility, so it keeps its
    // place in the row and the stage indicator does not shift. refresh casts the button's effect
    // to this type, so the two must change together.
    m_back->setGraphicsEffect(new QGraphicsOpacityEffect(m_back));
    connect(m_back, &QPushButton::clicked, this, [this] { m_model->step(-1); });
    nav->addWidget(m_back);
    nav->addStretch(1);
    m_stage = new OnboardingStageIndicator(navigation);
    nav->addWidget(m_stage);
    nav->addStretch(1);
    m_next = new OnboardingPrimaryButton(QString(), navigation);
    m_next->setObjectName(QStringLiteral("onboarding.next"));
    connect(m_next, &QPushButton::clicked, this, [this] { m_model->step(+1); });
    nav->addWidget(m_next);
    // Takes the place of the Continue button on pages without one, so that the right end of the
    // row stays occupied and the stage indicator keeps roughly its position.
    m_nextPlaceholder = new QWidget(navigation);
    m_nextPlaceholder->setObjectName(QStringLiteral("onboarding.next.placeholder"));
    m_nextPlaceholder->setFixedSize(90, 36);
    nav->addWidget(m_nextPlaceholder);
    root->addWidget(navigation);

    // rebuildPage does not touch the bars, so they depend on the model sending changed as well
    // when the page or source moves.
    connect(m_model, &OnboardingModel::changed, this, &OnboardingSheet::refresh);
    connect(m_model, &OnboardingModel::pageChanged, this, &OnboardingSheet::rebuildPage);
    connect(m_model, &OnboardingModel::sourceChanged, this, &OnboardingSheet::rebuildPage);
    // reject hides the dialog, which leads to hideEvent and from there to the model's sheetGone.
    connect(m_model, &OnboardingModel::dismissRequested, this, &QDialog::reject);
    // The model signals real changes only, so the starting page and bars have to be filled in by
    // hand.
    rebuildPage();
    refresh();
}

OnboardingSheet::~OnboardingSheet() = default;

// The page is the one direct child widget of the padding widget, which is itself the stack's
// current widget. Null before the first rebuildPage.
QWidget *OnboardingSheet::pageContent() const
{
    return m_stack ? m_stack->currentWidget()->findChild<QWidget *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

// Replaces the content of the scroll area with a new stack holding a padding widget that holds the
// page. It runs on a source change too, because the connect page differs by source.
void OnboardingSheet::rebuildPage()
{
    // A fresh page each time, so that no page keeps state of its own across a visit.
    auto *stack = new QStackedWidget;
    stack->setObjectName(QStringLiteral("onboarding.page.stack"));
    auto *padding = new QWidget(stack);
    auto *layout = new QVBoxLayout(padding);
    // The practice page, the tallest, is padded a little less above and below so that it fits without scrolling.
    const int vertical = m_model->page() == OnboardingPage::practice ? 10 : 28;
    layout->setContentsMargins(48, vertical, 48, vertical);
    QWidget *page = buildPage(m_model->page());
    // buildPage returns a widget without a parent; this gives it an owner and makes it the direct
    // child that pageContent looks for.
    page->setParent(padding);
    page->setObjectName(QStringLiteral("onboarding.page.") + OnboardingPages::name(m_model->page()));
    layout->addWidget(page);
    // Takes up spare height below the page, so a short page stays at the top instead of being
    // stretched.
    layout->addStretch(1);
    stack->addWidget(padding);
    // takeWidget hands ownership back, so the old page must be disposed of here. Left in place, it
    // would be deleted on the spot by setWidget, possibly while one of its own buttons is still
    // delivering the click that led here. On the first build there is nothing to take and discard
    // receives null.
    OnboardingWidgets::discard(m_scroll->takeWidget());
    m_scroll->setWidget(stack);
    m_stack = stack;
}

// Reads everything from the model afresh and keeps nothing between calls, so it may run at any
// time and as often as needed, provided the constructor has made the widgets.
void OnboardingSheet::refresh()
{
    const OnboardingModel &model = *m_model;
    m_mark->setState(model.source() == OnboardingPractice::Source::computer, model.sourceReady());
    m_mark->setAccessibleName(model.connectionLabel());
    m_mark->setAccessibleDescription(model.connectionValue());
    m_mark->setToolTip(model.connectionHelp());

    const std::optional<QString> notice = model.services().coordinator.notice();
    // Without a notice the label is hidden, so it takes no height from the page area.
    m_notice->setVisible(notice.has_value());
    m_notice->setText(notice.value_or(QString()));

    const bool first = model.page() == OnboardingPage::welcome;
    // Opacity alone would leave an invisible button that still takes clicks and keyboard focus, so
    // it is disabled too.
    m_back->setEnabled(!first);
    static_cast<QGraphicsOpacityEffect *>(m_back->graphicsEffect())->setOpacity(first ? 0.0 : 1.0);
    // Uses the position, not the raw value, which has a gap: privacy is stored as 9 but sits at
    // position 6, so it shows as stage 7.
    m_stage->setStage(OnboardingPages::position(model.page()) + 1);

    const std::optional<QString> title = model.continueTitle();
    // Exactly one of the button and its placeholder is visible at a time.
    m_next->setVisible(title.has_value());
    m_nextPlaceholder->setVisible(!title.has_value());
    if (title) {
        m_next->setText(*title);
        m_next->setEnabled(model.canContinue());
        // The button's size hint is computed from its title, so the row has to be laid out again
        // for a title of another width.
        m_next->updateGeometry();
    }
}

// Returns a new page without a parent, which rebuildPage adopts. The model is passed by reference
// and outlives the page, as it belongs to the sheet.
QWidget *OnboardingSheet::buildPage(OnboardingPage page)
{
    switch (page) {
    case OnboardingPage::privacy:
        return buildPrivacyPage();
    case OnboardingPage::finish:
        return buildFinishPage();
    case OnboardingPage::welcome:
        return new OnboardingWelcomePage(*m_model);
    case OnboardingPage::connect:
        // The one page that depends on the source: the computer path needs the chord control, the
        // device path the clock.
        if (m_model->source() == OnboardingPractice::Source::computer)
            return new OnboardingComputerConnectPage(*m_model, m_context.chordControl);
        return new OnboardingDeviceConnectPage(*m_model, m_context.clock);
    case OnboardingPage::login:
        return new OnboardingLoginPage(*m_model);
    case OnboardingPage::permissions:
        return buildPermissionsPage();
    case OnboardingPage::howTo:
        return new OnboardingHowToPage(*m_model, m_context.clock, m_context.reduceMotion);
    case OnboardingPage::practice:
        return new OnboardingPracticePage(*m_model, m_context.clock);
    }
    // Reached only by a value outside the enum; rebuildPage uses the result without a null check,
    // so it gets an empty widget.
    return new QWidget;
}

// Heading on the left, permission card on the right. The stretch that ends each column keeps its
// content at the top when the other column is taller.
QWidget *OnboardingSheet::buildPermissionsPage()
{
    auto *widget = new QWidget;
    QVBoxLayout *left = nullptr;
    QVBoxLayout *right = nullptr;
    OnboardingWidgets::twoColumns(widget, &left, 28, &right, 16);
    left->addWidget(new OnboardingHeading(QStringLiteral("开启使用权限"),
                                          QStringLiteral("使用 Quillon 语音输入，需要先开启以下权限。")));
    left->addStretch(1);
    right->addWidget(new OnboardingPermissionsCard(*m_model, widget));
    right->addStretch(1);
    return widget;
}

QWidget *OnboardingSheet::buildPrivacyPage()
{
    auto *widget = new QWidget;
    QVBoxLayout *left = nullptr;
    QVBoxLayout *right = nullptr;
    OnboardingWidgets::twoColumns(widget, &left, 28, &right, 0);
    left->addWidget(symbolLabel(QStringLiteral("checkmark.shield"), primaryColor(widget), 42, widget));
    left->addWidget(new OnboardingHeading(QStringLiteral("你的隐私，我们很在意"), QString()));
    auto *link = OnboardingWidgets::linkButton(QStringLiteral("完整隐私政策"), widget);
    link->setObjectName(QStringLiteral("onboarding.privacy.policy"));
    // The address is put together on the click, not when the page is built. The sheet is the
    // connection's context, and the link's own deletion with the page ends it.
    connect(link, &QPushButton::clicked, this, [this] {
        m_context.desktop.openURL(PrivacyPoints::serviceURL(m_context.accountClient, QStringLiteral("/privacy")));
    });
    left->addWidget(link);
    left->addStretch(1);
    QWidget *card = nullptr;
    // The call returns the layout for the rows and hands out the card widget through its last
    // argument; the rows need both, one as layout and one as parent.
    QVBoxLayout *points = OnboardingWidgets::card(right, 14, 22, 19, &card);
    card->setObjectName(QStringLiteral("onboarding.privacy.card"));
    for (const PrivacyPoints::Point &point : PrivacyPoints::points())
        points->addWidget(privacyPointRow(point, card));
    right->addStretch(1);
    return widget;
}

// The navigation bar has no Continue button on this page, so the page brings its own, wired to the
// model's finish instead of step.
QWidget *OnboardingSheet::buildFinishPage()
{
    auto *widget = new QWidget;
    auto *column = new QVBoxLayout(widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(26);
    column->addWidget(new BrandMark(40, primaryColor(widget), limeAccent(), widget), 0, Qt::AlignHCenter);
    auto *title =
        styledLabel(QStringLiteral("准备好了，开始说吧"), textFont(28, QFont::Bold), primaryColor(widget), widget);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title, 0, Qt::AlignHCenter);
    auto *start = new OnboardingPrimaryButton(QStringLiteral("开始使用"), widget);
    start->setObjectName(QStringLiteral("onboarding.finish"));
    connect(start, &QPushButton::clicked, m_model, &OnboardingModel::finish);
    column->addWidget(start, 0, Qt::AlignHCenter);
    return widget;
}

// Runs on show and on each move while visible, so it must settle: a second call with the same
// geometry changes nothing.
void OnboardingSheet::fitToScreen()
{
    // A screen smaller than the sheet gets a sheet that fits, its frame (the title bar) counted; the page area
    // scrolls what no longer fits. At 1366 × 768 with 120 dpi the work area is some 600 logical pixels high.
    const QRect available = m_placement->availableGeometry();
    // With no usable screen geometry the sheet keeps the size it has.
    if (available.isEmpty())
        return;
    // setFixedSize counts the content without the window frame, so the frame is taken off the work
    // area first. For example, 600 high with 30 of frame leaves at most 570 for the sheet.
    const QSize room = available.size().shrunkBy(m_placement->frameMargins());
    const QSize size(std::min(kWidth, room.width()), std::min(kHeight, room.height()));
    // The second test catches a sheet that has the right size but is not pinned to it. Skipping
    // the call otherwise avoids needless resizing while the sheet is dragged.
    if (size != this->size() || minimumSize() != maximumSize())
        setFixedSize(size);
    // The usual minimum would demand more height than a shortened sheet can give; at 0 the page
    // area shrinks and scrolls. The minimum returns once the full height fits again.
    m_scroll->setMinimumHeight(size.height() < kHeight ? 0 : kPageAreaMinHeight);
}

// The size is settled before the model is told. sheetShown may restore another page and so rebuild
// it through pageChanged; the refresh afterwards covers the case where the model had nothing to
// announce.
void OnboardingSheet::showEvent(QShowEvent *event)
{
    fitToScreen();
    QDialog::showEvent(event);
    m_model->sheetShown();
    refresh();
}

void OnboardingSheet::moveEvent(QMoveEvent *event)
{
    QDialog::moveEvent(event);
    // The window manager has framed the sheet: its own frame may differ from the main window's it was fitted with.
    if (isVisible())
        fitToScreen();
}

// Dismissal by the model and closing the window both end in a hide, so saving and disarming hang
// on this event and not on a particular button.
void OnboardingSheet::hideEvent(QHideEvent *event)
{
    QDialog::hideEvent(event);
    m_model->sheetGone();
}

void OnboardingSheet::keyPressEvent(QKeyEvent *event)
{
    // The sheet has no cancel button: Escape belongs to the practice take (the coordinator's own key), not to the
    // sheet.
    if (event->key() == Qt::Key_Escape) {
        // QDialog's handler would reject the dialog on Escape. Accepting the event also keeps it
        // from travelling on to a parent widget.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

#include "moc_OnboardingSheet.cpp"
