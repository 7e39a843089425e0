/*
 * Checks a signed release feed for a newer version and offers it to the user, on a timer or on
 * request. Both ways lead to runCheck, which fetches the feed and its signature side by side;
 * feedArrived then verifies, parses and compares, and ends in offer, in a message or in silence. A
 * failed check goes through fail. The flags m_checking and m_windowOpen keep checks from
 * overlapping each other or an open offer, and changes in that state are announced by
 * canCheckForUpdatesChanged.
 */
#include "platform/linux/FeedUpdater.h"

#include "platform/DesktopServices.h"
#include "platform/linux/DynamicLibrary.h"
#include "support/Log.h"
#include "support/Settings.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <openssl/evp.h>
#include <openssl/opensslv.h>

#include <algorithm>
#include <memory>

namespace {

// OpenSSL's signature check, loaded at the first check rather than with the program: mapping and relocating
// libcrypto would cost every start, and most starts check nothing.
#define QUILLON_CRYPTO_FUNCTIONS(X)                                                                                    \
    X(EVP_PKEY_new_raw_public_key)                                                                                     \
    X(EVP_PKEY_free)                                                                                                   \
    X(EVP_MD_CTX_new)                                                                                                  \
    X(EVP_MD_CTX_free)                                                                                                 \
    X(EVP_DigestVerifyInit)                                                                                            \
    X(EVP_DigestVerify)

// The code below reaches the OpenSSL functions as members of this table, so a further call needs
// its name in the list above.
struct CryptoLibrary {
    QUILLON_LIBRARY_TABLE(QUILLON_CRYPTO_FUNCTIONS)
};

// Null when the system's libcrypto cannot be loaded; a check then fails.
const CryptoLibrary *crypto()
{
    // The load is tried once per process and its result kept, even a failed one. The file name
    // follows the major version of the headers this was built with: major 3 gives
    // "libcrypto.so.3".
    static const std::unique_ptr<CryptoLibrary> library = DynamicLibrary::load<CryptoLibrary>(
        QByteArray("libcrypto.so." + QByteArray::number(OPENSSL_VERSION_MAJOR)).constData());
    return library.get();
}

// 64 signature bytes make 88 Base64 characters, so this leaves ample room for surrounding white
// space.
constexpr qint64 kMaxSignatureBytes = 1024;
constexpr int kTransferTimeoutMs = 30000;

// The start of the messages about feed contents; a reason is appended to it.
const QString kUnreadable = QStringLiteral("无法读取更新信息");

} // namespace

FeedUpdater::FeedUpdater(Config config, Settings &settings, Clock &clock, DesktopServices &desktop,
                         UpdatePrompt &prompt, QObject *parent)
    : UpdateFramework(parent)
    , m_config(std::move(config))
    , m_settings(settings)
    , m_clock(clock)
    , m_desktop(desktop)
    , m_prompt(prompt)
    , m_network(new QNetworkAccessManager(this))
{
    // Reads m_config, as config has been moved from. Malformed Base64 decodes to an empty array,
    // which then fails the size test, so a mistyped key leaves the updater unconfigured.
    m_rawKey = QByteArray::fromBase64(m_config.publicKey, QByteArray::AbortOnBase64DecodingErrors);
    m_configured = m_config.feedUrl.isValid() && !m_config.feedUrl.isEmpty() && m_rawKey.size() == 32;
}

FeedUpdater::~FeedUpdater()
{
    // Aborting a reply emits finished at once, which would run runCheck's handler on an object
    // being destroyed. Disconnecting first prevents that, and also keeps m_replies unchanged while
    // it is iterated.
    m_nextCheck.cancel();
    for (const QPointer<QNetworkReply> &reply : std::as_const(m_replies)) {
        if (reply) {
            reply->disconnect(this);
            reply->abort();
        }
    }
}

bool FeedUpdater::canCheckForUpdates() const
{
    return m_configured && !m_checking && !m_windowOpen;
}

bool FeedUpdater::automaticallyChecksForUpdates() const
{
    return m_settings.boolOr(kAutomaticKey, true);
}

