#include "account/AccountStore.h"

#include "account/AccountSignIn.h"
#include "platform/DesktopServices.h"
#include "stores/CredentialStore.h"
#include "support/Clock.h"
#include "support/Settings.h"

#include <QPointer>

namespace {

const QString kStateMismatch = QStringLiteral("登录校验失败，请重试");

// The service's sign-out of a refresh token; nobody waits for it and its outcome does not matter.
QCoro::Task<void> tellServiceOfLogout(AccountAPIClient &client, QString refreshToken)
{
    try {
        co_await client.logout(std::move(refreshToken));
    } catch (...) {
    }
}

} // namespace

AccountStore::AccountStore(AccountAPIClient &client, CredentialStore &credentials, Settings &settings, Clock &clock,
                           DesktopServices &desktop, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_credentials(credentials)
    , m_settings(settings)
    , m_clock(clock)
    , m_desktop(desktop)
{
    // Earlier versions kept the access token in the settings; it lives only in memory now.
    m_settings.remove(kAccessTokenKey);
    m_phone = m_settings.stringValue(kPhoneKey).value_or(QString());
    // The session is known once the keyring has answered; until then (a slow keyring) the user counts as signed out,
    // and nothing waits for it.
    if (m_credentials.hasStarted())
        restoreSession();
    else
        m_credentials.whenStarted(this, [this] { restoreSession(); });
    // A locked keyring holds the refresh token back until the user unlocks it.
    m_credentials.whenUnlocked(this, [this] { restoreSession(); });
}

void AccountStore::restoreSession()
{
    // A sign-in or sign-out while the keyring was silent already decided.
    if (m_isLoggedIn || m_credentials.get(kRefreshTokenKey).isEmpty())
        return;
    m_userID = m_settings.stringValue(kUserIDKey).value_or(QString());
    if (!m_userID.isEmpty())
        Q_EMIT userIDChanged(m_userID);
    setLoggedIn(true);
    refreshProfile();
}

AccountStore::~AccountStore() = default;

void AccountStore::login()
{
    const QString state = AccountSignIn::randomBase64URL(16);
    const QString verifier = AccountSignIn::randomBase64URL(32);
    m_pendingState = state;
    m_pendingVerifier = verifier;
    setLoginError(std::nullopt);
    const auto url = AccountSignIn::loginURL(m_client.baseURL(), state, AccountSignIn::codeChallenge(verifier));
    if (!url)
        return;
    setLoginPending(true);
    m_desktop.openURL(*url);
}

void AccountStore::handleCallback(const QString &url)
{
    const auto callback = AccountSignIn::parseCallback(url);
    if (!callback || !m_pendingState || !m_pendingVerifier)
        return;
    // The browser may hand the same address over twice; a code is good for one exchange, and a second one would
    // report the used code as an error while the first signs in.
    if (m_usedCodes.contains(callback->code))
        return;
    if (callback->state == *m_pendingState && !callback->code.isEmpty()) {
        m_usedCodes.insert(callback->code);
        exchange(callback->code, *m_pendingVerifier);
        return;
    }
    setLoginError(kStateMismatch);
    setLoginPending(false);
}

void AccountStore::cancelPendingLogin()
{
    setLoginPending(false);
    m_pendingState.reset();
    m_pendingVerifier.reset();
}

QCoro::Task<void> AccountStore::exchange(QString code, QString verifier)
{
    QPointer<AccountStore> self(this);
    try {
        AccountAPIClient::Session session;
        try {
            session = co_await m_client.exchangeCode(code, std::move(verifier));
        } catch (const AppError &e) {
            // The pending state and verifier stay, so opening the same callback again retries.
            if (self) {
                m_usedCodes.remove(code);
                setLoginError(e.message());
                setLoginPending(false);
            }
            co_return;
        }
        if (!self)
            co_return;
        storeSession(session, false);
        m_pendingState.reset();
        m_pendingVerifier.reset();
        setLoginPending(false);
        co_await refreshProfile();
    } catch (...) {
    }
}

QCoro::Task<QString> AccountStore::validAccessToken()
{
    const QString token = m_credentials.sessionValue(kAccessTokenKey);
    if (token.isEmpty())
        co_return co_await refreshAccessToken();
    // A token without a known expiry counts as valid.
    const auto expiresAt = m_settings.doubleValue(kAccessExpiresAtKey);
    if (!expiresAt)
        co_return token;
    const double now = double(m_clock.now().toMSecsSinceEpoch()) / 1000.0;
    if (now < *expiresAt - kExpiryMarginSeconds)
        co_return token;
    co_return co_await refreshAccessToken();
}

QCoro::Task<QString> AccountStore::refreshAccessToken()
{
    SharedResult<QString>::Ptr refresh = m_refreshing;
    if (!refresh) {
        refresh = SharedResult<QString>::start(refreshBody());
        // A refresh that ended without suspending has nothing left to share.
        if (!refresh->isDone())
            m_refreshing = refresh;
    }
    co_return co_await refresh->wait();
}

QCoro::Task<QString> AccountStore::refreshBody()
{
    QPointer<AccountStore> self(this);
    // Only the refresh itself ends the sharing, before any waiter sees its outcome.
    struct EndSharing {
        QPointer<AccountStore> store;
        ~EndSharing()
        {
            if (store)
                store->m_refreshing.reset();
        }
    } endSharing{self};

    const QString refreshToken = m_credentials.get(kRefreshTokenKey);
    if (refreshToken.isEmpty()) {
        clearSession();
        throw AccountAPIError::unauthorized();
    }
    const qint64 generation = m_sessionGeneration;
    AccountAPIClient::Session session;
    try {
        session = co_await m_client.refresh(refreshToken);
    } catch (const AccountAPIError &e) {
        if (!self)
            throw CancelledError();
        // Any other failure keeps the session: only the service's refusal of the refresh token signs out.
        if (e.kind() == AccountAPIError::Kind::unauthorized && generation == m_sessionGeneration)
            clearSession();
        throw;
    }
    // The tokens of a session that ended meanwhile are not stored.
    if (!self || generation != m_sessionGeneration)
        throw CancelledError();
    storeSession(session, true);
    co_return session.accessToken;
}

QCoro::Task<void> AccountStore::refreshProfile()
{
    QPointer<AccountStore> self(this);
    if (!m_isLoggedIn)
        co_return;
    const qint64 generation = m_sessionGeneration;
    try {
        const QString token = co_await validAccessToken();
        if (!self)
            co_return;
        const auto info = co_await m_client.request<AccountAPIClient::AccountInfo>(
            QStringLiteral("GET"), QStringLiteral("/v1/me"), std::nullopt, std::nullopt, token);
        if (!self || !m_isLoggedIn || generation != m_sessionGeneration || m_userID != info.user.id)
            co_return;
        setPhone(info.user.phone);
        setUserID(info.user.id);
        m_settings.setValue(kUserIDKey, info.user.id);
        applyUsage(info.usage);
    } catch (const AccountAPIError &e) {
        if (self && e.kind() == AccountAPIError::Kind::unauthorized && generation == m_sessionGeneration)
            clearSession();
        co_return;
    } catch (...) {
        co_return;
    }
    if (!m_statisticsSync)
        co_return;
    try {
        co_await m_statisticsSync();
    } catch (...) {
    }
}

void AccountStore::logout()
{
    ++m_sessionGeneration;
    const QString refreshToken = m_credentials.get(kRefreshTokenKey);
    if (!refreshToken.isEmpty())
        tellServiceOfLogout(m_client, refreshToken);
    removeTokens();
    setLoggedIn(false);
    setUserID(QString());
    m_settings.remove(kUserIDKey);
    applyUsage(AccountAPIClient::UsageSummary{});
}

std::optional<StatisticsScope> AccountStore::statisticsScope() const
{
    if (!m_isLoggedIn || m_userID.isEmpty())
        return std::nullopt;
    return StatisticsScope{m_client.baseURL(), m_userID};
}

void AccountStore::storeSession(const AccountAPIClient::Session &session, bool isRefresh)
{
    if (!isRefresh || (!m_userID.isEmpty() && m_userID != session.user.id))
        ++m_sessionGeneration;
    m_credentials.setSessionValue(kAccessTokenKey, session.accessToken);
    m_credentials.set(session.refreshToken, kRefreshTokenKey);
    m_settings.setValue(kPhoneKey, session.user.phone);
    if (const auto expiresAt = AccountSignIn::accessTokenExpiry(session.accessToken))
        m_settings.setValue(kAccessExpiresAtKey, *expiresAt);
    else
        m_settings.remove(kAccessExpiresAtKey);
    setPhone(session.user.phone);
    setUserID(session.user.id);
    m_settings.setValue(kUserIDKey, session.user.id);
    setLoggedIn(true);
}

void AccountStore::clearSession()
{
    ++m_sessionGeneration;
    removeTokens();
    setLoggedIn(false);
    setUserID(QString());
    m_settings.remove(kUserIDKey);
}

void AccountStore::removeTokens()
{
    m_credentials.setSessionValue(kAccessTokenKey, QString());
    m_credentials.set(QString(), kRefreshTokenKey);
    m_settings.remove(kAccessExpiresAtKey);
}

void AccountStore::applyUsage(const AccountAPIClient::UsageSummary &usage)
{
    if (m_planName == usage.planName && m_planCode == usage.planCode && m_usedSeconds == usage.usedSeconds &&
        m_limitSeconds == usage.limitSeconds && m_remainingSeconds == usage.remainingSeconds)
        return;
    m_planName = usage.planName;
    m_planCode = usage.planCode;
    m_usedSeconds = usage.usedSeconds;
    m_limitSeconds = usage.limitSeconds;
    m_remainingSeconds = usage.remainingSeconds;
    Q_EMIT usageChanged();
}

void AccountStore::setLoggedIn(bool loggedIn)
{
    if (m_isLoggedIn == loggedIn)
        return;
    m_isLoggedIn = loggedIn;
    Q_EMIT loggedInChanged(loggedIn);
}

void AccountStore::setUserID(const QString &userID)
{
    if (m_userID == userID)
        return;
    m_userID = userID;
    Q_EMIT userIDChanged(userID);
}

void AccountStore::setPhone(const QString &phone)
{
    if (m_phone == phone)
        return;
    m_phone = phone;
    Q_EMIT phoneChanged(phone);
}

void AccountStore::setLoginPending(bool pending)
{
    if (m_loginPending == pending)
        return;
    m_loginPending = pending;
    Q_EMIT loginPendingChanged(pending);
}

void AccountStore::setLoginError(const std::optional<QString> &error)
{
    if (m_loginError == error)
        return;
    m_loginError = error;
    Q_EMIT loginErrorChanged();
}

#include "moc_AccountStore.cpp"
