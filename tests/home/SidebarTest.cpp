/*
 * Checks the main window's sidebar: its navigation rows, the quota bar and the account area at its
 * foot. Page changes go through the shared controller, so a click on a row and a change made
 * elsewhere must both end in the same selection. The account area is driven through the account
 * store: the tests sign in, cancel, set usage and sign out, then look up its child widgets by
 * object name. Drawing is checked on grabbed images, by the colour and alpha of chosen pixels.
 * Some checks run without a turn of the event loop, which makes an immediate update part of what
 * is tested.
 */
#include "HomeFixture.h"

#include "ui/IconRegistry.h"
#include "ui/main-window/AccountSidebarButton.h"
#include "ui/main-window/MainWindow.h"
#include "ui/main-window/SidebarItem.h"
#include "ui/main-window/SidebarNav.h"
#include "ui/main-window/components/QuotaBar.h"
#include "ui/main-window/components/TailElidedLabel.h"

#include <QAccessible>
#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// Requests to this path are counted to see whether showing the account area asked for the profile
// again.
const QString kMePath = QStringLiteral("/v1/me");

} // namespace

// Clicks a row, then moves the page through the controller, and compares the selection after each
// step. The accessible name, value and state are checked with it, since a screen reader has no
// other sign of the current page than these.
TEST_F(HomeFixture, SidebarFollowsThePageAndSaysWhichIsCurrent)
{
    settings.setValue("onboarding.shown", true);
    MainWindow window(*controller, settings);
    window.show();
    SidebarNav *nav = window.sidebarNav();
    ASSERT_TRUE(nav);
    // Collects every selected row instead of stopping at the first, so two rows selected at once,
    // or none, fail the comparison as well as a wrong one.
    auto selected = [&] {
        QStringList names;
        for (MainPage page : allMainPages()) {
            if (nav->item(page)->isSelected())
                names.append(toString(page));
        }
        return names;
    };
    EXPECT_EQ(selected(), QStringList({"home"}));

    SidebarItem *home = WidgetTestKit::requireChild<SidebarItem>(&window, "quillon.navigation.home");
    // Qt keeps the interface and owns it, so it is not deleted here. The same pointer is read
    // again after the click below: its texts and state must come from the row as it is then.
    QAccessibleInterface *a11y = QAccessible::queryAccessibleInterface(home);
    ASSERT_TRUE(a11y);
    EXPECT_EQ(a11y->text(QAccessible::Name), QStringLiteral("首页"));
    EXPECT_EQ(a11y->text(QAccessible::Value), QStringLiteral("当前页面"));
    EXPECT_EQ(a11y->text(QAccessible::Description), QStringLiteral("打开 Quillon 的首页页面。"));
    EXPECT_EQ(home->toolTip(), QStringLiteral("打开 Quillon 的首页页面。"));
    EXPECT_TRUE(a11y->state().selected);

    WidgetTestKit::click(WidgetTestKit::requireChild<SidebarItem>(&window, "quillon.navigation.history"));
    EXPECT_EQ(controller->mainPage(), MainPage::history);
    EXPECT_EQ(selected(), QStringList({"history"}));
    EXPECT_EQ(a11y->text(QAccessible::Value), QStringLiteral("未选中"));
    EXPECT_FALSE(a11y->state().selected);

    controller->setMainPage(MainPage::dictionary);
    EXPECT_EQ(selected(), QStringList({"dictionary"})) << "a change made elsewhere moves the selection";
    // A click on the row of the current page must not toggle it off or leave the page.
    WidgetTestKit::click(nav->item(MainPage::dictionary));
    EXPECT_EQ(controller->mainPage(), MainPage::dictionary);
    EXPECT_EQ(window.currentPage()->objectName(), QStringLiteral("quillon.page.dictionary"));
}