void FeedUpdater::setAutomaticallyChecksForUpdates(bool on)
{
    // An unset preference counts as on, so switching on what was never set returns here and writes
    // nothing.
    if (on == automaticallyChecksForUpdates())
        return;
    m_settings.setValue(kAutomaticKey, on);
    m_nextCheck.cancel();
    // Before startUpdater the choice is merely stored; startUpdater reads it and schedules then.
    if (on && m_started)
        scheduleCheck(kFirstCheckDelay);
    Q_EMIT automaticallyChecksForUpdatesChanged(on);
}

void FeedUpdater::startUpdater()
{
    if (m_started)
        return;
    // Set even when automatic checks are off, so that turning them on later starts the schedule.
    m_started = true;
    if (automaticallyChecksForUpdates())
        scheduleCheck(kFirstCheckDelay);
}

// Does nothing, without a message, while a check runs, an offer is open or the updater is not
// configured.
void FeedUpdater::checkForUpdates()
{
    if (canCheckForUpdates())
        runCheck(true);
}

void FeedUpdater::scheduleCheck(Clock::Duration delay)
{
    if (!m_configured)
        return;
    m_nextCheck = m_clock.schedule(delay, [self = QPointer<FeedUpdater>(this)] {
        if (!self)
            return;
        // The next round is booked before this one is tried, so a round skipped because of a
        // running check or an open offer does not end the chain.
        self->scheduleCheck(kCheckInterval);
        if (self->automaticallyChecksForUpdates() && self->canCheckForUpdates())
            self->runCheck(false);
    });
}

QNetworkReply *FeedUpdater::fetch(const QUrl &url, qint64 maxBytes)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(kTransferTimeoutMs);
    // A cached feed could hide a new release, or be paired with a signature of another feed.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setMaximumRedirectsAllowed(5);
    QNetworkReply *reply = m_network->get(request);
    m_replies << reply;
    // An oversized answer is cut off as soon as it passes the limit instead of being buffered whole.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply, maxBytes](qint64 received, qint64) {
        if (received > maxBytes) {
            // Must be set before abort, which emits finished synchronously: the handler reads this
            // property to tell an oversized answer from a connection error. With a limit of 65536
            // bytes, 65536 pass and 65537 abort.
            reply->setProperty("oversized", true);
            reply->abort();
        }
    });
    return reply;
}

void FeedUpdater::runCheck(bool userInitiated)
{
    setBusy(true);
    QUrl signatureUrl = m_config.feedUrl;
    // Changes the path alone, so a query stays behind it: "/appcast.json?x=1" becomes
    // "/appcast.json.sig?x=1".
    signatureUrl.setPath(signatureUrl.path() + QStringLiteral(".sig"));
    QNetworkReply *feedReply = fetch(m_config.feedUrl, kMaxFeedBytes);
    QNetworkReply *signatureReply = fetch(signatureUrl, kMaxSignatureBytes);
    // Each connection below holds its own copy of the handler, so the count is shared: the first
    // reply to finish takes it to 1 and returns, the second to 0 and goes on. A failed reply
    // counts too, as it also emits finished.
    auto pending = std::make_shared<int>(2);
    auto finished = [this, userInitiated, feedReply, signatureReply, pending] {
        if (--*pending > 0)
            return;
        feedReply->deleteLater();
        signatureReply->deleteLater();
        m_replies.removeAll(feedReply);
        m_replies.removeAll(signatureReply);
        // The feed is looked at first, so its failure is the one reported when both fail. The size
        // mark comes before the error, because an aborted reply carries an error as well.
        for (QNetworkReply *reply : {feedReply, signatureReply}) {
            if (reply->property("oversized").toBool())
                return fail(userInitiated, QStringLiteral("更新信息过大"));
            if (reply->error() != QNetworkReply::NoError) {
                if (reply == signatureReply &&
                    reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 404)
                    return fail(userInitiated, QStringLiteral("更新信息缺少签名"));
                return fail(userInitiated, QStringLiteral("无法连接更新服务器：") + reply->errorString());
            }
        }
        feedArrived(userInitiated, feedReply->readAll(), signatureReply->readAll());
    };
    connect(feedReply, &QNetworkReply::finished, this, finished);
    connect(signatureReply, &QNetworkReply::finished, this, finished);
}

