#pragma once

#include "FakeHttpServer.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <optional>

// The vendor's account service on 127.0.0.1 (port 0), speaking just enough HTTP/1.1 (one request per connection).
// It answers as the service does: sign-in codes bound to an S256 challenge, rotating refresh tokens, access tokens
// as JSON Web Tokens with "exp" on the given clock, the profile, statistics, catalogue and hosted-speech description.
// It records every request and notes every breach of the header rules or of the proof key in violations().
// Scripted replies, delays and silences (on the clock) replace its own answers one request at a time.
class FakeAccountService : public FakeHttpServer {
public:
    explicit FakeAccountService(Clock &clock, QObject *parent = nullptr);

    // "http://127.0.0.1:<port>"
    QString baseURL() const { return origin(); }

    // The browser's part of a sign-in: reads state and challenge from the sign-in page's address and returns the
    // address the page sends the browser back to ("quillon://auth?code=…&state=…"), with a new code bound to the
    // challenge.
    QString signIn(const QUrl &loginURL);
    // A code bound to a challenge, as the sign-in page hands it out.
    QString issueCode(const QString &challenge);
    // A valid refresh token, as a session of an earlier run left it.
    QString issueRefreshToken();
    // Access tokens carry "exp" = now + lifetime; none makes tokens without "exp".
    void setAccessLifetime(std::optional<Clock::Duration> lifetime) { m_accessLifetime = lifetime; }
    // Ends every refresh token (the service forgot the sessions).
    void revokeRefreshTokens() { m_refreshTokens.clear(); }

    // What the service answers with.
    QJsonObject user{{"id", "u-1001"}, {"phone", "138****0000"}, {"role", "user"}};
    QJsonObject usage{{"plan_code", "free"},
                      {"plan_name", "免费版"},
                      {"used_seconds", 120},
                      {"limit_seconds", 3600},
                      {"remaining_seconds", 3480}};
    QJsonObject statistics;
    QJsonObject catalog;
    QJsonObject asrInfo{{"protocol", "dashscope"}, {"model", "fun-asr-realtime"}};

    // Header rules broken and proof keys that did not match, one line each.
    QStringList violations() const { return m_violations; }
    // Every code, verifier and token that crossed the wire, for checking logs.
    QStringList secrets() const { return QStringList(m_secrets.cbegin(), m_secrets.cend()); }

    // An access token as the service makes them (exp none: no "exp" member).
    static QString makeAccessToken(const QString &subject, std::optional<double> exp);

protected:
    void inspect(const Request &request) override;
    Reply serve(const Request &request) override;

private:
    Reply sessionReply();
    bool bearerIsValid(const Request &request) const;
    void violation(const Request &request, const QString &what);

    QHash<QString, QString> m_codes; // code -> challenge
    QSet<QString> m_refreshTokens;
    QHash<QString, std::optional<double>> m_accessTokens; // token -> exp
    std::optional<Clock::Duration> m_accessLifetime = std::chrono::hours(2);
    QStringList m_violations;
    QSet<QString> m_secrets;
    int m_serial = 0;
};
