#pragma once

#include "dictation/MainPage.h"

#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class AppController;
class QMenu;
class UpdateChecker;

// What the tray menu shows of the account.
struct AccountSnapshot {
    bool loggedIn = false;
    bool loginPending = false;
    qint64 limitSeconds = 0;
    qint64 remainingSeconds = 0;
};

// One entry of the tray menu.
struct MenuEntry {
    enum class Kind { button, text, separator };
    Kind kind = Kind::separator;
    QString text;
    QString id; // the action of a button
    bool enabled = true;
    QKeySequence shortcut;
    QString toolTip; // what a short entry does, where the line has no room to say it

    bool operator==(const MenuEntry &) const = default;
};

struct MenuModel {
    bool micGranted = false;
    bool axGranted = false;
    bool assistiveTechnologiesOn = true;
    AccountSnapshot account;
    QString version;
    std::optional<QString> availableVersion;
    bool canCheckForUpdates = false;
    bool hasUpdateFeed = true; // false: a build whose updates come with the system's packages
};

// "剩余额度 R / L 分钟": remaining minutes rounded down (never below 0), the limit's minutes with the fraction dropped.
QString quotaLine(qint64 remainingSeconds, qint64 limitSeconds);
// The entries from top to bottom: missing permissions and the offer of the desktop's assistive technologies, the
// account line, the pages, version, updates and quit.
QList<MenuEntry> menuEntries(const MenuModel &model);

// The tray icon's menu, rebuilt whenever the coordinator, the account or the update checker changes what it lists
// (not when it opens: a StatusNotifierItem host reads the menu before that). A change that leaves the entries as they
// are leaves the menu alone: the coordinator reports every change of its state, and each rebuild made a host's copy
// of the menu fetch it anew, empty meanwhile, so that a click on UKUI's panel then opened nothing. Its actions select
// the page and ask for the window.
class MenuView final : public QObject {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> login;
        std::function<void()> showMainWindow; // opens the window (if needed) and brings it forward
        std::function<void()> quit;
    };

    MenuView(AppController &controller, UpdateChecker &updates, std::function<AccountSnapshot()> account,
             Actions actions, QObject *parent = nullptr);
    ~MenuView() override;

    QMenu *menu() const { return m_menu; }
    MenuModel model() const;
    void rebuild();

    void openMainWindow(MainPage page);
    void openAbout();
    void checkForUpdates();

private:
    void run(const QString &id);

    AppController &m_controller;
    UpdateChecker &m_updates;
    std::function<AccountSnapshot()> m_account;
    Actions m_actions;
    QMenu *m_menu = nullptr;
    std::optional<QList<MenuEntry>> m_shown;
};
