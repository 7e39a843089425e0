/*
 * Plays the account server for tests: sign-in, token refresh, logout, statistics and a provider
 * catalog, all from memory. A test gets a code from issueCode() or signIn(), the client trades it
 * for a pair of tokens through serve(), and sessionReply() records that pair so later requests can
 * be matched against it. inspect() notes protocol mistakes as violations without turning the
 * request away. m_secrets gathers the codes, tokens and verifiers that pass through.
 */
#include "FakeAccountService.h"

#include "account/AccountSignIn.h"
#include "support/Json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>

namespace {

const QByteArray kJSONType = QByteArrayLiteral("application/json");

} // namespace

FakeAccountService::FakeAccountService(Clock &clock, QObject *parent)
    : FakeHttpServer(clock, parent)
{
    // The figures agree with each other: the single day holds the totals, and 120 characters in
    // 9000 ms (0.15 minutes) make 800 a minute. Change them together.
    statistics = QJsonObject{
        {"count", 3},
        {"characters", 120},
        {"timezone", "Asia/Shanghai"},
        {"today", "2026-01-01"},
        {"days",
         QJsonArray{QJsonObject{{"date", "2026-01-01"}, {"count", 3}, {"characters", 120}, {"duration_ms", 9000}}}},
        {"duration_ms", 9000},
        {"consumed_ms", 6000},
        {"saved_minutes", 2},
        {"characters_per_minute", 800},
    };
    catalog = QJsonObject{
        {"version", 1},
        {"providers",
         QJsonArray{QJsonObject{{"id", "deepseek"},
                                {"label", "DeepSeek"},
                                {"protocol", "openai"},
                                {"base_url", "https://api.deepseek.com/v1"},
                                {"key_url", "https://platform.deepseek.com/api_keys"},
                                {"models", QJsonArray{QJsonObject{{"id", "deepseek-v4-flash"},
                                                                  {"label", "DeepSeek Chat"},
                                                                  {"capabilities", QJsonArray{"chat"}}}}}}}},
    };
}

QString FakeAccountService::issueCode(const QString &challenge)
{
    // The serial number, shared with the refresh tokens, keeps codes distinct whatever the random
    // part is.
    const QString code = QStringLiteral("code-%1-%2").arg(++m_serial).arg(AccountSignIn::randomBase64URL(8));
    m_codes.insert(code, challenge);
    m_secrets.insert(code);
    return code;
}

// Does what the login page does in a browser: takes challenge, state and redirect from the login
// address and returns the callback address with a new code. The state goes back as it came, so the
// client can match the answer to its own request.
QString FakeAccountService::signIn(const QUrl &loginURL)
{
    const QUrlQuery query(loginURL);
    const QString code = issueCode(query.queryItemValue(QStringLiteral("challenge")));
    QUrlQuery back;
    back.setQueryItems({{QStringLiteral("code"), code}, {QStringLiteral("state"), query.queryItemValue("state")}});
    return query.queryItemValue(QStringLiteral("redirect")) + u'?' + back.toString(QUrl::FullyEncoded);
}

QString FakeAccountService::issueRefreshToken()
{
    const QString token = QStringLiteral("rt-%1-%2").arg(++m_serial).arg(AccountSignIn::randomBase64URL(16));
    m_refreshTokens.insert(token);
    m_secrets.insert(token);
    return token;
}

// Builds three base64url parts joined by dots, in the shape of a JWT. The last part is random
// text, not a computed signature, so tokens for the same subject and expiry still differ.
// bearerIsValid() accepts a token only by finding it in m_accessTokens, where sessionReply() puts
// it; one made here alone is refused.
QString FakeAccountService::makeAccessToken(const QString &subject, std::optional<double> exp)
{
    QJsonObject payload{{"sub", subject}};
    if (exp)
        payload.insert("exp", *exp);
    const QByteArray header =
        QJsonDocument(QJsonObject{{"alg", "HS256"}, {"typ", "JWT"}}).toJson(QJsonDocument::Compact);
    return AccountSignIn::base64URL(header) + u'.' +
           AccountSignIn::base64URL(QJsonDocument(payload).toJson(QJsonDocument::Compact)) + u'.' +
           AccountSignIn::base64URL(AccountSignIn::randomBase64URL(24).toLatin1());
}

void FakeAccountService::violation(const Request &request, const QString &what)
{
    m_violations.append(QString::fromLatin1(request.method) + u' ' + request.path + QStringLiteral(": ") + what);
}

void FakeAccountService::inspect(const Request &request)
{
    // An exact match, asked of GET requests too: a charset after the type is already a violation.
    if (request.header("Content-Type") != kJSONType)
        violation(request, QStringLiteral("Content-Type is not application/json"));
    // Sign-in calls and the catalog must come without a token. Feedback is not among them, so it
    // may carry one or not.
    const bool tokenless =
        request.path.startsWith(QStringLiteral("/v1/auth/")) || request.path == QStringLiteral("/v1/catalog/providers");
    if (tokenless && request.hasHeader("Authorization"))
        violation(request, QStringLiteral("Authorization sent on a call without token"));
    const QByteArray authorization = request.header("Authorization");
    if (!authorization.isEmpty()) {
        // "Bearer " is 7 characters long, so a header of exactly that size has no token after it.
        if (!authorization.startsWith("Bearer ") || authorization.size() == 7)
            violation(request, QStringLiteral("Authorization is not a bearer token"));
        m_secrets.insert(QString::fromUtf8(authorization.mid(7)));
    }
}

