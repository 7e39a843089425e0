#include "../dictation/CoordinatorFixture.h"

#include "FakeSystemTrayHost.h"
#include "FakeUpdateFramework.h"
#include "TestClock.h"
#include "ui/WidgetTestKit.h"

#include "account/AppUpdateChecker.h"
#include "ui/app/MenuView.h"
#include "ui/app/StatusIcon.h"

#include "ui/IconRegistry.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace {

QStringList entryTexts(const QList<MenuEntry> &entries)
{
    QStringList out;
    for (const MenuEntry &entry : entries)
        out.append(entry.kind == MenuEntry::Kind::separator ? QStringLiteral("---") : entry.text);
    return out;
}

} // namespace

TEST(MenuViewTest, PermissionEntriesComeFirstOnlyWhenMissing)
{
    MenuModel model;
    model.micGranted = true;
    model.axGranted = true;
    model.version = "1.0";
    const QStringList tail{"---", "Quillon 主页", "历史记录",  "设置…", "关于与反馈…",
                           "---", "版本 1.0",     "检查更新…", "退出"};
    EXPECT_EQ(entryTexts(menuEntries(model)), QStringList{"登录 Quillon…"} + tail);

    model.axGranted = false;
    EXPECT_EQ(entryTexts(menuEntries(model)), (QStringList{"授权辅助功能…", "---", "登录 Quillon…"} + tail));
    model.micGranted = false;
    EXPECT_EQ(entryTexts(menuEntries(model)).mid(0, 3), (QStringList{"检查麦克风…", "授权辅助功能…", "---"}));

    model.availableVersion = "2.0";
    const MenuEntry update = menuEntries(model).at(menuEntries(model).size() - 2);
    EXPECT_EQ(update.text, QStringLiteral("发现新版本 2.0…"));
    EXPECT_FALSE(update.enabled) << "disabled while no check is possible";
}

// A build without a release feed never checks: the menu says what the about tab says instead of a dead entry.
TEST(MenuViewTest, ABuildWithoutAReleaseFeedSaysWhereUpdatesComeFrom)
{
    CoordinatorFixture f;
    for (const bool feed : {true, false}) {
        FakeUpdateFramework framework;
        framework.feed = feed;
        framework.canCheck = feed;
        TestClock clock;
        AppUpdateChecker updates(framework, clock);
        MenuView view(*f.controller, updates, [] { return AccountSnapshot{}; }, {[] {}, [] {}, [] {}});
        const QList<QAction *> actions = view.menu()->actions();
        ASSERT_GE(actions.size(), 2);
        QAction *entry = actions.at(actions.size() - 2);
        EXPECT_EQ(entry->text(), feed ? QStringLiteral("检查更新…") : QStringLiteral("随系统软件包更新")) << feed;
        EXPECT_EQ(entry->statusTip(), feed ? QString() : updates.status()) << feed;
        EXPECT_EQ(entry->isEnabled(), feed) << feed;
        EXPECT_EQ(view.menu()->findChild<QAction *>("checkForUpdates") != nullptr, feed) << feed;
    }
    EXPECT_EQ(UpdateChecker::kPackageManagerStatus, QStringLiteral("新版本随系统的软件包管理器更新（如 apt）。"));
}

