/*
 * Posts one chat-completions request and returns the first choice's message, or throws an error
 * that tells what went wrong. config() reads a slot's settings from the catalogue, and chat()
 * turns them into a bearer, a URL and one serialised body. send() runs the transfer and judges its
 * outcome in a fixed order: timeout, oversized body, failed transfer, refused status, malformed
 * JSON. In hosted mode chat() catches the one proxy error that a new token can cure and sends
 * again.
 */
#include "llm/LLMClient.h"

#include "account/AccountSession.h"
#include "llm/ModelCatalog.h"
#include "speech/ManagedProxyError.h"
#include "support/Log.h"
#include "support/NetworkAwait.h"
#include "support/Text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <chrono>

namespace {

// True when bytes are UTF-8, a sequence that the end of bytes cuts short included (a part of a longer body).
bool isUtf8Prefix(QByteArrayView bytes)
{
    // The decoder keeps an unfinished sequence between calls, so a three-byte character split
    // across two pieces is no error, and neither is one left over at the end.
    QStringDecoder decoder(QStringDecoder::Utf8);
    // Decoded in pieces so that a long body never needs a text of its whole length.
    constexpr qsizetype kPiece = 64 * 1024;
    for (qsizetype at = 0; at < bytes.size(); at += kPiece) {
        (void)decoder.decode(bytes.sliced(at, std::min(kPiece, bytes.size() - at)));
        if (decoder.hasError())
            return false;
    }
    return true;
}

// The first kExcerptLength characters of UTF-8 bytes. They are looked for in a prefix that grows only while the
// characters found reach its end: a character boundary depends on nothing after it, so the rest is never decoded
// or split.
QString bodyExcerpt(QByteArrayView bytes)
{
    for (qsizetype take = 4096;; take *= 4) {
        const bool whole = take >= bytes.size();
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString text = decoder.decode(whole ? bytes : bytes.first(take));
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        qsizetype end = 0;
        int count = 0;
        while (count < LLMClient::kExcerptLength) {
            const qsizetype next = finder.toNextBoundary();
            // toNextBoundary() gives -1 once the text ends, so a short or empty text leaves the
            // loop with fewer characters.
            if (next < 0 || next == end)
                break;
            end = next;
            ++count;
        }
        // Text after the last boundary proves that the 300th character is complete. If it ended
        // exactly with the prefix, a combining mark could still follow, so a longer prefix is
        // tried.
        if (whole || (count == LLMClient::kExcerptLength && end < text.size()))
            return text.left(end);
    }
}

// Deletes the reply when the call ends, however it ends (the manager may have gone first).
struct ReplyGuard {
    QPointer<QNetworkReply> reply;
    ~ReplyGuard()
    {
        // Not deleted on the spot, since the coroutine may be running inside one of the reply's
        // own signals.
        if (reply)
            reply->deleteLater();
    }
};

} // namespace

LLMError::LLMError(Kind kind, QString message, int status, QString text, QNetworkReply::NetworkError networkError)
    : AppError(std::move(message))
    , m_kind(kind)
    , m_status(status)
    , m_text(std::move(text))
    , m_networkError(networkError)
{}

LLMError LLMError::http(int status, const QString &body)
{
    // arg() runs on the fixed text alone, so a "%1" inside the body is left as it is.
    return LLMError(Kind::http, QStringLiteral("服务返回 HTTP %1：").arg(status) + body, status, body);
}

LLMError LLMError::network(QNetworkReply::NetworkError error, const QString &description)
{
    const QString message =
        error == QNetworkReply::TimeoutError ? QStringLiteral("请求超时") : QStringLiteral("网络错误：") + description;
    return LLMError(Kind::network, message, 0, description, error);
}

LLMError LLMError::badResponse(const QString &text)
{
    return LLMError(Kind::badResponse, QStringLiteral("响应格式异常：") + text, 0, text);
}

LLMClient::LLMClient(const ModelCatalog &catalog, AccountSession &account, Clock &clock)
    : m_catalog(catalog)
    , m_account(account)
    , m_clock(clock)
{}

// Defined here because the header only declares QNetworkAccessManager, and unique_ptr needs the
// full type to delete it.
LLMClient::~LLMClient() = default;

