#pragma once

#include "account/AccountAPIClient.h"
#include "account/AccountSession.h"
#include "stores/StatisticsScope.h"
#include "support/SharedResult.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class Clock;
class CredentialStore;
class DesktopServices;
class Settings;

// Who is signed in to the vendor's account service. Signs in through the browser (a sign-in page that returns to our
// URL scheme with a one-time code bound to a proof key), keeps the tokens, hands a valid access token to every caller
// of the service, refreshes it shortly before it expires, loads the profile with the month's usage and signs out.
// Main thread only. The refresh token is a persisted credential, the access token a session value of this process.
//
// Results of work that began under another session (a refresh or profile reply arriving after a sign-out, a new
// sign-in or a change of user) are dropped: sessionGeneration grows at every session change.
class AccountStore : public QObject, public AccountSession {
    Q_OBJECT
public:
    static inline const QString kUserIDKey = QStringLiteral("account.userID");
    static inline const QString kPhoneKey = QStringLiteral("account.phone");
    // Seconds since 1970 (fractions allowed) at which the in-memory access token expires.
    static inline const QString kAccessExpiresAtKey = QStringLiteral("account.accessExpiresAt");
    // The access token's session value; also a legacy settings key, removed at every start.
    static inline const QString kAccessTokenKey = QStringLiteral("account.accessToken");
    static inline const QString kRefreshTokenKey = QStringLiteral("account.refreshToken");

    // A token with this little time left (or less) is refreshed before it is handed out.
    static constexpr double kExpiryMarginSeconds = 90;

    // The statistics store's synchronisation, awaited at the end of every profile load that applied.
    using StatisticsSync = std::function<QCoro::Task<void>()>;

    // Reads the stored session; while a refresh token is stored the user counts as signed in at once and a profile
    // load starts.
    AccountStore(AccountAPIClient &client, CredentialStore &credentials, Settings &settings, Clock &clock,
                 DesktopServices &desktop, QObject *parent = nullptr);
    ~AccountStore() override;

    void setStatisticsSync(StatisticsSync sync) { m_statisticsSync = std::move(sync); }

    bool isLoggedIn() const override { return m_isLoggedIn; }
    const QString &userID() const { return m_userID; }
    const QString &phone() const { return m_phone; }
    const QString &planName() const { return m_planName; }
    const QString &planCode() const { return m_planCode; }
    qint64 usedSeconds() const { return m_usedSeconds; }
    qint64 limitSeconds() const { return m_limitSeconds; }
    qint64 remainingSeconds() const { return m_remainingSeconds; }
    // The sign-in page was opened and its return is awaited.
    bool loginPending() const override { return m_loginPending; }
    // The last sign-in failure.
    const std::optional<QString> &loginError() const { return m_loginError; }

    // Opens the sign-in page in the browser with a new state and proof key (any earlier attempt is forgotten).
    void login() override;
    // An address opened through our URL scheme. Addresses of another scheme, and any address while no sign-in is in
    // progress, are ignored.
    void handleCallback(const QString &url);
    // Gives up the sign-in in progress: not pending any more, and its state and proof key are forgotten, so a
    // callback arriving later matches nothing. The browser page stays open.
    void cancelPendingLogin();

    // An access token valid, as far as its expiry shows, for more than the next 90 s; refreshed first when needed.
    // Fails with AccountAPIError, or CancelledError when the session changed while the refresh ran.
    QCoro::Task<QString> validAccessToken() override;
    // A new access token whatever the stored expiry. Concurrent callers share one refresh and its outcome.
    QCoro::Task<QString> refreshAccessToken() override;
    // Reloads the profile and usage, then synchronises the statistics. Never fails.
    QCoro::Task<void> refreshProfile();
    // Signs out at once and tells the service in the background.
    void logout();

    // The statistics' owner while signed in with a known user.
    std::optional<StatisticsScope> statisticsScope() const override;
    qint64 sessionGeneration() const override { return m_sessionGeneration; }

Q_SIGNALS:
    void loggedInChanged(bool loggedIn);
    void userIDChanged(const QString &userID);
    void phoneChanged(const QString &phone);
    // planName, planCode and the three second counts.
    void usageChanged();
    void loginPendingChanged(bool pending);
    void loginErrorChanged();

private:
    // The code exchange of a callback that matched the sign-in in progress; runs detached.
    QCoro::Task<void> exchange(QString code, QString verifier);
    QCoro::Task<QString> refreshBody();
    void storeSession(const AccountAPIClient::Session &session, bool isRefresh);
    void clearSession();
    void removeTokens();
    void applyUsage(const AccountAPIClient::UsageSummary &usage);

    void setLoggedIn(bool loggedIn);
    // Signs the user in from the stored refresh token, once the keyring has answered.
    void restoreSession();
    void setUserID(const QString &userID);
    void setPhone(const QString &phone);
    void setLoginPending(bool pending);
    void setLoginError(const std::optional<QString> &error);

    AccountAPIClient &m_client;
    CredentialStore &m_credentials;
    Settings &m_settings;
    Clock &m_clock;
    DesktopServices &m_desktop;
    StatisticsSync m_statisticsSync;

    bool m_isLoggedIn = false;
    QString m_userID;
    QString m_phone;
    QString m_planName;
    QString m_planCode;
    qint64 m_usedSeconds = 0;
    qint64 m_limitSeconds = 0;
    qint64 m_remainingSeconds = 0;
    bool m_loginPending = false;
    std::optional<QString> m_loginError;

    std::optional<QString> m_pendingState;
    std::optional<QString> m_pendingVerifier;
    // Codes being exchanged or exchanged successfully in this run.
    QSet<QString> m_usedCodes;
    SharedResult<QString>::Ptr m_refreshing;
    qint64 m_sessionGeneration = 0;
};
