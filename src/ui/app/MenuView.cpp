/*
 * Keeps a menu in step with the application's state. model() gathers that state, menuEntries()
 * turns it into a plain list without touching a widget, and rebuild() makes actions of the list
 * when it differs from the one shown. A click travels back as the entry's id to run(), which calls
 * the controller, its permissions, the updates or the action callbacks. A new button therefore
 * needs an id in menuEntries() and the same id in run(), which ignores ids it does not know.
 */
#include "ui/app/MenuView.h"

#include "account/UpdateChecker.h"
#include "dictation/AppController.h"
#include "platform/PermissionManager.h"
#include "support/AppInfo.h"

#include <QMenu>

#include <stdexcept>

QString quotaLine(qint64 remainingSeconds, qint64 limitSeconds)
{
    // Whole minutes, rounded down: 119 seconds left of 3600 read as 1 / 60. A negative remainder
    // counts as 0.
    const qint64 remaining = std::max<qint64>(remainingSeconds, 0) / 60;
    const qint64 limit = limitSeconds / 60;
    return QStringLiteral("剩余额度 %1 / %2 分钟").arg(remaining).arg(limit);
}

QList<MenuEntry> menuEntries(const MenuModel &model)
{
    using Kind = MenuEntry::Kind;
    QList<MenuEntry> entries;
    if (!model.micGranted)
        entries.append({Kind::button, QStringLiteral("检查麦克风…"), QStringLiteral("requestMicrophone")});
    if (!model.axGranted)
        entries.append({Kind::button, QStringLiteral("授权辅助功能…"), QStringLiteral("requestAccessibility")});
    if (!model.assistiveTechnologiesOn) {
        // What the switch does is too long for a menu line: it goes with the entry as its tooltip.
        MenuEntry offer{Kind::button, QStringLiteral("打开桌面辅助技术"),
                        QStringLiteral("enableAssistiveTechnologies")};
        offer.toolTip = PermissionManager::kAssistiveTechnologiesOffer;
        entries.append(offer);
    }
    // The separator follows only when at least one of the three offers above was added, so the
    // menu does not begin with a line.
    if (!model.micGranted || !model.axGranted || !model.assistiveTechnologiesOn)
        entries.append({Kind::separator});
    // The first match wins: a login that has succeeded outranks one still pending, and without a
    // limit of at least one second only the login itself is stated.
    if (model.account.loggedIn && model.account.limitSeconds >= 1)
        entries.append({Kind::text, quotaLine(model.account.remainingSeconds, model.account.limitSeconds), {}, false});
    else if (model.account.loggedIn)
        entries.append({Kind::text, QStringLiteral("已登录 Quillon"), {}, false});
    else if (model.account.loginPending)
        entries.append({Kind::text, QStringLiteral("正在浏览器登录…"), {}, false});
    else
        entries.append({Kind::button, QStringLiteral("登录 Quillon…"), QStringLiteral("login")});
    entries.append({Kind::separator});
    entries.append({Kind::button, QStringLiteral("Quillon 主页"), QStringLiteral("home")});
    entries.append({Kind::button, QStringLiteral("历史记录"), QStringLiteral("history")});
    entries.append({Kind::button, QStringLiteral("设置…"), QStringLiteral("settings"), true,
                    QKeySequence(Qt::CTRL | Qt::Key_Comma)});
    entries.append({Kind::button, QStringLiteral("关于与反馈…"), QStringLiteral("about")});
    entries.append({Kind::separator});
    // Text entries have no id and are not enabled: they inform and cannot be chosen.
    entries.append({Kind::text, QStringLiteral("版本 ") + model.version, {}, false});
    const QString update = model.availableVersion
                               ? QStringLiteral("发现新版本 ") + *model.availableVersion + QStringLiteral("…")
                               : QStringLiteral("检查更新…");
    // Without a release feed nothing can be checked: the entry says where updates come from, in short, and the about
    // tab's sentence is its tooltip, so the menu stays a menu's width.
    if (model.hasUpdateFeed)
        entries.append({Kind::button, update, QStringLiteral("checkForUpdates"), model.canCheckForUpdates});
    else
        entries.append(
            {Kind::text, QStringLiteral("随系统软件包更新"), {}, false, {}, UpdateChecker::kPackageManagerStatus});
    entries.append(
        {Kind::button, QStringLiteral("退出"), QStringLiteral("quit"), true, QKeySequence(Qt::CTRL | Qt::Key_Q)});
    return entries;
}