FakeAccountService::Reply FakeAccountService::sessionReply()
{
    const QString refreshToken = issueRefreshToken();
    std::optional<double> exp;
    // Clock and lifetime are in milliseconds, exp in seconds with a fraction: a clock at 1,000,000
    // ms and a lifetime of 500 ms give 1000.5. Without a lifetime the token carries no exp.
    if (m_accessLifetime)
        exp = double(clock().now().toMSecsSinceEpoch() + m_accessLifetime->count()) / 1000.0;
    const QString accessToken = makeAccessToken(user.value("id").toString(), exp);
    m_accessTokens.insert(accessToken, exp);
    m_secrets.insert(accessToken);
    return Reply::json(200,
                       QJsonObject{{"access_token", accessToken}, {"refresh_token", refreshToken}, {"user", user}});
}

bool FakeAccountService::bearerIsValid(const Request &request) const
{
    const QByteArray authorization = request.header("Authorization");
    if (!authorization.startsWith("Bearer "))
        return false;
    const auto it = m_accessTokens.constFind(QString::fromUtf8(authorization.mid(7)));
    if (it == m_accessTokens.constEnd())
        return false;
    // No expiry means valid for good. Otherwise the token ends at exp itself: with 1000.5 it
    // passes at 1000.4 and fails at 1000.5.
    return !*it || double(clock().now().toMSecsSinceEpoch()) / 1000.0 < **it;
}

FakeAccountService::Reply FakeAccountService::serve(const Request &request)
{
    const QJsonObject body = request.json();
    // Stops at the first member that is missing or not a string; an empty string passes. The
    // device name is the one member not kept as a secret.
    auto requireStrings = [&](const QStringList &members) {
        for (const QString &member : members) {
            if (!body.value(member).isString()) {
                violation(request, QStringLiteral("body member \"%1\" missing").arg(member));
                return false;
            }
            if (member != QStringLiteral("device_name"))
                m_secrets.insert(body.value(member).toString());
        }
        return true;
    };
    const Reply unauthorized = Reply::error(401, QStringLiteral("unauthorized"), QStringLiteral("未登录"));
    const Reply badRequest = Reply::error(400, QStringLiteral("bad_request"), QStringLiteral("请求无效"));

    if (request.method == "POST" && request.path == QStringLiteral("/v1/auth/token")) {
        if (!requireStrings({QStringLiteral("code"), QStringLiteral("verifier"), QStringLiteral("device_name")}))
            return badRequest;
        const auto code = m_codes.constFind(body.value("code").toString());
        if (code == m_codes.constEnd())
            return Reply::error(401, QStringLiteral("invalid_code"), QStringLiteral("登录码无效或已过期"));
        // The code was stored with its challenge, so the verifier is hashed the same way and
        // compared. A mismatch gives the client the same error as an unknown code, and the
        // violation tells the test which it was.
        if (AccountSignIn::codeChallenge(body.value("verifier").toString()) != *code) {
            violation(request, QStringLiteral("verifier does not match the S256 challenge"));
            return Reply::error(401, QStringLiteral("invalid_code"), QStringLiteral("登录码无效或已过期"));
        }
        // A code works once: a second exchange no longer finds it and gets 401.
        m_codes.remove(code.key());
        return sessionReply();
    }
    if (request.method == "POST" && request.path == QStringLiteral("/v1/auth/refresh")) {
        if (!requireStrings({QStringLiteral("refresh_token"), QStringLiteral("device_name")}))
            return badRequest;
        // Looks the token up and uses it up in one step. After a refresh only the new token from
        // sessionReply() works, and sending the old one again gets 401.
        if (!m_refreshTokens.remove(body.value("refresh_token").toString()))
            return Reply::error(401, QStringLiteral("invalid_refresh_token"), QStringLiteral("登录已失效"));
        return sessionReply();
    }
    if (request.method == "POST" && request.path == QStringLiteral("/v1/auth/logout")) {
        if (!requireStrings({QStringLiteral("refresh_token")}))
            return badRequest;
        // Logging out with a token that is unknown or already used still answers 200.
        m_refreshTokens.remove(body.value("refresh_token").toString());
        return Reply::json(200, QJsonObject{});
    }
    if (request.method == "GET" && request.path == QStringLiteral("/v1/catalog/providers"))
        return Reply::json(200, catalog);
    if (request.method == "POST" && request.path == QStringLiteral("/v1/feedback"))
        return Reply::json(200, QJsonObject{});

    // Paths are sorted out before the token is checked, so an unknown path, or a known one with
    // the wrong method, gets 404 even without a token.
    const bool needsBearer = (request.method == "GET" && (request.path == QStringLiteral("/v1/me") ||
                                                          request.path == QStringLiteral("/v1/statistics") ||
                                                          request.path == QStringLiteral("/v1/proxy/asr/info"))) ||
                             (request.method == "POST" && request.path == QStringLiteral("/v1/statistics/dictations"));
    if (!needsBearer)
        return Reply::error(404, QStringLiteral("not_found"), QStringLiteral("接口不存在"));
    if (!bearerIsValid(request))
        return unauthorized;
    if (request.path == QStringLiteral("/v1/me"))
        return Reply::json(200, QJsonObject{{"user", user}, {"usage", usage}});
    if (request.path == QStringLiteral("/v1/proxy/asr/info"))
        return Reply::json(200, asrInfo);
    // Serves both the statistics query and a posted dictation; the posted body is not added to the
    // figures.
    return Reply::json(200, statistics);
}
