/*
 * Runs each account-service call as one HTTP request and turns its outcome into a decoded record
 * or an AccountAPIError. The named calls go through request(), which awaits send() for the body
 * bytes and then passes them through parseValue() and the record's fromJson(). send() puts every
 * reply under a ReplyWatch and sorts the result in a fixed order: idle timeout, size cap,
 * transport failure, HTTP status. The requests of one client share its network manager, which is
 * created with the first of them.
 */
#include "account/AccountAPIClient.h"

#include "support/Json.h"
#include "support/NetworkAwait.h"
#include "support/Settings.h"

#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSysInfo>

namespace {

// Watches one transfer for our own limits: no data moving for the idle limit (timedOut), or a reply body beyond the
// size cap (tooLarge). Either aborts the reply; the owner tells the two apart from Qt's own failures by these flags.
// Deletes the reply when it goes.
class ReplyWatch {
public:
    // The callbacks hold the state only weakly, so one that arrives after the watch is gone finds
    // nothing and returns. The idle timer starts here, before any signal, so a connection that
    // never opens runs into the limit too.
    ReplyWatch(QNetworkReply *reply, Clock &clock, Clock::Duration idle, qint64 maxBytes)
        : m_state(std::make_shared<State>())
    {
        m_state->reply = reply;
        m_state->clock = &clock;
        m_state->idle = idle;
        std::weak_ptr<State> weak = m_state;
        auto activity = [weak] {
            if (auto st = weak.lock())
                rearm(st);
        };
        // The reply is also the context object of each connection, so Qt drops them if the reply
        // is destroyed before the watch.
        m_connections = {
            QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, activity),
            QObject::connect(reply, &QNetworkReply::uploadProgress, reply, activity),
            QObject::connect(reply, &QNetworkReply::readyRead, reply,
                             [weak, maxBytes] {
                                 auto st = weak.lock();
                                 if (!st || !st->reply)
                                     return;
                                 // send() reads nothing until the transfer ends, so the unread
                                 // bytes are the whole body received so far. With a cap of 4194304
                                 // bytes, a body of exactly that size passes and one more byte
                                 // aborts.
                                 if (st->reply->bytesAvailable() > maxBytes) {
                                     // The flag is set before abort(), because abort() emits
                                     // finished() and the code waiting for it must already see
                                     // why. The local shared pointer keeps the state alive even if
                                     // that code destroys the watch meanwhile.
                                     st->tooLarge = true;
                                     st->timer.cancel();
                                     st->reply->abort();
                                     return;
                                 }
                                 rearm(st);
                             }),
        };
        rearm(m_state);
    }

    ~ReplyWatch()
    {
        // The timer and the connections go first, so nothing can call back for a reply that is
        // being given up.
        m_state->timer.cancel();
        for (const auto &c : m_connections)
            QObject::disconnect(c);
        // Deletion is deferred because the watch may go while the reply is still emitting the
        // signal that ended the wait.
        if (m_state->reply)
            m_state->reply->deleteLater();
    }

    bool timedOut() const { return m_state->timedOut; }
    bool tooLarge() const { return m_state->tooLarge; }

private:
    // Kept apart from the watch on the heap, so that timer and signal callbacks can test whether
    // it still exists.
    struct State {
        QPointer<QNetworkReply> reply;
        Clock *clock = nullptr;
        Clock::Duration idle{};
        TimerHandle timer;
        bool timedOut = false;
        bool tooLarge = false;
    };

    // Moves the idle deadline: the pending timer is cancelled first, so at most one runs per
    // reply, and a finished reply gets no new one.
    static void rearm(const std::shared_ptr<State> &st)
    {
        st->timer.cancel();
        if (!st->reply || st->reply->isFinished())
            return;
        std::weak_ptr<State> weak = st;
        // The limit counts from the last activity, not from the start. With 15 seconds idle,
        // activity at 10 and 20 seconds moves the deadline to 35, so a slow but moving transfer
        // may take longer than 15 seconds in total.
        st->timer = st->clock->schedule(st->idle, [weak] {
            auto s = weak.lock();
            // Checked again when the timer fires: a reply that has finished or was aborted for its
            // size must not be reported as a timeout as well.
            if (!s || !s->reply || s->reply->isFinished() || s->tooLarge)
                return;
            s->timedOut = true;
            s->reply->abort();
        });
    }

    std::shared_ptr<State> m_state;
    QList<QMetaObject::Connection> m_connections;
};

} // namespace

// The settings and the clock are kept by reference, so both must outlive the client.
AccountAPIClient::AccountAPIClient(Settings &settings, Clock &clock, QString builtInEndpoint)
    : m_settings(settings)
    , m_clock(clock)
    , m_builtInEndpoint(std::move(builtInEndpoint))
{}

// Defined here, where QNetworkAccessManager is a complete type; the header only declares it, and
// the unique_ptr needs the full type to delete it.
AccountAPIClient::~AccountAPIClient() = default;

