/*
 * Fetches the firmware manifest and the package file over HTTP and decodes the manifest. Both
 * requests go through get(), which reads the body as it arrives, holds it to a byte cap and a time
 * limit, and puts the result in a Reply. The manifest is collected in memory, while a package is
 * written to the caller's sink. The caller still has to judge the status, the final URL and the
 * cap flag, since get() only reports them.
 */
#include "device/E73FirmwareFeed.h"

#include "device/FirmwareVersion.h"
#include "support/Json.h"
#include "support/NetworkAwait.h"

#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

std::optional<E73FirmwareRelease> E73FirmwareRelease::fromJson(const QJsonValue &value, QString *error)
{
    // The fields are read one after another without checks between them; finish() at the end
    // decides between the release and the error.
    Json::ObjectReader r(value);
    E73FirmwareRelease release;
    release.schema = r.integer(QStringLiteral("schema"));
    release.model = r.string(QStringLiteral("model"));
    release.hardware = r.string(QStringLiteral("hardware"));
    release.version = r.string(QStringLiteral("version"));
    release.file = r.string(QStringLiteral("file"));
    return r.finish(std::move(release), error);
}

bool E73FirmwareRelease::isValid() const
{
    // The file name must equal the one built from the version, so version 1.0.24 is accepted only
    // with "e73-1.0.24.qle73".
    return schema == 1 && model == QLatin1String("E73") && hardware == QLatin1String("e73-v3") &&
           isValidFirmwareVersion(version) && file == QStringLiteral("e73-") + version + QStringLiteral(".qle73");
}

E73FirmwareFeed::E73FirmwareFeed(Clock &clock, QString origin, QSslConfiguration tls)
    : m_clock(clock)
    , m_origin(std::move(origin))
    , m_tls(std::move(tls))
{
    // folderURL() adds its own leading slash, so one trailing slash is taken off to avoid a double
    // one.
    if (m_origin.endsWith(QLatin1Char('/')))
        m_origin.chop(1);
}

E73FirmwareFeed::~E73FirmwareFeed() = default;

QNetworkAccessManager &E73FirmwareFeed::network()
{
    // A manager of its own: the release files need no cookies, cache or credentials of other requests.
    if (!m_network)
        m_network = std::make_unique<QNetworkAccessManager>();
    return *m_network;
}

QCoro::Task<E73FirmwareFeed::Reply> E73FirmwareFeed::fetchManifest(CancelToken token)
{
    co_return co_await get(QUrl(folderURL() + QStringLiteral("latest.json")), true, kManifestTimeout, kMaxManifestBytes,
                           nullptr, std::move(token));
}

QCoro::Task<E73FirmwareFeed::Reply> E73FirmwareFeed::download(QString file, QIODevice *sink, qint64 maxBytes,
                                                              CancelToken token)
{
    co_return co_await get(QUrl(folderURL() + file), false, kDownloadTimeout, maxBytes, sink, std::move(token));
}

namespace {

// Progress of one transfer, shared between the readyRead handler and get().
struct ReadState {
    qint64 received = 0;
    QByteArray body;
    bool tooLarge = false;
    QString writeError;
};

// Takes what the reply has; stops the transfer once the cap is passed or the sink refuses bytes.
void drain(QNetworkReply *reply, ReadState &state, QIODevice *sink, qint64 maxBytes)
{
    // abort() can signal the reply again while drain() is still running; the flags are set before
    // it, so such a nested call stops here.
    if (state.tooLarge || !state.writeError.isEmpty() || !reply->isOpen())
        return;
    // Asks for one byte more than the cap allows, which is enough to notice an overrun. With a cap
    // of 8192 and 8000 bytes received it reads at most 193. The amount stays positive, because
    // passing the cap ends the reading.
    const QByteArray chunk = reply->read(maxBytes + 1 - state.received);
    state.received += chunk.size();
    if (state.received > maxBytes) {
        state.tooLarge = true;
        reply->abort();
        return;
    }
    if (!sink) {
        state.body += chunk;
    } else if (sink->write(chunk) != chunk.size()) {
        state.writeError = sink->errorString();
        reply->abort();
    }
}

} // namespace

QCoro::Task<E73FirmwareFeed::Reply> E73FirmwareFeed::get(QUrl url, bool alwaysNetwork, Clock::Duration timeout,
                                                         qint64 maxBytes, QIODevice *sink, CancelToken token)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    if (alwaysNetwork)
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setSslConfiguration(m_tls);

    // The reply may be destroyed while the coroutine waits, and the guarded pointer then turns
    // null.
    QPointer<QNetworkReply> reply = network().get(request);
    // Shared with the handler, so the state lives as long as either of them needs it.
    auto state = std::make_shared<ReadState>();
    QObject::connect(reply, &QNetworkReply::readyRead, reply,
                     [r = reply.data(), state, sink, maxBytes] { drain(r, *state, sink, maxBytes); });
    const auto outcome = co_await awaitReply(reply, token, &m_clock, timeout);
    Reply result;
    if (!reply)
        co_return result;
    // Picks up bytes that arrived after the last readyRead, before the result is put together.
    drain(reply, *state, sink, maxBytes);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid())
        result.status = status.toInt();
    result.url = reply->url();
    result.body = std::move(state->body);
    result.tooLarge = state->tooLarge;
    result.writeError = state->writeError;
    // A 3xx answer that was not followed is reported through its status, not as a transport
    // failure.
    const bool redirect = result.status && *result.status >= 300 && *result.status < 400;
    // The timeout comes first, because stopping the reply leaves an error on it as well. An abort
    // made by drain() is left out here: tooLarge or writeError already tells the reason.
    if (outcome == ReplyOutcome::timedOut)
        result.transportError = QStringLiteral("请求超时");
    else if (!state->tooLarge && state->writeError.isEmpty() && isTransportFailure(reply->error()) && !redirect)
        result.transportError = reply->errorString();
    reply->deleteLater();
    co_return result;
}