void FeedUpdater::feedArrived(bool userInitiated, const QByteArray &feed, const QByteArray &signatureText)
{
    if (feed.size() > kMaxFeedBytes)
        return fail(userInitiated, QStringLiteral("更新信息过大"));
    // Strict decoding gives an empty result on a stray character, so the newline that usually ends
    // a text file has to be trimmed first.
    const QByteArray signature =
        QByteArray::fromBase64(signatureText.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!verifySignature(feed, signature, m_rawKey))
        return fail(userInitiated, QStringLiteral("更新信息的签名无效"));
    QString error;
    const std::optional<UpdateItem> item = parseFeed(feed, &error);
    if (!item)
        return fail(userInitiated, error);
    const std::optional<int> order = compareVersions(item->version, m_config.currentVersion);
    // Also reached when the running version itself is not a dotted list of numbers.
    if (!order)
        return fail(userInitiated, kUnreadable + QStringLiteral("：版本号无效"));
    // From here on the check is over; the earlier exits clear the busy state through fail.
    setBusy(false);
    if (*order <= 0) {
        if (userInitiated)
            m_prompt.inform(QStringLiteral("Quillon 已是最新版本。"));
        return;
    }
    // Skipping silences scheduled checks alone; a check the user asked for offers the version
    // again. The texts are compared, so a skipped "1.2" does not cover "1.2.0".
    if (!userInitiated && m_settings.stringOr(kSkippedKey, QString()) == item->version)
        return;
    if (m_windowOpen)
        return;
    bool byFramework = true;
    // The delegate may take over the showing of a scheduled update. No window is marked open then,
    // so later checks stay possible.
    if (!userInitiated && m_delegate && !m_delegate->letsFrameworkShowScheduledUpdate(*item))
        byFramework = false;
    if (m_delegate)
        m_delegate->updateWillBeShown(byFramework, *item);
    if (byFramework)
        offer(*item);
}

void FeedUpdater::offer(const UpdateItem &item)
{
    // Set before the prompt is called, so that an answer given from within that call is accepted
    // too.
    m_windowOpen = true;
    Q_EMIT canCheckForUpdatesChanged(canCheckForUpdates());
    QPointer<FeedUpdater> self(this);
    m_prompt.offer(item, [self, item](UpdateChoice choice) {
        // The prompt may answer after the updater is gone, and a repeated answer finds the flag
        // already cleared.
        if (!self || !self->m_windowOpen)
            return;
        // Cleared before the delegate is told, so that it sees the offer as closed. Dismissing
        // stores nothing, and the version is offered again at a later check.
        self->m_windowOpen = false;
        if (self->m_delegate) {
            self->m_delegate->updateGotAttention(item);
            self->m_delegate->userChoseForUpdate(choice, item);
        }
        if (choice == UpdateChoice::skip)
            self->m_settings.setValue(kSkippedKey, item.version);
        else if (choice == UpdateChoice::install)
            self->m_desktop.openURL(item.page);
        if (self->m_delegate)
            self->m_delegate->updateSessionWillEnd();
        Q_EMIT self->canCheckForUpdatesChanged(self->canCheckForUpdates());
    });
}

// The delegate hears of every failure passed here, the user just of one in a check they asked for.
void FeedUpdater::fail(bool userInitiated, const QString &description)
{
    setBusy(false);
    if (m_delegate)
        m_delegate->updateAborted(description);
    if (userInitiated)
        m_prompt.inform(description);
}

void FeedUpdater::setBusy(bool busy)
{
    // Compares the combined answer rather than the flag, so no signal goes out when another
    // condition decides it, such as an open offer.
    const bool before = canCheckForUpdates();
    m_checking = busy;
    if (canCheckForUpdates() != before)
        Q_EMIT canCheckForUpdatesChanged(canCheckForUpdates());
}