QString AccountAPIClient::baseURL() const
{
    QString url = m_settings.stringValue(kServerURLKey).value_or(QString());
    if (url.isEmpty())
        url = m_builtInEndpoint;
    // Request paths start with "/", so a base ending in "/api/" and the path "/v1/auth/token" join
    // as "/api/v1/auth/token" without a double slash.
    if (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}

QNetworkAccessManager &AccountAPIClient::network()
{
    // No cache and no credential storage: the manager starts without either, and cookies stay in memory.
    if (!m_network)
        m_network = std::make_unique<QNetworkAccessManager>();
    return *m_network;
}

QString AccountAPIClient::deviceName()
{
    const QString name = QSysInfo::machineHostName();
    return name.isEmpty() ? QStringLiteral("Linux") : name;
}

QString AccountAPIClient::osVersionString()
{
    return QSysInfo::prettyProductName();
}

std::optional<QJsonValue> AccountAPIClient::parseValue(const QByteArray &body)
{
    // Qt reads only an object or an array as a document, so a scalar is read as the one element of an array.
    const QJsonDocument doc = QJsonDocument::fromJson("[" + body + "]");
    // The body true becomes [true] and yields true. An empty body becomes [] with no element and
    // the body 1,2 becomes two elements, so both yield none.
    if (!doc.isArray() || doc.array().size() != 1)
        return std::nullopt;
    return doc.array().first();
}

// Starts from defaults made of the status, such as "http_502" for 502, and replaces code and
// message together, only when both readers are ok after the reads. A half-readable error object
// therefore never mixes the two sources.
AccountAPIError AccountAPIClient::statusError(int status, const QByteArray &body)
{
    QString code = QStringLiteral("http_%1").arg(status);
    QString message = QStringLiteral("服务返回 HTTP %1").arg(status);
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    Json::ObjectReader outer(doc.isObject() ? QJsonValue(doc.object()) : QJsonValue());
    Json::ObjectReader inner(outer.object(QStringLiteral("error")));
    const QString innerCode = inner.string(QStringLiteral("code"));
    const QString innerMessage = inner.string(QStringLiteral("message"));
    if (outer.ok() && inner.ok()) {
        code = innerCode;
        message = innerMessage;
    }
    // Decided by the status alone, before the code is looked at. With an unreadable body the
    // message is the "HTTP 429" default; the error's own default text shows only when the service
    // sent an empty message.
    if (status == 429)
        return AccountAPIError::tooFrequent(message);
    // A 401 means the session is no longer accepted, except with "invalid_code": that one goes on
    // as a server error, so a refused sign-in code shows the service's message and not an expired
    // login.
    if (status == 401 && code != QStringLiteral("invalid_code"))
        return AccountAPIError::unauthorized();
    return AccountAPIError::server(code, message);
}

// The parameters are taken by value because they must live in the coroutine's frame across the
// wait; references to a caller's temporaries could dangle.
QCoro::Task<QByteArray> AccountAPIClient::send(QString method, QString path, std::optional<QJsonObject> jsonBody,
                                               std::optional<QByteArray> rawBody, QString bearer, CancelToken token)
{
    token.throwIfCancelled();
    const QUrl url(baseURL() + path, QUrl::StrictMode);
    const QString scheme = url.scheme();
    // Strict parsing does not repair a malformed setting, and an address without a host or with
    // another scheme is refused before anything is sent. QUrl lower-cases the scheme, so "HTTPS"
    // passes.
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"https" && scheme != u"http"))
        throw AccountAPIError::invalidURL();

    QNetworkRequest request(url);
    // The bearer token and the sign-in codes never follow a redirect to another origin or from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    if (!bearer.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + bearer.toUtf8());
    QByteArray body;
    if (rawBody)
        body = *rawBody;
    else if (jsonBody)
        body = Json::encode(*jsonBody);

    QNetworkReply *reply = network().sendCustomRequest(request, method.toUtf8(), body);
    // Created before the wait so that the idle limit covers all of it. It also owns the reply, so
    // each return and throw below releases it, and the reply must not be used beyond this scope.
    ReplyWatch watch(reply, m_clock, kIdleTimeout, kMaxReplyBytes);
    co_await awaitReply(reply, token);

    // Our own flags are looked at before the reply's error, since abort() leaves a cancellation
    // error there that would otherwise be reported as a plain network failure.
    if (watch.timedOut())
        throw AccountAPIError::network(QNetworkReply::TimeoutError, QString());
    const QVariant statusValue = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (watch.tooLarge()) {
        // The body is not read; it counts as one that does not decode.
        const int status = statusValue.isValid() ? statusValue.toInt() : 0;
        // A status of 200, or none (taken as 0), gives badResponse; an oversized 404 still gives
        // its status error, with the default code "http_404".
        if (status < 400)
            throw AccountAPIError::badResponse();
        throw statusError(status, {});
    }
    // Qt also sets an error for HTTP statuses such as 404, so an error alone does not mean the
    // transfer failed. Those replies must pass on to the status check below, where their body is
    // read.
    if (isTransportFailure(reply->error()) || (!statusValue.isValid() && reply->error() != QNetworkReply::NoError))
        throw AccountAPIError::network(reply->error(), reply->errorString());
    if (!statusValue.isValid())
        throw AccountAPIError::badResponse();
    const int status = statusValue.toInt();
    const QByteArray replyBody = reply->readAll();
    if (status >= 400)
        throw statusError(status, replyBody);
    co_return replyBody;
}