// Puts four rows side by side, one for each mix of selected and hovered, and compares single
// pixels of them. A selected row has the same fill with and without the pointer; hovering alone
// gives a faint tint.
TEST_F(HomeFixture, SidebarRowsDrawSelectionAndHover)
{
    QWidget holder;
    SidebarItem selected(MainPage::home, &holder);
    SidebarItem hovered(MainPage::history, &holder);
    SidebarItem plain(MainPage::speaker, &holder);
    SidebarItem hoveredSelected(MainPage::settings, &holder);
    auto *column = new QVBoxLayout(&holder);
    for (SidebarItem *item : {&selected, &hovered, &plain, &hoveredSelected}) {
        item->setFixedSize(190, 38);
        column->addWidget(item);
    }
    selected.setSelected(true);
    hoveredSelected.setSelected(true);
    holder.show();
    // The plain hovered row comes last and is asserted to be hovered, because the alpha checks on
    // it further down would mean nothing otherwise.
    WidgetTestKit::hover(&hoveredSelected);
    WidgetTestKit::hover(&hovered);
    ASSERT_TRUE(hovered.isHovered());

    const QColor base = holder.palette().color(QPalette::Base);
    const QColor ink = holder.palette().color(QPalette::WindowText);
    // The rows are 190 by 38, so this point is at half height and 10 pixels from the right end.
    const QPoint inside(180, 19); // right of the title, away from the edges
    const QPoint edge(95, 0);     // on the top edge
    for (SidebarItem *item : {&selected, &hoveredSelected}) {
        const QImage image = WidgetTestKit::grabImage(item);
        EXPECT_PIXEL(image, inside, base, 2) << "the control fill, whether hovered or not";
        // Two checks for one outline: the pixel has to differ from the fill, and its alpha shows
        // that something is really drawn there, as a transparent pixel could differ from the fill
        // too.
        EXPECT_GT(WidgetTestKit::colorDistance(image.pixelColor(edge), base), 8) << "the outline";
        EXPECT_GT(image.pixelColor(edge).alpha(), 100) << "the outline";
    }
    const QImage hoverImage = WidgetTestKit::grabImage(&hovered);
    // 0.05 × 255 is 12.75, hence 13, with 2 to spare for rounding.
    EXPECT_NEAR(hoverImage.pixelColor(inside).alpha(), 13, 2) << "5 % of the text colour";
    // The mask drops the alpha byte, which was checked just before, and leaves red, green and
    // blue.
    EXPECT_EQ(hoverImage.pixelColor(inside).rgb() & 0xffffff, ink.rgb() & 0xffffff);
    EXPECT_EQ(WidgetTestKit::grabImage(&plain).pixelColor(inside).alpha(), 0) << "nothing behind a plain row";
    EXPECT_EQ(WidgetTestKit::grabImage(&plain).pixelColor(edge).alpha(), 0) << "and no outline";
    // The tint itself may reach the edge with its alpha of about 13; 20 leaves room for that but
    // not for an outline, which has more than 100 on a selected row.
    EXPECT_LT(hoverImage.pixelColor(edge).alpha(), 20) << "hovering adds no outline";
}

// Draws the bar 200 pixels wide and probes it on both sides of the expected end of the fill. 90 of
// 600 is 0.15, so the fill ends at x = 30: x = 28 must be filled and x = 32 must show the track.
TEST(QuotaBarTest, FillEndsAtTheUsedShare)
{
    WidgetTestKit::useTestLook();
    struct Case {
        qint64 used, limit;
        int fillEnd; // first x without the fill
    };
    // Use above the limit fills the bar and no more. With a limit of 0 there is no share to
    // compute: no use gives an empty bar, any use here gives a full one.
    const Case cases[] = {
        {90, 600, 30}, {700, 600, 200},
        {-60, 600, 0}, // a negative use from a bad reply: empty, nothing drawn outside the bar
        {0, 0, 0},     {5, 0, 200},
    };
    for (const Case &c : cases) {
        QuotaBar bar(c.used, c.limit);
        bar.resize(200, QuotaBar::kHeight);
        const QImage image = WidgetTestKit::grabImage(&bar);
        const int y = QuotaBar::kHeight / 2;
        // The track is 8 % opaque: 0.08 × 255 is 20.4, cut to 20.
        const int track = int(0.08 * 255);
        // With the fill ending at 0 the probe would lie at x = -2, outside the image. The guard
        // below does the same for a full bar, whose probe would lie at x = 202.
        if (c.fillEnd > 4) {
            EXPECT_GT(image.pixelColor(c.fillEnd - 2, y).alpha(), 200) << c.used << "/" << c.limit;
        }
        if (c.fillEnd < 196) {
            EXPECT_NEAR(image.pixelColor(c.fillEnd + 2, y).alpha(), track, 2) << c.used << "/" << c.limit;
        }
    }
    EXPECT_DOUBLE_EQ(QuotaBar::fraction(-60, 600), 0.0);
    EXPECT_DOUBLE_EQ(QuotaBar::fraction(90, 600), 0.15);
}