MenuView::MenuView(AppController &controller, UpdateChecker &updates, std::function<AccountSnapshot()> account,
                   Actions actions, QObject *parent)
    : QObject(parent)
    , m_controller(controller)
    , m_updates(updates)
    , m_account(std::move(account))
    , m_actions(std::move(actions))
    , m_menu(new QMenu)
{
    // An empty callback is refused here instead of failing at its first call, which for the
    // account snapshot is the rebuild() below.
    if (!m_account || !m_actions.login || !m_actions.showMainWindow || !m_actions.quit)
        throw std::invalid_argument("MenuView needs the account snapshot and every action");
    m_menu->setObjectName(QStringLiteral("quillon.statusMenu"));
    m_menu->setToolTipsVisible(true);
    // The account snapshot has no signal connected here; it is read anew whenever one of these two
    // arrives.
    connect(&m_controller, &AppController::changed, this, &MenuView::rebuild);
    connect(&m_updates, &UpdateChecker::changed, this, &MenuView::rebuild);
    // Fills the menu at once, without waiting for a first change.
    rebuild();
}

MenuView::~MenuView()
{
    // The menu was created without a parent, since a plain QObject cannot be a widget's parent, so
    // it is deleted by hand.
    delete m_menu;
}

MenuModel MenuView::model() const
{
    MenuModel model;
    model.micGranted = m_controller.permissions().micGranted();
    model.axGranted = m_controller.permissions().axGranted();
    model.assistiveTechnologiesOn = m_controller.permissions().assistiveTechnologiesOn();
    model.account = m_account();
    model.version = appVersionString();
    model.availableVersion = m_updates.availableVersion();
    model.canCheckForUpdates = m_updates.canCheckForUpdates();
    model.hasUpdateFeed = m_updates.hasFeed();
    return model;
}

void MenuView::rebuild()
{
    const QList<MenuEntry> entries = menuEntries(model());
    // A signal that changes nothing in the list leaves the actions alone, even in an open menu. A
    // quota falling from 659 to 610 seconds still reads 10 minutes, so it causes no rebuild.
    if (entries == m_shown)
        return;
    m_shown = entries;
    // Clearing also deletes the actions the menu owns, and their connections go with them, so no
    // old click handler is left behind.
    m_menu->clear();
    for (const MenuEntry &entry : entries) {
        if (entry.kind == MenuEntry::Kind::separator) {
            m_menu->addSeparator();
            continue;
        }
        QAction *action = m_menu->addAction(entry.text);
        // Only a button can be enabled; a text entry stays grey whatever its flag says.
        action->setEnabled(entry.kind == MenuEntry::Kind::button && entry.enabled);
        action->setObjectName(entry.id);
        if (!entry.toolTip.isEmpty()) {
            // As rich text, so that the tip wraps into a few lines instead of one line across the screen.
            action->setToolTip(QStringLiteral("<p>") + entry.toolTip.toHtmlEscaped() + QStringLiteral("</p>"));
            action->setStatusTip(entry.toolTip);
        }
        if (!entry.shortcut.isEmpty()) {
            // Shown beside the entry; the keys themselves act in the main window only.
            action->setShortcut(entry.shortcut);
            action->setShortcutContext(Qt::WidgetShortcut);
        }
        if (entry.kind == MenuEntry::Kind::button) {
            // The lambda keeps its own copy of the id, because entry is a reference into a list
            // that does not last until the click.
            const QString id = entry.id;
            connect(action, &QAction::triggered, this, [this, id] { run(id); });
        }
    }
}

void MenuView::run(const QString &id)
{
    // These ids must match those in menuEntries() letter for letter; a mismatch raises no error,
    // the click just does nothing.
    if (id == QLatin1String("requestMicrophone"))
        m_controller.permissions().requestMicrophone();
    else if (id == QLatin1String("requestAccessibility"))
        m_controller.permissions().requestAccessibility();
    else if (id == QLatin1String("enableAssistiveTechnologies"))
        m_controller.permissions().enableAssistiveTechnologies();
    else if (id == QLatin1String("login"))
        m_actions.login();
    else if (id == QLatin1String("home"))
        openMainWindow(MainPage::home);
    else if (id == QLatin1String("history"))
        openMainWindow(MainPage::history);
    else if (id == QLatin1String("settings"))
        openMainWindow(MainPage::settings);
    else if (id == QLatin1String("about"))
        openAbout();
    else if (id == QLatin1String("checkForUpdates"))
        checkForUpdates();
    else if (id == QLatin1String("quit"))
        m_actions.quit();
}

void MenuView::openMainWindow(MainPage page)
{
    // The page is set before the window is shown, so that it comes up on the right page.
    m_controller.setMainPage(page);
    m_actions.showMainWindow();
}

void MenuView::openAbout()
{
    // The tab is chosen first and the settings page after it, so the about tab is already selected
    // when the window appears.
    m_controller.setSettingsTab(SettingsTab::about);
    openMainWindow(MainPage::settings);
}

void MenuView::checkForUpdates()
{
    // The about tab is brought up before the check starts, so the window does not wait for the
    // check.
    openAbout();
    m_updates.checkForUpdates();
}

#include "moc_MenuView.cpp"
