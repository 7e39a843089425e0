/*
 * Shows the account row at the foot of the sidebar and the small menu that opens from it. The
 * account store holds the facts: its change signals lead to rebuild(), which works out the state
 * anew and replaces the whole row rather than editing it. Clicks go the other way, as calls to the
 * store for login, cancel and logout, and the row changes only when the store signals back. The
 * menu is a separate top-level window, built at the first opening and then reused, so its name
 * text is refreshed at each opening.
 */
#include "ui/main-window/AccountSidebarButton.h"

#include "account/AccountStore.h"
#include "support/Text.h"
#include "ui/IconRegistry.h"
#include "ui/Inks.h"
#include "ui/Palette.h"
#include "ui/TextStyles.h"
#include "ui/main-window/components/PlanBadge.h"
#include "ui/main-window/components/QuotaBar.h"
#include "ui/main-window/components/StyledLabel.h"
#include "ui/main-window/components/TailElidedLabel.h"
#include "ui/main-window/history/HistoryFormat.h"

#include <QAbstractButton>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>

#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using HistoryFormat::setInk;
using HistoryFormat::tertiaryColor;

namespace {

// Prefix of the object names below. openMenu() finds the menu's name label again by this prefix
// plus "menu.name", so the name set there and the one searched for must stay the same.
const QString kAccountName = QStringLiteral("quillon.account.");
// Names up to this width show whole in the sidebar.
constexpr int kWholeNameWidth = 120;

// A whole area that acts as one button: its child labels pass clicks through to it. Paints a rounded tint while
// the pointer is over it when given a hover opacity.
class AreaButton final : public QAbstractButton {
public:
    // A hover opacity of 0 turns the tint off, and the radius then has no effect.
    AreaButton(qreal hoverOpacity, qreal radius, QWidget *parent)
        : QAbstractButton(parent)
        , m_hoverOpacity(hoverOpacity)
        , m_radius(radius)
    {
        setCursor(Qt::PointingHandCursor);
        // Tab reaches the button, while a mouse click does not move the keyboard focus to it.
        setFocusPolicy(Qt::TabFocus);
    }

    bool hovering() const { return m_hover; }
    // The button is as large as the layout of its labels asks for. Without a layout the size is
    // invalid, which Qt reads as no preference.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }
    QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QSize(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // Without a tint nothing is painted here at all; the child labels paint themselves. When
        // there is a tint it lies beneath them, because Qt paints a parent before its children.
        if (!m_hover || m_hoverOpacity <= 0)
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), m_radius, m_radius);
        painter.fillPath(shape, withAlpha(primaryColor(this), m_hoverOpacity));
    }
    void enterEvent(QEnterEvent *event) override
    {
        QAbstractButton::enterEvent(event);
        // The flag alone changes nothing on screen; update() schedules the repaint in which
        // paintEvent() reads it.
        m_hover = true;
        update();
    }
    void leaveEvent(QEvent *event) override
    {
        QAbstractButton::leaveEvent(event);
        m_hover = false;
        update();
    }
    // The full rectangle takes clicks, including the corners that the rounded tint leaves out.
    bool hitButton(const QPoint &pos) const override { return rect().contains(pos); }

private:
    qreal m_hoverOpacity;
    qreal m_radius;
    bool m_hover = false;
};

// The avatar: a rounded tile with the person symbol.
class AvatarTile final : public QWidget {
public:
    explicit AvatarTile(QWidget *parent)
        : QWidget(parent)
    {
        // Beside the account's name, as large again as the desktop's font makes symbols.
        followFont(this, QStringLiteral("symbol.box"), [this] {
            // The tile's side and the symbol in paintEvent() both go through scaledSize(), so they
            // follow the same font setting.
            const int side = IconRegistry::scaledSize(34);
            setFixedSize(side, side);
        });
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 9, 9);
        // Colours are looked up at each paint, so a repaint after a palette change needs no stored
        // colour to be renewed.
        painter.fillPath(shape, withAlpha(primaryColor(this), 0.07));
        const int size = IconRegistry::scaledSize(15);
        const QPixmap symbol =
            IconRegistry::pixmap(QStringLiteral("person.fill"), secondaryColor(this), size, devicePixelRatioF());
        // Centres a square of size logical pixels. With a tile of 34 and a symbol of 15 the
        // integer division gives an offset of 9, leaving the odd pixel on the right and bottom.
        painter.drawPixmap((width() - size) / 2, (height() - size) / 2, symbol);
    }
};