// Covers the account area's static helpers, which need no widget: the masked name, the usage text
// and the choice of state.
TEST(AccountAreaTest, NamesUsageAndStates)
{
    // Symbols the account area and the home page draw through variables or helpers the coverage scan cannot see.
    for (const char *symbol : {"person.fill", "person.crop.circle", "person.crop.circle.badge.plus",
                               "arrow.right.circle.fill", "arrow.right", "rectangle.portrait.and.arrow.right",
                               "checkmark.circle", "circle", "key.fill", "exclamationmark.triangle.fill", "xmark"})
        EXPECT_TRUE(IconRegistry::hasSymbol(QString::fromUtf8(symbol))) << symbol;

    struct Name {
        QString phone;
        QString shown;
    };
    // Only names of exactly 11 characters are masked here, to the first 3 and the last 4; those of
    // 10 and 12 stay whole, and an empty one gets a general text. The emoji counts as one
    // character although it takes two UTF-16 units: counting units would give 12 and leave the
    // name unmasked, or cut the emoji in half.
    const Name names[] = {
        {"13812345678", "138****5678"},
        {"", "已登录"},
        {"1381234567", "1381234567"},
        {"+86138123456", "+86138123456"},
        {QStringLiteral("abc😀efghijk"), QStringLiteral("abc****hijk")},
        {QStringLiteral("ab😀defghijk"), QStringLiteral("ab😀****hijk")},
    };
    for (const Name &n : names)
        EXPECT_EQ(AccountSidebarButton::displayName(n.phone), n.shown) << n.phone.toStdString();
    // Both figures are seconds turned into whole minutes, rounded down: 59 s is 0, and 750 s is
    // 12.5, shown as 12.
    EXPECT_EQ(AccountSidebarButton::usageText(59, 3600), QStringLiteral("0 / 60 分钟"));
    EXPECT_EQ(AccountSidebarButton::usageText(750, 36000), QStringLiteral("12 / 600 分钟"));
    using State = AccountSidebarButton::State;
    // The first argument wins: an account that is signed in shows as such even while a login is
    // still marked pending.
    EXPECT_EQ(AccountSidebarButton::stateOf(true, true), State::signedIn);
    EXPECT_EQ(AccountSidebarButton::stateOf(false, true), State::pending);
    EXPECT_EQ(AccountSidebarButton::stateOf(false, false), State::signedOut);
}