// Sent without a bearer token, as no session exists yet: the code and its verifier stand for the
// user.
QCoro::Task<AccountAPIClient::Session> AccountAPIClient::exchangeCode(QString code, QString verifier, CancelToken token)
{
    const QJsonObject body{
        {QStringLiteral("code"), code},
        {QStringLiteral("verifier"), verifier},
        {QStringLiteral("device_name"), deviceName()},
    };
    co_return co_await request<Session>(QStringLiteral("POST"), QStringLiteral("/v1/auth/token"), body, std::nullopt,
                                        QString(), std::move(token));
}

// The refresh token travels in the body, and no "Authorization" header is sent.
QCoro::Task<AccountAPIClient::Session> AccountAPIClient::refresh(QString refreshToken, CancelToken token)
{
    const QJsonObject body{
        {QStringLiteral("refresh_token"), refreshToken},
        {QStringLiteral("device_name"), deviceName()},
    };
    co_return co_await request<Session>(QStringLiteral("POST"), QStringLiteral("/v1/auth/refresh"), body, std::nullopt,
                                        QString(), std::move(token));
}

QCoro::Task<void> AccountAPIClient::logout(QString refreshToken)
{
    const QJsonObject body{{QStringLiteral("refresh_token"), refreshToken}};
    // Only AccountAPIError is swallowed, which covers an unusable address, a failed transfer and a
    // refusal by the service alike. No cancel token is passed on, so the caller cannot cancel the
    // call.
    try {
        co_await request<Empty>(QStringLiteral("POST"), QStringLiteral("/v1/auth/logout"), body);
    } catch (const AccountAPIError &) {
    }
}

std::optional<AccountAPIClient::Session::User> AccountAPIClient::Session::User::fromJson(const QJsonValue &value,
                                                                                         QString *error)
{
    Json::ObjectReader r(value);
    // The values fill User by position and all three are strings, so a changed order here or in
    // the struct would still compile and mix them up.
    User user{r.string(QStringLiteral("id")), r.string(QStringLiteral("phone")), r.string(QStringLiteral("role"))};
    return r.finish(std::move(user), error);
}

std::optional<AccountAPIClient::Session> AccountAPIClient::Session::fromJson(const QJsonValue &value, QString *error)
{
    Json::ObjectReader r(value);
    Session session;
    session.accessToken = r.string(QStringLiteral("access_token"));
    session.refreshToken = r.string(QStringLiteral("refresh_token"));
    session.user = r.record<User>(QStringLiteral("user"));
    // finish() comes after all the reads, because it decides from them whether there is a record
    // or none.
    return r.finish(std::move(session), error);
}

std::optional<AccountAPIClient::UsageSummary> AccountAPIClient::UsageSummary::fromJson(const QJsonValue &value,
                                                                                       QString *error)
{
    Json::ObjectReader r(value);
    UsageSummary usage;
    usage.planCode = r.string(QStringLiteral("plan_code"));
    usage.planName = r.string(QStringLiteral("plan_name"));
    usage.usedSeconds = r.integer(QStringLiteral("used_seconds"));
    usage.limitSeconds = r.integer(QStringLiteral("limit_seconds"));
    usage.remainingSeconds = r.integer(QStringLiteral("remaining_seconds"));
    return r.finish(std::move(usage), error);
}

std::optional<AccountAPIClient::AccountInfo> AccountAPIClient::AccountInfo::fromJson(const QJsonValue &value,
                                                                                     QString *error)
{
    Json::ObjectReader r(value);
    AccountInfo info;
    info.user = r.record<Session::User>(QStringLiteral("user"));
    info.usage = r.record<UsageSummary>(QStringLiteral("usage"));
    return r.finish(std::move(info), error);
}

std::optional<AccountAPIClient::ASRInfo> AccountAPIClient::ASRInfo::fromJson(const QJsonValue &value, QString *error)
{
    Json::ObjectReader r(value);
    // Filled by position as well: the protocol first, then the model.
    ASRInfo info{r.string(QStringLiteral("protocol")), r.string(QStringLiteral("model"))};
    return r.finish(std::move(info), error);
}

QJsonObject AccountAPIClient::Batch::toJson() const
{
    return {{QStringLiteral("events"), Json::encodeList(events)}};
}

// These bytes suit the raw body of request(), which is sent unchanged.
QByteArray AccountAPIClient::Batch::encoded() const
{
    return Json::encode(toJson());
}