// A small indeterminate spinner: a ring of dots whose brightest dot goes round.
class BusySpinner final : public QWidget {
public:
    explicit BusySpinner(QWidget *parent)
        : QWidget(parent)
    {
        setFixedSize(16, 16);
        // The timer is a child of the spinner, so it ends with the pending row when rebuild()
        // discards that row.
        auto *timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this] {
            // Eight steps of 100 ms make one turn in 0.8 seconds.
            m_step = (m_step + 1) % 8;
            update();
        });
        timer->start(100);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        for (int i = 0; i < 8; ++i) {
            const qreal angle = i * M_PI / 4;
            // Opacity climbs from 0.2 to 1 along the ring, starting at dot m_step. At step 0 dot 0
            // has 0.2 and dot 7 has 1; at step 1 dot 0 has 1 and dot 1 has 0.2, so the bright dot
            // moves on by one. Adding 8 keeps the remainder from going negative when i is less
            // than m_step.
            const qreal opacity = 0.2 + 0.8 * (((i - m_step + 8) % 8) / 7.0);
            painter.setBrush(withAlpha(secondaryColor(this), opacity));
            // The centres lie 5.5 from the middle and each dot has a radius of 1.5, so the ring
            // reaches 7 of the 8 pixels to the edge. As y grows downwards, rising angles run
            // clockwise.
            painter.drawEllipse(QPointF(8 + 5.5 * std::cos(angle), 8 + 5.5 * std::sin(angle)), 1.5, 1.5);
        }
    }

private:
    int m_step = 0;
};

} // namespace

AccountSidebarButton::AccountSidebarButton(AccountStore &account, QWidget *parent)
    : QWidget(parent)
    , m_account(account)
{
    setObjectName(QStringLiteral("quillon.sidebar.account"));
    // An opaque bar under the page list, in the window's colour.
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *divider = new QFrame(this);
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    // The frame fills itself with its Window colour, so that role carries the line's ink, here at
    // an opacity of 0.05.
    setPaletteInk(divider, QPalette::Window, withAlpha(primaryColor(this), 0.1 * 0.5));
    outer->addWidget(divider);
    auto *stateHolder = new QWidget(this);
    // Holds the one current row; rebuild() takes the old row out and adds the new one, while the
    // divider above stays.
    m_stateLayout = new QVBoxLayout(stateHolder);
    m_stateLayout->setContentsMargins(8, 8, 8, 8);
    outer->addWidget(stateHolder);

    // Each of these signals leads to the same full rebuild, which reads the store afresh, so the
    // order in which they arrive does not matter.
    connect(&m_account, &AccountStore::loggedInChanged, this, &AccountSidebarButton::rebuild);
    connect(&m_account, &AccountStore::loginPendingChanged, this, &AccountSidebarButton::rebuild);
    connect(&m_account, &AccountStore::phoneChanged, this, &AccountSidebarButton::rebuild);
    connect(&m_account, &AccountStore::usageChanged, this, &AccountSidebarButton::rebuild);
    // The signals report changes only, so the first row has to be built here.
    rebuild();
}

AccountSidebarButton::~AccountSidebarButton()
{
    // The menu has no parent widget, so Qt would not delete it along with this one. If it was
    // never opened the pointer is null and the delete does nothing.
    delete m_menu.data();
}