TEST(MenuViewTest, TheAssistiveTechnologiesOfferSaysWhatItDoesAndGoesWhenOn)
{
    CoordinatorFixture f;
    f.permissions.setGrants(true, true);
    MenuView view(*f.controller, f.updates, [] { return AccountSnapshot{}; }, {[] {}, [] {}, [] {}});
    const auto find = [&](const QString &text) -> QAction * {
        for (QAction *action : view.menu()->actions()) {
            if (action->text() == text)
                return action;
        }
        return nullptr;
    };
    EXPECT_FALSE(view.menu()->findChild<QAction *>("enableAssistiveTechnologies")) << "on: nothing offered";

    f.permissions.setAssistiveTechnologies(false);
    QMenu *menu = view.menu();
    ASSERT_GE(menu->actions().size(), 3);
    EXPECT_EQ(menu->actions().at(0)->objectName(), QStringLiteral("enableAssistiveTechnologies"));
    EXPECT_EQ(menu->actions().at(0)->text(), QStringLiteral("打开桌面辅助技术"));
    EXPECT_TRUE(menu->actions().at(0)->toolTip().contains(PermissionManager::kAssistiveTechnologiesOffer))
        << "the entry says what it does where there is room";
    EXPECT_TRUE(Qt::mightBeRichText(menu->actions().at(0)->toolTip())) << "a rich tip wraps into lines";
    EXPECT_EQ(menu->actions().at(0)->statusTip(), PermissionManager::kAssistiveTechnologiesOffer);
    EXPECT_TRUE(menu->toolTipsVisible());
    EXPECT_FALSE(find(PermissionManager::kAssistiveTechnologiesOffer)) << "no sentence as a menu line";
    EXPECT_TRUE(menu->actions().at(1)->isSeparator());
    EXPECT_EQ(f.permissions.assistiveEnables, 0) << "offering switches nothing";

    menu->actions().at(0)->trigger();
    EXPECT_EQ(f.permissions.assistiveEnables, 1);
    EXPECT_FALSE(view.menu()->findChild<QAction *>("enableAssistiveTechnologies"));
    EXPECT_FALSE(view.menu()->findChild<QAction *>("enableAssistiveTechnologies")) << "gone once on";
}

// Every entry is short: with everything missing and a new version offered, the menu stays a menu's width.
TEST(MenuViewTest, TheMenuStaysNarrowWithEveryOfferShown)
{
    CoordinatorFixture f;
    f.permissions.setGrants(false, false);
    f.permissions.setAssistiveTechnologies(false);
    MenuView view(*f.controller, f.updates,
                  [] {
                      return AccountSnapshot{true, false, 36000, 5400};
                  },
                  {[] {}, [] {}, [] {}});
    QMenu *menu = view.menu();
    ASSERT_TRUE(menu->findChild<QAction *>("enableAssistiveTechnologies"));
    EXPECT_LE(menu->sizeHint().width(), 320) << "was about 920 px with the offer as a line of its own";
}

TEST(MenuViewTest, AccountLine)
{
    struct Case {
        AccountSnapshot account;
        const char *line;
        MenuEntry::Kind kind;
    };
    const Case cases[] = {
        {{true, false, 36000, 5400}, "剩余额度 90 / 600 分钟", MenuEntry::Kind::text},
        {{true, false, 36000, 59}, "剩余额度 0 / 600 分钟", MenuEntry::Kind::text},
        {{true, false, 36000, -120}, "剩余额度 0 / 600 分钟", MenuEntry::Kind::text},
        {{true, false, 30, 30}, "剩余额度 0 / 0 分钟", MenuEntry::Kind::text},
        {{true, false, 0, 100}, "已登录 Quillon", MenuEntry::Kind::text},
        {{false, true, 0, 0}, "正在浏览器登录…", MenuEntry::Kind::text},
        {{false, false, 36000, 5400}, "登录 Quillon…", MenuEntry::Kind::button},
    };
    for (const Case &c : cases) {
        MenuModel model;
        model.micGranted = model.axGranted = true;
        model.account = c.account;
        const MenuEntry entry = menuEntries(model).first();
        EXPECT_EQ(entry.text, QString::fromUtf8(c.line));
        EXPECT_EQ(entry.kind, c.kind) << c.line;
    }
}

