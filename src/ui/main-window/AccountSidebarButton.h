#pragma once

#include <QPointer>
#include <QWidget>

class AccountStore;
class QFrame;
class QVBoxLayout;

// The account area at the bottom of the sidebar, in one of three states taken from the account store on every
// change: signed in (name, plan, this month's usage; a click opens a small menu with "退出登录"), a browser sign-in
// in progress (with "取消"), or signed out (the sign-in row). Each time it comes on screen it refreshes the profile
// once. Main thread.
class AccountSidebarButton final : public QWidget {
    Q_OBJECT
public:
    enum class State { signedIn, pending, signedOut };

    explicit AccountSidebarButton(AccountStore &account, QWidget *parent = nullptr);
    ~AccountSidebarButton() override;

    // 11 characters: the first 3, "****" and the last 4; none: "已登录"; anything else unchanged.
    static QString displayName(const QString &phone);
    // Whole minutes used and allowed, each truncated toward zero.
    static QString usageText(qint64 usedSeconds, qint64 limitSeconds);
    static State stateOf(bool loggedIn, bool loginPending);

    State state() const { return m_state; }
    // The account menu while it is open.
    QFrame *menu() const;
    void openMenu();
    void signOut();
    void cancelBrowserLogin();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();
    QWidget *signedInButton();
    QWidget *pendingRow();
    QWidget *loginButton();

    AccountStore &m_account;
    State m_state = State::signedOut;
    QVBoxLayout *m_stateLayout = nullptr;
    QPointer<QWidget> m_content;
    QPointer<QFrame> m_menu;
};