std::optional<int> FeedUpdater::compareVersions(const QString &a, const QString &b)
{
    // Digits only in every component: toULongLong alone would accept a sign or spaces.
    const auto numbers = [](const QString &version) -> std::optional<QList<qulonglong>> {
        QList<qulonglong> result;
        for (const QString &part : version.split(QLatin1Char('.'))) {
            bool ok = !part.isEmpty() && std::all_of(part.begin(), part.end(), [](QChar c) {
                return c >= QLatin1Char('0') && c <= QLatin1Char('9');
            });
            // toULongLong clears ok on overflow, so a component beyond 64 bits makes the whole
            // version invalid. Empty components, as in "1..2", were refused above.
            const qulonglong value = ok ? part.toULongLong(&ok) : 0;
            if (!ok)
                return std::nullopt;
            result << value;
        }
        return result;
    };
    const auto left = numbers(a);
    const auto right = numbers(b);
    if (!left || !right)
        return std::nullopt;
    // Components compare as numbers and missing ones count as 0: "1.10" against "1.9" gives 1,
    // since 10 > 9, and "1.2" against "1.2.0" gives 0.
    for (qsizetype i = 0; i < std::max(left->size(), right->size()); ++i) {
        const qulonglong l = left->value(i, 0);
        const qulonglong r = right->value(i, 0);
        if (l != r)
            return l < r ? -1 : 1;
    }
    return 0;
}

bool FeedUpdater::verifySignature(const QByteArray &data, const QByteArray &signature, const QByteArray &publicKey)
{
    if (signature.size() != 64 || publicKey.size() != 32)
        return false;
    const CryptoLibrary *c = crypto();
    if (!c)
        return false;
    std::unique_ptr<EVP_PKEY, decltype(c->EVP_PKEY_free)> key(
        c->EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                       reinterpret_cast<const unsigned char *>(publicKey.constData()), 32),
        c->EVP_PKEY_free);
    if (!key)
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(c->EVP_MD_CTX_free)> context(c->EVP_MD_CTX_new(), c->EVP_MD_CTX_free);
    // Ed25519 hashes internally: no digest, and only the one-shot verification.
    if (!context || c->EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // OpenSSL returns 0 for a mismatch and may return a negative value for other errors, so the
    // result is compared with 1 rather than taken as a truth value.
    return c->EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
                               size_t(signature.size()), reinterpret_cast<const unsigned char *>(data.constData()),
                               size_t(data.size())) == 1;
}

// error is written on failure alone and must point to a string.
std::optional<UpdateItem> FeedUpdater::parseFeed(const QByteArray &feed, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(feed, &parseError);
    // Covers text that does not parse, which gives a null document, as well as a top-level array.
    if (!document.isObject()) {
        *error = kUnreadable + QStringLiteral("：格式错误");
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    const QJsonValue schema = object.value(QStringLiteral("schema"));
    // The number 1 is required; the string "1" is refused.
    if (!schema.isDouble() || schema.toDouble() != 1) {
        *error = kUnreadable + QStringLiteral("：不支持的格式版本");
        return std::nullopt;
    }
    for (const char *key : {"version", "displayVersion", "page"}) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (!value.isString() || value.toString().isEmpty()) {
            *error = kUnreadable + QStringLiteral("：缺少 ") + QLatin1String(key);
            return std::nullopt;
        }
    }
    // Strict mode makes a malformed address invalid instead of having Qt correct it.
    UpdateItem item{object.value(QStringLiteral("version")).toString(),
                    object.value(QStringLiteral("displayVersion")).toString(),
                    QUrl(object.value(QStringLiteral("page")).toString(), QUrl::StrictMode)};
    // offer hands this address to the desktop to open, so other schemes, such as file, are refused
    // here.
    if (!item.page.isValid() || item.page.scheme() != QStringLiteral("https") || item.page.host().isEmpty()) {
        *error = kUnreadable + QStringLiteral("：发布页面必须是 https 地址");
        return std::nullopt;
    }
    return item;
}

#include "moc_FeedUpdater.cpp"