QString AccountSidebarButton::displayName(const QString &phone)
{
    // Counts whole visible characters, so the cut cannot split one: "abcdefghijk" becomes
    // "abc****hijk". A text of another length, such as 10 or 12 characters, is not masked.
    if (Text::graphemeCount(phone) == 11)
        return Text::firstGraphemes(phone, 3) + QStringLiteral("****") + Text::lastGraphemes(phone, 4);
    if (phone.isEmpty())
        return QStringLiteral("已登录");
    return phone;
}

// A started minute does not count: 3599 of 36000 seconds reads "59 / 600 分钟".
QString AccountSidebarButton::usageText(qint64 usedSeconds, qint64 limitSeconds)
{
    // In minutes, as the home page's quota card and the tray menu say them.
    return QStringLiteral("%1 / %2 分钟").arg(usedSeconds / 60).arg(limitSeconds / 60);
}

AccountSidebarButton::State AccountSidebarButton::stateOf(bool loggedIn, bool loginPending)
{
    // Being signed in wins over a sign-in still marked as pending.
    if (loggedIn)
        return State::signedIn;
    return loginPending ? State::pending : State::signedOut;
}

void AccountSidebarButton::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The refresh is only asked for here; what it changes reaches the row through the store's
    // signals and rebuild().
    m_account.refreshProfile();
}

void AccountSidebarButton::rebuild()
{
    m_state = stateOf(m_account.isLoggedIn(), m_account.loginPending());
    // The menu offers signing out, so it must not stay open once the account is no longer signed
    // in. It is hidden, not deleted, and can be used again after the next sign-in.
    if (m_state != State::signedIn && m_menu)
        m_menu->hide();
    if (m_content) {
        // The old row may be the sender of the click that led here: it goes once the event is done.
        m_content->hide();
        // Losing its parent also takes the old row out of the layout, so the new row does not end
        // up beneath it while the deletion is outstanding.
        m_content->setParent(nullptr);
        m_content->deleteLater();
    }
    switch (m_state) {
    case State::signedIn:
        m_content = signedInButton();
        break;
    case State::pending:
        m_content = pendingRow();
        break;
    case State::signedOut:
        m_content = loginButton();
        break;
    }
    // Qt shows a widget added to the layout of a visible parent by itself, so no show() is needed
    // here.
    m_stateLayout->addWidget(m_content);
}

QWidget *AccountSidebarButton::signedInButton()
{
    // No hover tint in this state, as the opacity is 0.
    auto *button = new AreaButton(0, 0, this);
    button->setObjectName(kAccountName + QStringLiteral("signedIn"));
    const QString name = displayName(m_account.phone());
    // The button has no text of its own, so assistive tools take its name from here.
    button->setAccessibleName(name);
    auto *column = new QVBoxLayout(button);
    column->setContentsMargins(4, 2, 4, 2);
    column->setSpacing(9);

    auto *top = new QHBoxLayout;
    top->setSpacing(9);
    top->addWidget(new AvatarTile(button));
    // One line: a long name is cut at the tail.
    auto *nameLabel = new TailElidedLabel(name, button);
    // The font has to be set before the minimum width below is taken from the label's size hint.
    nameLabel->setFont(textFont(15, QFont::DemiBold));
    setInk(nameLabel, primaryColor(this));
    nameLabel->setObjectName(kAccountName + QStringLiteral("name"));
    // A masked phone number ("138****0000") is short enough to show whole: it keeps its width, and the sidebar widens
    // for it within its limit; only a longer name is cut.
    nameLabel->setMinimumWidth(std::min(nameLabel->sizeHint().width(), kWholeNameWidth));
    // The stretch factor gives the spare width to the name, which keeps the plan badge at the
    // right edge.
    top->addWidget(nameLabel, 1);
    top->addSpacing(4);
    top->addWidget(new PlanBadge(m_account.planName(), false, button));
    column->addLayout(top);

    // Without a positive limit there is nothing to measure against, and both the figures and the
    // bar are left out.
    if (m_account.limitSeconds() > 0) {
        auto *usage = new QHBoxLayout;
        usage->addWidget(styledLabel(QStringLiteral("本月听写时长"), textFont(11), tertiaryColor(this), button));
        usage->addStretch();
        auto *figures = styledLabel(usageText(m_account.usedSeconds(), m_account.limitSeconds()), monospacedFont(11),
                                    secondaryColor(this), button);
        figures->setObjectName(kAccountName + QStringLiteral("usage"));
        usage->addWidget(figures);
        column->addLayout(usage);
        auto *bar = new QuotaBar(m_account.usedSeconds(), m_account.limitSeconds(), button);
        bar->setObjectName(kAccountName + QStringLiteral("quotaBar"));
        column->addWidget(bar);
    }
    connect(button, &QAbstractButton::clicked, this, &AccountSidebarButton::openMenu);
    return button;
}