TEST(MenuViewTest, ActionsSelectThePageAndAskForTheWindow)
{
    CoordinatorFixture f;
    int shown = 0;
    int logins = 0;
    AccountSnapshot account;
    MenuView view(*f.controller, f.updates, [&] { return account; }, {[&] { ++logins; }, [&] { ++shown; }, [] {}});
    ASSERT_EQ(view.menu()->objectName(), QStringLiteral("quillon.statusMenu"));
    const auto trigger = [&](const char *id) {
        QAction *action = view.menu()->findChild<QAction *>(id);
        ASSERT_TRUE(action) << id;
        action->trigger();
    };

    f.controller->setSettingsTab(SettingsTab::advanced);
    trigger("settings");
    EXPECT_EQ(f.controller->mainPage(), MainPage::settings);
    EXPECT_EQ(f.controller->settingsTab(), SettingsTab::advanced) << "the last tab stays";
    trigger("history");
    EXPECT_EQ(f.controller->mainPage(), MainPage::history);
    trigger("about");
    EXPECT_EQ(f.controller->mainPage(), MainPage::settings);
    EXPECT_EQ(f.controller->settingsTab(), SettingsTab::about);
    EXPECT_EQ(shown, 3);

    trigger("login");
    EXPECT_EQ(logins, 1);
    account.loginPending = true;
    view.rebuild();
    EXPECT_EQ(view.menu()->actions().first()->text(), QStringLiteral("正在浏览器登录…"));
    EXPECT_FALSE(view.menu()->actions().first()->isEnabled());

    f.permissions.setGrants(true, false);
    EXPECT_EQ(view.menu()->actions().first()->text(), QStringLiteral("授权辅助功能…")) << "rebuilt on the change";
    trigger("requestAccessibility");
    EXPECT_EQ(f.permissions.requests, QStringList{PermissionManager::kAccessibilityPane});
}

// The coordinator reports every change of its state; each rebuild of the menu made a StatusNotifierItem host's copy of
// it fetch the menu anew, empty meanwhile, and a click on UKUI's panel then opened nothing. A change that leaves the
// entries as they are leaves the menu, its actions included, as it is; one that changes them rebuilds it.
TEST(MenuViewTest, AChangeThatListsTheSameEntriesLeavesTheMenuAlone)
{
    CoordinatorFixture f;
    AccountSnapshot account;
    MenuView view(*f.controller, f.updates, [&] { return account; }, {[] {}, [] {}, [] {}});
    int changes = 0;
    const QList<QAction *> before = view.menu()->actions();
    ASSERT_FALSE(before.isEmpty());
    for (QAction *action : before)
        QObject::connect(action, &QObject::destroyed, [&] { ++changes; });

    Q_EMIT f.controller->changed();
    f.controller->setSettingsTab(SettingsTab::advanced);
    view.rebuild();
    EXPECT_EQ(view.menu()->actions(), before);
    EXPECT_EQ(changes, 0);

    account.loginPending = true;
    view.rebuild();
    EXPECT_GT(changes, 0) << "rebuilt for a new entry";
    EXPECT_EQ(view.menu()->actions().first()->text(), QStringLiteral("正在浏览器登录…"));
}

TEST(StatusIconTest, IdleMarkInTheTextColourElseTheSymbolAndABadge)
{
    const QImage mark = StatusIcon::render(true, "mic", false, Qt::red, 150).toImage();
    EXPECT_EQ(mark.pixelColor(25, 25), QColor(Qt::red)) << "a dot of the row";
    EXPECT_EQ(mark.pixelColor(85, 25), QColor(Qt::red)) << "the accent dot too";
    EXPECT_EQ(mark.pixelColor(5, 5).alpha(), 0) << "cut corner";

    const QImage plain = StatusIcon::render(false, "hourglass", false, Qt::blue, 36).toImage();
    const QImage badged = StatusIcon::render(false, "hourglass", true, Qt::blue, 36).toImage();
    EXPECT_NE(plain, badged);
    EXPECT_EQ(StatusIcon::toolTip(false), QStringLiteral("Quillon 菜单"));
    EXPECT_EQ(StatusIcon::toolTip(true), QStringLiteral("Quillon 菜单\nQuillon 有新版本"));
}

// An icon attached to a coordinator with both grants, without a menu, on a tray that takes it.
struct AttachedStatusIcon {
    AttachedStatusIcon()
    {
        f.permissions.setGrants(true, true);
        icon.attach(*f.controller, f.updates, nullptr);
    }
    CoordinatorFixture f;
    FakeSystemTrayHost host{true};
    StatusIcon icon{host};
};