// Walks one account area through login, cancel, sign-in, usage, menu and sign-out. The steps build
// on each other, so their order matters.
TEST_F(HomeFixture, AccountAreaSignsInCancelsAndSignsOut)
{
    AccountSidebarButton area(account);
    area.resize(212, 120);
    area.show();
    drainEvents();
    EXPECT_EQ(service.requestCount(kMePath), 0) << "signed out: the refresh returns at once";
    ASSERT_TRUE(WidgetTestKit::requireChild<QWidget>(&area, "quillon.account.login"));

    WidgetTestKit::click(WidgetTestKit::requireChild<QWidget>(&area, "quillon.account.login"));
    EXPECT_EQ(desktop.opened.size(), 1);
    EXPECT_EQ(area.state(), AccountSidebarButton::State::pending);
    ASSERT_TRUE(WidgetTestKit::requireChild<QWidget>(&area, "quillon.account.pending"));
    WidgetTestKit::click(WidgetTestKit::requireChild<QWidget>(&area, "quillon.account.cancel"));
    EXPECT_EQ(area.state(), AccountSidebarButton::State::signedOut);
    // No event turn lies between the click and these lookups, so the pending row must already be
    // out of the area's children, not merely waiting for its deletion.
    EXPECT_TRUE(area.findChild<QWidget *>("quillon.account.login")) << "at once, the browser page stays open";
    EXPECT_FALSE(area.findChild<QWidget *>("quillon.account.pending"));
    EXPECT_FALSE(account.loginPending());

    signIn();
    EXPECT_EQ(area.state(), AccountSidebarButton::State::signedIn);
    drainEvents();
    EXPECT_TRUE(WidgetTestKit::requireChild<QWidget>(&area, "quillon.account.signedIn")->isVisible());
    EXPECT_EQ(WidgetTestKit::requireChild<TailElidedLabel>(&area, "quillon.account.name")->fullText(),
              QStringLiteral("138****0000"));
    // Used, limit and remaining seconds: 3600 − 59 = 3541.
    setUsage(59, 3600, 3541);
    EXPECT_EQ(WidgetTestKit::requireChild<QLabel>(&area, "quillon.account.usage")->text(),
              QStringLiteral("0 / 60 分钟"));
    EXPECT_TRUE(area.findChild<QuotaBar *>("quillon.account.quotaBar"));
    setUsage(0, 0, 0);
    EXPECT_FALSE(area.findChild<QLabel *>("quillon.account.usage")) << "no limit: no usage row";
    EXPECT_FALSE(area.findChild<QuotaBar *>("quillon.account.quotaBar"));

    // Showing again refreshes the profile once.
    const int before = service.requestCount(kMePath);
    // The count is compared with the one taken just before, because signing in may have asked for
    // the profile already.
    area.hide();
    area.show();
    ASSERT_TRUE(pumpUntil([&] { return service.requestCount(kMePath) == before + 1; }));
    drainEvents();

    WidgetTestKit::click(WidgetTestKit::requireChild<QWidget>(&area, "quillon.account.signedIn"));
    ASSERT_TRUE(area.menu());
    EXPECT_TRUE(area.menu()->isVisible());
    EXPECT_EQ(area.menu()->width(), 180);
    // Without this attribute Qt may replay the press that closes a popup to the widget below it;
    // on the account row that would open the menu again.
    EXPECT_TRUE(area.menu()->testAttribute(Qt::WA_NoMouseReplay));
    // A finished popover: whose account it is above the action, the action padded like a menu entry.
    EXPECT_EQ(WidgetTestKit::requireChild<QLabel>(area.menu(), "quillon.account.menu.name")->text(),
              AccountSidebarButton::displayName(account.phone()));
    EXPECT_GE(WidgetTestKit::requireChild<QWidget>(area.menu(), "quillon.account.signOut")->sizeHint().height(), 28);
    EXPECT_GE(area.menu()->sizeHint().height(), 60) << "was one bare entry";
    // One entry is added for each change of the login state, so the comparison below also proves
    // that signing out reports exactly one change.
    QList<bool> menuShownAtSignOut;
    QObject::connect(&account, &AccountStore::loggedInChanged,
                     [&] { menuShownAtSignOut.append(area.menu()->isVisible()); });
    const int logouts = service.requestCount(QStringLiteral("/v1/auth/logout"));
    WidgetTestKit::click(WidgetTestKit::requireChild<QWidget>(area.menu(), "quillon.account.signOut"));
    EXPECT_EQ(menuShownAtSignOut, QList<bool>({false})) << "the menu closes before the store signs out";
    EXPECT_FALSE(account.isLoggedIn());
    EXPECT_EQ(area.state(), AccountSidebarButton::State::signedOut);
    EXPECT_TRUE(area.findChild<QWidget *>("quillon.account.login"));
    // The account is signed out locally before the logout request has been seen; this lets the
    // event loop run so that the request can reach the service.
    pumpUntil([&] { return service.requestCount(QStringLiteral("/v1/auth/logout")) > logouts; });
}

// Uses the window's default size, where the sidebar has the width a user first sees, and checks
// that the masked name fits without widening the sidebar past its maximum.
TEST_F(HomeFixture, TheSignedInNameShowsWholeInTheSidebar)
{
    settings.setValue("onboarding.shown", true);
    signIn();
    MainWindow window(*controller, settings);
    window.setAccountArea(new AccountSidebarButton(account));
    window.resize(MainWindow::kDefaultSize);
    window.show();
    drainEvents();
    auto *name = WidgetTestKit::requireChild<TailElidedLabel>(&window, "quillon.account.name");
    ASSERT_EQ(name->fullText(), QStringLiteral("138****0000"));
    // The text on screen is compared with the uncut one, and then the width with what the font
    // needs, so a label that clips without an ellipsis fails too.
    EXPECT_EQ(name->text(), name->fullText()) << "cut to " << name->text().toStdString();
    EXPECT_GE(name->width(), name->fontMetrics().horizontalAdvance(name->fullText()));
    EXPECT_LE(window.sidebar()->width(), MainWindow::kSidebarMax);
    // The plan badge beside it is not squeezed either.
    QWidget *area = WidgetTestKit::requireChild<QWidget>(&window, "quillon.account.signedIn");
    // Direct children only: a child's geometry is in its parent's coordinates, so deeper widgets
    // could not be compared with the width of this area.
    for (QWidget *child : area->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        EXPECT_LE(child->geometry().right(), area->width()) << child->metaObject()->className();
    WidgetTestKit::saveArtifact(WidgetTestKit::grabImage(window.sidebar()), QStringLiteral("sidebar-signed-in"));
}
