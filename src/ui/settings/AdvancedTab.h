#pragma once

#include "support/TaskHandle.h"
#include "ui/settings/providers/ProviderSettingsContext.h"

#include <QList>
#include <QPointer>
#include <QScrollArea>

class AccountStore;
class LaunchAtLogin;
class LoginItemService;
class ManageProvidersButton;
class QAbstractButton;
class QButtonGroup;
class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;
class Settings;

// The settings tab "高级": starting with the session, the user's own providers instead of the hosted service, and
// the Beta switches (review before insertion and its countdown, terminals as coding agents, the recognizer's own
// cleanup, diagnostic detail). The tab owns none of these settings: each control writes its key at once, with the
// default its reader uses, and shows later changes of it from anywhere. Each showing re-reads the login item and
// refreshes the server's provider catalogue (a refresh still running ends with the showing). Main thread.
class AdvancedTab final : public QScrollArea {
    Q_OBJECT
public:
    static inline const QString kForceAgentScopeKey = QStringLiteral("coding.forceAgentScope");
    static inline const QString kServerCleanupKey = QStringLiteral("asr.serverSideCleanup");
    static inline const QString kDebugVerboseKey = QStringLiteral("debug.verbose");

    struct Services {
        Settings &settings;
        LaunchAtLogin &launchAtLogin;
        // The desktop's page for login items (only desktops that ask for approval need it).
        LoginItemService &loginItems;
        // Whether someone is signed in decides the note under the provider switch.
        AccountStore &account;
        // The slot pickers, the provider catalogue and the catalogue refresh of each showing.
        ProviderSettingsContext providers;
    };

    explicit AdvancedTab(Services services, QWidget *parent = nullptr);
    ~AdvancedTab() override;

    // The captions under the three Beta switches, by the switch's value.
    static QString terminalCaption(bool on);
    static QString cleanupCaption(bool on);
    static QString debugCaption(bool on);

    // The widgets under the provider switch, in order: the sign-in notice, the signed-in note, or the three slot
    // rows and the manage button.
    QList<QWidget *> providerRows() const;
    ManageProvidersButton *manageProviders() const;
    // The catalogue refresh of the latest showing.
    const TaskHandle &catalogRefresh() const { return m_refresh; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    enum class ProviderRows { none, signInNotice, signedIn, ownProviders };

    QWidget *buildLaunch();
    QWidget *buildProviders();
    QWidget *buildBeta();
    void showLaunch();
    void showProviderRows();
    void showReviewMode();
    void showReviewTimeout();
    // A switch bound to key, with the caption under it that follows its value.
    void addBetaSwitch(QVBoxLayout *column, const QString &identifier, const QString &title, const QString &hint,
                       const QString &key, bool fallback, QString (*caption)(bool));

    Services m_s;
    QAbstractButton *m_launchToggle = nullptr;
    QLabel *m_moveCaption = nullptr;
    QWidget *m_approvalRow = nullptr;
    QLabel *m_launchError = nullptr;

    QVBoxLayout *m_providerColumn = nullptr;
    ProviderRows m_rowsShown = ProviderRows::none;
    QList<QWidget *> m_providerRows;
    QPointer<ManageProvidersButton> m_manage;

    QButtonGroup *m_reviewModes = nullptr;
    QComboBox *m_reviewTimeout = nullptr;

    TaskHandle m_refresh;
};