// The icon docks before the coordinator, the grants and the update checker exist, with the mark; attached, they bring
// its look, which the tray paints from then on.
TEST(StatusIconTest, TheCoordinatorAndTheUpdateCheckerBringTheLook)
{
    struct Case {
        const char *name;
        bool mic, ax, update;
    };
    for (const Case &c :
         {Case{"both granted: the mark", true, true, false}, Case{"a grant missing: the warning", true, false, false},
          Case{"none granted: the warning", false, false, false},
          Case{"an update known: the mark with its badge", true, true, true}}) {
        SCOPED_TRACE(c.name);
        CoordinatorFixture f;
        f.permissions.setGrants(c.mic, c.ax);
        if (c.update)
            f.updates.available = QStringLiteral("9.9.9");
        FakeSystemTrayHost host{true};
        StatusIcon icon{host};
        const qint64 early = icon.trayIcon()->icon().cacheKey();
        EXPECT_FALSE(icon.trayIcon()->icon().isNull()) << "the tray shows no icon without a pixmap";
        EXPECT_FALSE(icon.trayIcon()->contextMenu());
        QMenu menu;
        icon.attach(*f.controller, f.updates, &menu);
        const QImage shown = icon.trayIcon()->icon().pixmap(StatusIcon::kSize).toImage();
        const QColor color = QApplication::palette().color(QPalette::WindowText);
        const bool mark = c.mic && c.ax;
        EXPECT_EQ(shown, StatusIcon::render(mark, mark ? QString() : QStringLiteral("exclamationmark.triangle"),
                                            c.update, color)
                             .toImage());
        EXPECT_EQ(icon.trayIcon()->toolTip(), StatusIcon::toolTip(c.update));
        EXPECT_EQ(icon.trayIcon()->icon().cacheKey() == early, mark && !c.update) << "the mark stays the same icon";
        EXPECT_EQ(icon.trayIcon()->contextMenu(), &menu);
    }
}

// Each change of the coordinator refreshes the icon; a look shown before must come back as the same icon, or every
// dictation leaves new pixmaps in Qt's pixmap cache.
TEST(StatusIconTest, ALookShownBeforeReusesItsIcon)
{
    AttachedStatusIcon attached;
    CoordinatorFixture &f = attached.f;
    StatusIcon &icon = attached.icon;
    const qint64 idle = icon.trayIcon()->icon().cacheKey();
    f.permissions.setGrants(true, false);
    const qint64 warning = icon.trayIcon()->icon().cacheKey();
    EXPECT_NE(warning, idle);
    for (int i = 0; i < 20; ++i) {
        f.permissions.setGrants(true, true);
        EXPECT_EQ(icon.trayIcon()->icon().cacheKey(), idle) << i;
        f.permissions.setGrants(true, false);
        EXPECT_EQ(icon.trayIcon()->icon().cacheKey(), warning) << i;
    }
    icon.refresh();
    EXPECT_EQ(icon.trayIcon()->icon().cacheKey(), warning);

    // The registry's own drawings likewise: one icon per symbol and colour.
    EXPECT_EQ(IconRegistry::icon("trash", Qt::red).cacheKey(), IconRegistry::icon("trash", Qt::red).cacheKey());
    EXPECT_NE(IconRegistry::icon("trash", Qt::red).cacheKey(), IconRegistry::icon("trash", Qt::blue).cacheKey());
}