QNetworkAccessManager &LLMClient::network()
{
    // A manager starts without cache and credential storage; its cookies stay in memory.
    if (!m_network)
        m_network = std::make_unique<QNetworkAccessManager>();
    return *m_network;
}

LLMClient::Config LLMClient::config(ModelSlot slot) const
{
    const ModelCatalog::Resolved resolved = m_catalog.resolve(slot);
    Config config;
    config.baseURL = resolved.restBase.isEmpty() ? ModelCatalog::kDefaultChatEndpoint : resolved.restBase;
    // In hosted mode this is the stored access token, which chat() passes over in favour of the
    // one the account gives it.
    config.apiKey = resolved.apiKey;
    config.model = resolved.model.isEmpty() ? kDefaultModel : resolved.model;
    config.kind = resolved.kind;
    config.thinking = resolved.thinking;
    config.managed = m_catalog.isManaged(slot);
    return config;
}

void LLMClient::applyThinking(std::optional<ThinkingMode> thinking, std::optional<ProviderKind> kind, QJsonObject &body)
{
    if (!thinking)
        return;
    const bool on = *thinking == ThinkingMode::on;
    if (kind == ProviderKind::dashscope)
        body.insert(QStringLiteral("enable_thinking"), on);
    else
        body.insert(QStringLiteral("thinking"),
                    QJsonObject{{QStringLiteral("type"), on ? QStringLiteral("enabled") : QStringLiteral("disabled")}});
}

std::optional<QUrl> LLMClient::chatURL(const QString &baseURL)
{
    QString text = baseURL;
    // One slash only: "/v1/" becomes "/v1/chat/completions", while "/v1//" gives
    // "/v1//chat/completions".
    if (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    const QUrl url(text + QStringLiteral("/chat/completions"), QUrl::StrictMode);
    const QString scheme = url.scheme();
    // QUrl lower-cases the scheme, so "HTTPS" passes. A base without a scheme yields no host and
    // is turned down.
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"https" && scheme != u"http"))
        return std::nullopt;
    return url;
}

QCoro::Task<QJsonObject> LLMClient::chat(QJsonObject body, Config config, bool requireStop, double timeout,
                                         CancelToken token)
{
    token.throwIfCancelled();
    // A timeout of 300 becomes 120 and a negative one 0. The limit bounds one transfer: token
    // waits lie outside it, and the second try starts it anew.
    const double seconds = std::clamp(timeout, 0.0, kMaxTimeoutSeconds);
    const auto limit = std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds));

    QString bearer = config.apiKey;
    if (config.managed) {
        bearer = co_await m_account.validAccessToken();
        token.throwIfCancelled();
    }
    if (bearer.isEmpty())
        throw LLMError::notConfigured();
    const auto url = chatURL(config.baseURL);
    if (!url)
        throw LLMError::invalidURL();
    body.insert(QStringLiteral("model"), config.model);
    const QByteArray data = QJsonDocument(body).toJson(QJsonDocument::Compact);

    if (!config.managed)
        co_return co_await send(*url, data, bearer, false, requireStop, limit, token);
    try {
        co_return co_await send(*url, data, bearer, true, requireStop, limit, token);
    } catch (const ManagedProxyError &e) {
        // A handler cannot contain co_await, so an expired login just falls out of this one and
        // the refresh follows after the block.
        if (e.kind() != ManagedProxyError::Kind::unauthorized)
            throw;
    }
    // The proxy found the login expired: one refresh, one more try, whose outcome is final.
    bearer = co_await m_account.refreshAccessToken();
    token.throwIfCancelled();
    co_return co_await send(*url, data, bearer, true, requireStop, limit, token);
}