QWidget *AccountSidebarButton::pendingRow()
{
    // A plain widget, not an AreaButton: in this state only the cancel button reacts to clicks.
    auto *row = new QWidget(this);
    row->setObjectName(kAccountName + QStringLiteral("pending"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(9);
    layout->addWidget(new BusySpinner(row));
    layout->addWidget(styledLabel(QStringLiteral("正在浏览器登录…"), textFont(12), secondaryColor(this), row));
    layout->addStretch();
    layout->addSpacing(4);
    auto *cancel = new QToolButton(row);
    cancel->setObjectName(kAccountName + QStringLiteral("cancel"));
    cancel->setText(QStringLiteral("取消"));
    cancel->setAutoRaise(true);
    cancel->setFont(textFont(11));
    setPaletteInk(cancel, QPalette::ButtonText, secondaryColor(this));
    connect(cancel, &QToolButton::clicked, this, &AccountSidebarButton::cancelBrowserLogin);
    layout->addWidget(cancel);
    return row;
}

QWidget *AccountSidebarButton::loginButton()
{
    auto *button = new AreaButton(0.06, 8, this);
    button->setObjectName(kAccountName + QStringLiteral("login"));
    button->setAccessibleName(QStringLiteral("登录 / 注册"));
    auto *row = new QHBoxLayout(button);
    row->setContentsMargins(10, 8, 10, 8);
    row->setSpacing(10);
    row->addWidget(symbolLabel(QStringLiteral("person.crop.circle"), secondaryColor(this), 22, button));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->addWidget(
        styledLabel(QStringLiteral("登录 / 注册"), textFont(13, QFont::DemiBold), primaryColor(this), button));
    texts->addWidget(styledLabel(QStringLiteral("含每月免费额度"), textFont(11), secondaryColor(this), button));
    row->addLayout(texts);
    row->addStretch();
    row->addSpacing(4);
    row->addWidget(symbolLabel(QStringLiteral("arrow.right.circle.fill"), secondaryColor(this), 16, button));
    // The row does not switch to pending here; that follows when the store reports the change.
    connect(button, &QAbstractButton::clicked, this, [this] { m_account.login(); });
    return button;
}

QFrame *AccountSidebarButton::menu() const
{
    // Null until the menu is first opened; from then on the same frame, also while it is hidden.
    return m_menu;
}

void AccountSidebarButton::openMenu()
{
    // The menu belongs to the signed-in row, and its position is taken from m_content, so both
    // must be there.
    if (m_state != State::signedIn || !m_content)
        return;
    if (!m_menu) {
        m_menu = new QFrame(nullptr, Qt::Popup);
        m_menu->setObjectName(kAccountName + QStringLiteral("menu"));
        // A press on the account button while the menu is open only closes it; replaying it would open it again.
        m_menu->setAttribute(Qt::WA_NoMouseReplay);
        // A window without a parent does not inherit this widget's font, so it is handed over when
        // the menu is built.
        m_menu->setFont(font());
        // A finished popover: a hairline border in the window's colour around a padded column, the account it
        // belongs to over the action, and the action lit while the pointer is on it.
        m_menu->setAutoFillBackground(true);
        auto *layout = new QVBoxLayout(m_menu);
        layout->setContentsMargins(6, 8, 6, 6);
        layout->setSpacing(6);
        auto *account = new QLabel(m_menu);
        account->setTextFormat(Qt::PlainText);
        account->setObjectName(kAccountName + QStringLiteral("menu.name"));
        account->setFont(textFont(TextStyle::subheadline));
        setInk(account, secondaryColor(this));
        account->setContentsMargins(6, 0, 6, 0);
        layout->addWidget(account);
        auto *divider = new QFrame(m_menu);
        divider->setFixedHeight(1);
        layout->addWidget(divider);
        auto *signOutButton = new QToolButton(m_menu);
        signOutButton->setObjectName(kAccountName + QStringLiteral("signOut"));
        signOutButton->setText(QStringLiteral("退出登录"));
        setSymbolIcon(signOutButton, QStringLiteral("rectangle.portrait.and.arrow.right"), errorColor());
        setSymbolIconSize(signOutButton);
        signOutButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        signOutButton->setAutoRaise(true);
        signOutButton->setFont(textFont(TextStyle::callout));
        signOutButton->setCursor(Qt::PointingHandCursor);
        signOutButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(signOutButton, &QToolButton::clicked, this, &AccountSidebarButton::signOut);
        layout->addWidget(signOutButton);
        // The name's cut-off width depends on this: 180 less the column's side margins (6 + 6) and
        // the label's own (6 + 6) leaves 156, the 180 - 24 used below. Change them together.
        m_menu->setFixedWidth(180);
        // The popover is a window of its own: its style sheets follow the palette of the button they belong to.
        followPalette(this, QStringLiteral("ink.menu"), [this, divider, signOutButton] {
            // The captured divider and button are children of the menu and die with it, so this
            // check also guards those two plain pointers.
            if (!m_menu)
                return;
            m_menu->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3; }")
                                      .arg(m_menu->objectName(), palette().color(QPalette::Window).name(),
                                           withAlpha(primaryColor(this), 0.18).name(QColor::HexArgb)));
            // HexArgb writes the opacity into the colour as #AARRGGBB; the plain name() would drop
            // it and give a solid line.
            divider->setStyleSheet(QStringLiteral("background: %1; border: none;")
                                       .arg(withAlpha(primaryColor(this), 0.1).name(QColor::HexArgb)));
            signOutButton->setStyleSheet(
                QStringLiteral("QToolButton { padding: 7px 6px; border: none; border-radius: 6px; text-align: left;"
                               " color: %1; background: transparent; }"
                               "QToolButton:hover { background: %2; }")
                    .arg(errorColor().name(), withAlpha(primaryColor(this), 0.07).name(QColor::HexArgb)));
        });
    }
    // The name as it is now, cut to the popover's width.
    if (auto *account = m_menu->findChild<QLabel *>(kAccountName + QStringLiteral("menu.name")))
        account->setText(account->fontMetrics().elidedText(displayName(m_account.phone()), Qt::ElideRight, 180 - 24));
    // Opens towards the page column, level with the button.
    m_menu->move(m_content->mapToGlobal(QPoint(m_content->width(), 0)));
    // Shown only after the text and position are set, so it appears in place. show() returns at
    // once; choices arrive later through the signOut() connection.
    m_menu->show();
}

void AccountSidebarButton::signOut()
{
    // The menu is only hidden because the click may come from a button inside it, which must
    // outlive this call. It is null if signOut() is called before any opening.
    if (m_menu)
        m_menu->hide();
    m_account.logout();
}

void AccountSidebarButton::cancelBrowserLogin()
{
    // Leaves the row alone; the store's change signal makes rebuild() replace it.
    m_account.cancelPendingLogin();
}

#include "moc_AccountSidebarButton.cpp"