// The tray asks for the size of its slot (16, 22 or 24 pixels, twice that at scale 2) and may paint the icon into it or
// take a pixmap: the icon is drawn for that size, every pixel of the mark whole (no grey smear), within the slot and
// filling it.
TEST(StatusIconTest, DrawnForEverySizeTheTrayAsksCrispAndInBounds)
{
    AttachedStatusIcon attached;
    CoordinatorFixture &f = attached.f;
    StatusIcon &status = attached.icon;
    const QIcon icon = status.trayIcon()->icon();
    const QColor color = QApplication::palette().color(QPalette::WindowText);

    struct Slot {
        int side;
        qreal scale;
    };
    QImage sheet(8 * (16 + 22 + 24 + 32 + 44 + 48 + 6 * 4), 8 * 48, QImage::Format_ARGB32);
    sheet.fill(Qt::white);
    QPainter sheetPainter(&sheet);
    int sheetX = 0;
    for (const Slot slot : {Slot{16, 1}, Slot{22, 1}, Slot{24, 1}, Slot{16, 2}, Slot{22, 2}, Slot{24, 2}}) {
        SCOPED_TRACE(QStringLiteral("%1 px at scale %2").arg(slot.side).arg(slot.scale).toStdString());
        const int pixels = int(slot.side * slot.scale);
        const QImage taken = icon.pixmap(QSize(slot.side, slot.side), slot.scale).toImage();
        ASSERT_EQ(taken.size(), QSize(pixels, pixels)) << "drawn for the slot, not scaled from another size";

        // Painted into the slot, as an XEmbed tray paints it: the same pixels.
        QImage painted(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
        painted.setDevicePixelRatio(slot.scale);
        painted.fill(Qt::transparent);
        {
            QPainter painter(&painted);
            icon.paint(&painter, QRect(0, 0, slot.side, slot.side));
        }
        EXPECT_EQ(painted.convertToFormat(QImage::Format_ARGB32), taken.convertToFormat(QImage::Format_ARGB32));

        QRect drawn;
        int partial = 0;
        for (int y = 0; y < pixels; ++y) {
            for (int x = 0; x < pixels; ++x) {
                const QColor pixel = taken.pixelColor(x, y);
                if (pixel.alpha() == 0)
                    continue;
                partial += pixel.alpha() != 255;
                if (pixel.alpha() == 255) {
                    EXPECT_EQ(pixel.rgb(), color.rgb()) << x << "," << y;
                }
                drawn = drawn.united(QRect(x, y, 1, 1));
            }
        }
        EXPECT_EQ(partial, 0) << "every dot on whole pixels";
        EXPECT_GE(drawn.width(), pixels * 15 / 16) << "fills the slot";
        EXPECT_GE(drawn.height(), pixels * 15 / 16);
        EXPECT_TRUE(QRect(0, 0, pixels, pixels).contains(drawn));
        // The dotted row under the top edge keeps its gaps: its dots are apart at every size.
        const int rowY = drawn.top() + (drawn.height() * 5) / 30;
        int dotsInRow = 0;
        for (int x = 1; x < pixels; ++x)
            dotsInRow += taken.pixelColor(x, rowY).alpha() == 255 && taken.pixelColor(x - 1, rowY).alpha() == 0;
        EXPECT_GE(dotsInRow, 5) << "the row of dots and the accent, between the frame's sides";

        sheetPainter.drawImage(QRect(sheetX, 0, pixels * 8, pixels * 8), taken);
        sheetX += pixels * 8 + 32;
    }
    sheetPainter.end();
    WidgetTestKit::saveArtifact(sheet, QStringLiteral("status-icon-sizes"));

    // What a StatusNotifierItem host is offered: each size drawn at its own size.
    const QList<QSize> offered = icon.availableSizes();
    EXPECT_TRUE(offered.contains(QSize(16, 16)) && offered.contains(QSize(22, 22)) && offered.contains(QSize(24, 24)));
    for (const QSize &size : offered)
        EXPECT_EQ(icon.pixmap(size, 1.0).size(), size);

    // The other looks too: the warning with the update badge, drawn at the slot's size.
    f.permissions.setGrants(true, false);
    f.updates.available = QStringLiteral("9.9.9");
    status.refresh();
    for (int side : {16, 22, 24}) {
        const QImage warning = status.trayIcon()->icon().pixmap(QSize(side, side), 1.0).toImage();
        EXPECT_EQ(warning.size(), QSize(side, side));
        EXPECT_EQ(warning,
                  StatusIcon::render(false, QStringLiteral("exclamationmark.triangle"), true, color, side).toImage());
    }
}

// A panel's look need not be the application's: a light xfce4-panel under Breeze Dark colours got a white icon, a dark
// panel under the light look a black one, all but invisible. The icon takes the ink the tray host names, follows it as
// it changes, and keeps the palette's text colour where the host names none.
TEST(StatusIconTest, DrawnInTheInkTheTrayAsksFor)
{
    AttachedStatusIcon attached;
    CoordinatorFixture &f = attached.f;
    FakeSystemTrayHost &host = attached.host;
    StatusIcon &icon = attached.icon;
    const auto shown = [&] { return icon.trayIcon()->icon().pixmap(StatusIcon::kSize).toImage(); };
    const auto drawn = [](bool mark, const QColor &ink) {
        return StatusIcon::render(mark, mark ? QString() : QStringLiteral("exclamationmark.triangle"), false, ink)
            .toImage();
    };
    const QColor palette = QApplication::palette().color(QPalette::WindowText);
    EXPECT_EQ(shown(), drawn(true, palette)) << "no ink named: the palette's text colour";

    const QColor panelInk(0xee, 0xee, 0xec); // xfce4-panel's dark look names #eeeeec
    ASSERT_NE(panelInk, palette);
    host.setInk(panelInk);
    EXPECT_EQ(shown(), drawn(true, panelInk));
    f.permissions.setGrants(true, false);
    EXPECT_EQ(shown(), drawn(false, panelInk)) << "every look in the tray's ink";

    host.setInk(std::nullopt);
    EXPECT_EQ(shown(), drawn(false, palette));
}

// The ink named, or the text colour, need not read on the panel: UKUI's panel (16,27,30) names none and got the black
// text (1.20:1), LXQt's black panel likewise, and xfce4-panel keeps naming its light look's dark grey after a switch to
// Adwaita-dark. Where the panel behind the icon has been measured, the icon keeps 4.5:1 on it.
TEST(StatusIconTest, ReadsOnThePanelBehindIt)
{
    const QColor text(0, 0, 0);
    const QColor white(255, 255, 255);
    const QColor xfceLightInk(0x2e, 0x34, 0x36);
    const QColor xfceDarkInk(0xee, 0xee, 0xec);
    const struct {
        const char *name;
        std::optional<QColor> named;
        std::optional<QColor> ground;
        QColor ink;
    } cases[] = {
        {"UKUI's panel, no ink named", std::nullopt, QColor(16, 27, 30), white},
        {"LXQt's black panel", std::nullopt, QColor(0, 0, 0), white},
        {"xfce4-panel after a live switch to dark, its old ink named", xfceLightInk, QColor(53, 53, 53), white},
        {"xfce4-panel after a live switch to light, its old ink named", xfceDarkInk, QColor(246, 245, 244), text},
        {"the named ink reads on its panel", xfceDarkInk, QColor(53, 53, 53), xfceDarkInk},
        {"the text reads on a light panel", std::nullopt, QColor(239, 240, 241), text},
        {"a mid-grey panel: the text, where the named ink does not read", xfceLightInk, QColor(118, 118, 118), text},
        {"no panel measured: the named ink", xfceLightInk, std::nullopt, xfceLightInk},
        {"no panel measured, none named: the text", std::nullopt, std::nullopt, text},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QColor ink = StatusIcon::ink(c.named, text, c.ground);
        EXPECT_EQ(ink, c.ink);
        if (c.ground) {
            EXPECT_GE(WidgetTestKit::contrast(ink, *c.ground), StatusIcon::kLeastPanelContrast);
        }
    }

    // The icon itself follows the panel's measured look as it changes.
    AttachedStatusIcon attached;
    FakeSystemTrayHost &host = attached.host;
    const auto shown = [&] { return attached.icon.trayIcon()->icon().pixmap(StatusIcon::kSize).toImage(); };
    const QColor palette = QApplication::palette().color(QPalette::WindowText);
    host.setInk(xfceLightInk);
    host.setGround(QColor(53, 53, 53));
    EXPECT_EQ(shown(), StatusIcon::render(true, QString(), false, white).toImage());
    host.setGround(QColor(246, 245, 244));
    EXPECT_EQ(shown(), StatusIcon::render(true, QString(), false, xfceLightInk).toImage());
    host.setInk(std::nullopt);
    host.setGround(std::nullopt);
    EXPECT_EQ(shown(), StatusIcon::render(true, QString(), false, palette).toImage());
}