QCoro::Task<QJsonObject> LLMClient::send(QUrl url, QByteArray body, QString bearer, bool managed, bool requireStop,
                                         Clock::Duration timeout, CancelToken token)
{
    QNetworkRequest request(url);
    // The key never follows a redirect to another origin.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("Authorization", "Bearer " + bearer.toUtf8());
    ReplyGuard guard{network().post(request, body)};

    // A refusal needs only its excerpt and an answer has a bound: the rest is not waited for.
    struct Cut {
        std::optional<QByteArray> refusal; // the head of a refused request's body, once that much arrived
        bool tooLarge = false;
    };
    // Shared with the handler, which stays connected until the reply's deferred deletion and so
    // may outlive this coroutine's locals.
    auto cut = std::make_shared<Cut>();
    QObject::connect(guard.reply, &QNetworkReply::readyRead, guard.reply, [reply = guard.reply.data(), cut] {
        if (cut->refusal || cut->tooLarge)
            return;
        // Nothing is read from the reply before a limit is reached, so bytesAvailable() equals the
        // size of the body received so far.
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const bool refused = status.isValid() && (status.toInt() < 200 || status.toInt() > 299);
        if (refused && reply->bytesAvailable() >= kMaxRefusalBytes) {
            // The head is taken before abort(), so it does not depend on what the reply still
            // offers afterwards. With the field set, signals raised by abort() return at the top.
            cut->refusal = reply->read(kMaxRefusalBytes);
            reply->abort();
        } else if (reply->bytesAvailable() > kMaxReplyBytes) {
            cut->tooLarge = true;
            reply->abort();
        }
    });

    // Control goes back to the event loop here, so the reply may be destroyed with its manager
    // meanwhile; that is reported as a cancellation.
    const ReplyOutcome outcome = co_await awaitReply(guard.reply, token, &m_clock, timeout);
    if (!guard.reply)
        throw CancelledError();
    QNetworkReply *reply = guard.reply;
    if (outcome == ReplyOutcome::timedOut)
        throw LLMError::network(QNetworkReply::TimeoutError, QString());
    // The handler's abort() leaves an error on the reply, so the size limit is settled before that
    // error is looked at.
    if (cut->tooLarge)
        throw LLMError::badResponse(QStringLiteral("响应过大"));
    const QVariant statusValue = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Qt sets an error for 4xx and 5xx answers too, so an error alone does not prove a failed
    // transfer. A cut refusal is exempt, since its error comes from the handler's own abort().
    if (!cut->refusal &&
        (isTransportFailure(reply->error()) || (!statusValue.isValid() && reply->error() != QNetworkReply::NoError)))
        throw LLMError::network(reply->error(), reply->errorString());

    if (statusValue.isValid()) {
        const int status = statusValue.toInt();
        if (status < 200 || status > 299) {
            if (managed) {
                // Statuses with a meaning of their own for the proxy leave here, among them the
                // unauthorized one that chat() answers with a refresh; the others become a plain
                // HTTP error.
                if (const auto proxyError = ManagedProxyError::fromStatus(status))
                    throw *proxyError;
            }
            // Only the head of a long refusal is read; whether it is UTF-8 is judged on that head.
            const QByteArray head = cut->refusal ? *cut->refusal : reply->read(kMaxRefusalBytes);
            // A complete body must end on a finished character. A head that stops short may be cut
            // inside one, so the lenient test applies.
            const bool whole = !cut->refusal && reply->bytesAvailable() == 0;
            const bool utf8 = whole ? QByteArrayView(head).isValidUtf8() : isUtf8Prefix(head);
            throw LLMError::http(status, utf8 ? bodyExcerpt(head) : QString());
        }
    }

    const QByteArray bytes = reply->readAll();
    const auto bad = [&] {
        const bool utf8 = QByteArrayView(bytes).isValidUtf8();
        return LLMError::badResponse(utf8 ? bodyExcerpt(bytes) : QStringLiteral("无响应"));
    };
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        throw bad();
    const QJsonValue choices = document.object().value(QStringLiteral("choices"));
    if (!choices.isArray() || choices.toArray().isEmpty())
        throw bad();
    // One malformed choice spoils the whole reply, though just the first is used.
    for (const QJsonValue &choice : choices.toArray())
        if (!choice.isObject())
            throw bad();
    const QJsonObject first = choices.toArray().first().toObject();
    const QJsonValue message = first.value(QStringLiteral("message"));
    if (!message.isObject())
        throw bad();
    const QJsonValue finishReason = first.value(QStringLiteral("finish_reason"));
    // An absent or null finish_reason passes; "length" fails, since it means the text was cut off
    // by the token limit.
    if (requireStop && finishReason.isString() && finishReason.toString() != QLatin1String("stop")) {
        Log::write(QStringLiteral("[PostProcess] stage=response result=incomplete"));
        throw LLMError::badResponse(QStringLiteral("模型未完整返回正文，请重试"));
    }
    co_return message.toObject();
}
