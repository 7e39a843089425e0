/*
 * Mirrors the user's hot words into one remote vocabulary through JSON requests over HTTP. sync()
 * filters the list, then compares its hash, the model, the key's hash and the service origin with
 * the values in the settings; a full match is answered without a request. Otherwise it updates the
 * stored vocabulary in place, or creates a new one after trying to delete the one it replaces on
 * the same service. The settings are written only after a request succeeded, so a failed change is
 * tried again by the next call. After each wait sync() checks that the object still exists before
 * it touches members.
 */
#include "speech/HotwordSync.h"

#include "speech/WebSocketConnection.h"
#include "support/Hash.h"
#include "support/Json.h"
#include "support/Log.h"
#include "support/NetworkAwait.h"
#include "support/Settings.h"
#include "support/Text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <algorithm>

namespace {

QJsonArray vocabularyItems(const QList<Hotword> &filtered)
{
    QJsonArray items;
    for (const Hotword &hotword : filtered)
        items.append(QJsonObject{{QStringLiteral("text"), hotword.text},
                                 {QStringLiteral("weight"), hotword.weight},
                                 {QStringLiteral("lang"), hotword.lang}});
    return items;
}

// The action objects are built outside the coroutines: GCC 12 rejects an initializer list inside a co_await
// expression.
QJsonObject createAction(const QJsonArray &items, const QString &model)
{
    // The model is fixed when a vocabulary is created: updateAction() carries none, so sync() has
    // to create a new vocabulary when the model changes.
    return QJsonObject{{QStringLiteral("action"), QStringLiteral("create_vocabulary")},
                       {QStringLiteral("target_model"), model},
                       {QStringLiteral("prefix"), QStringLiteral("quillon")},
                       {QStringLiteral("vocabulary"), items}};
}

QJsonObject updateAction(const QString &id, const QJsonArray &items)
{
    return QJsonObject{{QStringLiteral("action"), QStringLiteral("update_vocabulary")},
                       {QStringLiteral("vocabulary_id"), id},
                       {QStringLiteral("vocabulary"), items}};
}

QJsonObject deleteAction(const QString &id)
{
    return QJsonObject{{QStringLiteral("action"), QStringLiteral("delete_vocabulary")},
                       {QStringLiteral("vocabulary_id"), id}};
}

// A missing key and a value that is not a string both give an empty string, so callers need only
// one isEmpty() test.
QString textValue(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : QString();
}

// Keeps scheme, host and port, so URLs that differ only in path, query, fragment or user info
// count as the same service.
QString origin(const QUrl &url)
{
    return url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString();
}

// Uses no member, so the handlers in sync() can call it even after the object is gone.
void logFailure(bool keepsOldVocabulary, const QString &description)
{
    Log::line(QStringLiteral("[HotwordSync] 热词表同步失败, 本次%@: %@"),
              {keepsOldVocabulary ? QStringLiteral("沿用旧表") : QStringLiteral("不带热词"), description});
}

} // namespace

HotwordSync::HotwordSync(Settings &settings, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_clock(clock)
    , m_network(std::make_unique<QNetworkAccessManager>())
{}

HotwordSync::~HotwordSync() = default;

QUrl HotwordSync::customizationURL(const QUrl &recognitionEndpoint)
{
    const bool plain = recognitionEndpoint.scheme() == QLatin1String("ws") &&
                       WebSocketConnection::isLoopbackHost(recognitionEndpoint.host());
    QUrl url;
    url.setScheme(plain ? QStringLiteral("http") : QStringLiteral("https"));
    url.setHost(recognitionEndpoint.host());
    // QUrl reports -1 for a missing port and setPort(-1) leaves it unset, so the new scheme's
    // default applies. A plain socket on a loopback host at port 8080 gives http on port 8080.
    url.setPort(recognitionEndpoint.port());
    url.setPath(DashScopeService::kCustomizationPath);
    return url;
}

QString HotwordSync::hanCharacters(const QString &text)
{
    // Working on scalars keeps a surrogate pair whole. The accepted range lies within one UTF-16
    // unit per character, so the size of the result is also the number of characters, which
    // normalize() relies on.
    QString out;
    for (const char32_t c : text.toUcs4())
        if (c >= 0x4E00 && c <= 0x9FFF)
            out += QChar(char16_t(c));
    return out;
}

QList<Hotword> HotwordSync::normalize(const QList<Hotword> &hotwords)
{
    QList<Hotword> out;
    for (const Hotword &hotword : hotwords) {
        bool passes;
        if (hotword.lang == QLatin1String("zh")) {
            // "Qt框架" marked zh passes with 2 Han characters and 4 graphemes; "Qt" marked zh fails
            // with none.
            const qsizetype han = hanCharacters(hotword.text).size();
            passes = han >= 1 && han <= 10 && Text::graphemeCount(hotword.text) <= 20;
        } else {
            // Runs of spaces do not add words: "  San  Francisco " counts as 2. Blank text counts
            // as 0 and is dropped.
            const qsizetype words = hotword.text.split(u' ', Qt::SkipEmptyParts).size();
            passes = words >= 1 && words <= 5;
        }
        if (!passes)
            continue;
        out.append(hotword);
        // The cap counts accepted entries only, so rejected ones use up no place; beyond it, the
        // earliest entries in the list win.
        if (out.size() == kMaxHotwords)
            break;
    }
    return out;
}

QString HotwordSync::vocabularyHash(const QList<Hotword> &filtered, const QString &model)
{
    // UTF-8 byte order is the order of Unicode scalar values (UTF-16 order is not, beyond U+FFFF).
    QList<QByteArray> lines;
    lines.reserve(filtered.size());
    for (const Hotword &hotword : filtered)
        lines.append((hotword.text + u'|' + QString::number(hotword.weight) + u'|' + hotword.lang).toUtf8());
    // Sorting makes the hash independent of list order: B then A, both with weight 4 and lang en,
    // hash as "A|4|en", a newline, "B|4|en", then "##" and the model. Duplicates stay in, so
    // adding one changes the hash.
    std::sort(lines.begin(), lines.end());
    QByteArray joined;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0)
            joined += '\n';
        joined += lines[i];
    }
    return sha256Hex(joined + "##" + model.toUtf8());
}

QCoro::Task<std::optional<QString>> HotwordSync::sync(QList<Hotword> hotwords, QString apiKey, QString model,
                                                      QUrl recognitionEndpoint)
{
    if (apiKey.isEmpty())
        co_return std::nullopt;

    const std::optional<QString> storedID = m_settings.stringValue(kVocabIdKey);
    const std::optional<QString> storedHash = m_settings.stringValue(kVocabHashKey);
    const std::optional<QString> storedModel = m_settings.stringValue(kVocabModelKey);
    const std::optional<QString> storedKeyHash = m_settings.stringValue(kVocabKeyHashKey);
    const QString storedService =
        m_settings.stringValue(kVocabServiceKey).value_or(origin(DashScopeService::customizationURL()));

    // With nothing left to send, the session runs without a vocabulary; the stored one is neither
    // deleted nor forgotten.
    const QList<Hotword> filtered = normalize(hotwords);
    if (filtered.isEmpty())
        co_return std::nullopt;

    // A stored vocabulary belongs to the account whose key created it, on the service that created it; for any other
    // key or service it does not exist.
    const QUrl url = customizationURL(recognitionEndpoint);
    const QString service = origin(url);
    const QString keyHash = sha256Hex(apiKey.toUtf8());
    const bool hasID = storedID && !storedID->isEmpty();
    const bool sameService = storedService == service;
    const bool ownID = hasID && sameService && storedKeyHash == keyHash;
    const bool sameModel = storedModel == model;
    // The id that is still usable if the sync fails: its terms may be out of date, but key,
    // service and model match. In every other case the failure result is none.
    const std::optional<QString> fallback = ownID && sameModel ? storedID : std::nullopt;

    const QString hash = vocabularyHash(filtered, model);
    if (ownID && sameModel && storedHash == hash)
        co_return storedID;
    // A call during a running sync does not wait or queue; its newer words are sent by a later
    // call. The unchanged case above is answered even while a sync runs.
    if (m_inflight)
        co_return fallback;

    // Clears the flag when this sync ends, whichever way.
    struct InflightGuard {
        QPointer<HotwordSync> owner;
        ~InflightGuard()
        {
            if (owner)
                owner->m_inflight = false;
        }
    };
    // Set before the first co_await, so on the one thread no other call can get between the test
    // and this line.
    m_inflight = true;
    QPointer<HotwordSync> self(this);
    const InflightGuard guard{self};
    const QJsonArray items = vocabularyItems(filtered);

    try {
        if (ownID && sameModel) {
            co_await post(url, updateAction(*storedID, items), apiKey);
            if (!self)
                co_return fallback;
            // Only the hash needs writing: this branch requires that id, model, key and service
            // already match.
            m_settings.setValue(kVocabHashKey, hash);
            co_return storedID;
        }
        // A vocabulary on another service stays there: its host is not one the user chose now.
        if (hasID && sameService) {
            // Reached when the model or the key changed. A refused delete, for example for a
            // vocabulary of another account, must not stop the create.
            try {
                co_await post(url, deleteAction(*storedID), apiKey);
            } catch (...) {
                // The create that follows decides the outcome.
            }
            if (!self)
                co_return fallback;
        }
        const QString id = co_await create(url, items, apiKey, model);
        if (!self)
            co_return id;
        // No co_await stands between these writes, so no other call on this thread can see the new
        // id beside the old hash, model, key or service.
        m_settings.setValue(kVocabIdKey, id);
        m_settings.setValue(kVocabHashKey, hash);
        m_settings.setValue(kVocabModelKey, model);
        m_settings.setValue(kVocabKeyHashKey, keyHash);
        m_settings.setValue(kVocabServiceKey, service);
        co_return id;
    } catch (const AppError &error) {
        logFailure(fallback.has_value(), error.message());
    } catch (const std::exception &error) {
        logFailure(fallback.has_value(), QString::fromUtf8(error.what()));
    }
    co_return fallback;
}

QCoro::Task<QString> HotwordSync::create(QUrl url, QJsonArray items, QString apiKey, QString model)
{
    const QJsonObject response = co_await post(std::move(url), createAction(items, model), apiKey);
    const QString id = textValue(response.value(QStringLiteral("output")).toObject(), QStringLiteral("vocabulary_id"));
    // Throwing here keeps an empty id out of the settings and sends sync() down its failure path.
    if (id.isEmpty())
        throw HotwordError::noVocabularyID();
    co_return id;
}

QCoro::Task<QJsonObject> HotwordSync::post(QUrl url, QJsonObject action, QString apiKey)
{
    QNetworkRequest request(url);
    // The key never follows a redirect to another origin.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setRawHeader("Authorization", DashScopeService::bearerAuthorization(apiKey));
    request.setRawHeader("Content-Type", "application/json");
    // The outer model names the customization service and is the same for every action; the
    // recognition model travels inside input as target_model.
    const QByteArray body = Json::encode(
        QJsonObject{{QStringLiteral("model"), QStringLiteral("speech-biasing")}, {QStringLiteral("input"), action}});

    struct ReplyOwner {
        // The reply is a child of the network manager and can be destroyed with it, so the pointer
        // may be null by the time the owner runs.
        QPointer<QNetworkReply> reply;
        ~ReplyOwner()
        {
            if (reply)
                reply->deleteLater();
        }
    };
    QNetworkReply *raw = m_network->post(request, body);
    const ReplyOwner owner{raw};
    // Shared because the lambda stays connected until the reply is deleted, which can be after
    // this coroutine's frame has ended.
    auto tooLarge = std::make_shared<bool>(false);
    QObject::connect(raw, &QNetworkReply::readyRead, raw, [raw, tooLarge] {
        // Nothing reads the reply before it finishes, so bytesAvailable() covers the whole body so
        // far. Exactly 1048576 bytes pass; one more aborts.
        if (raw->bytesAvailable() > kMaxReplyBytes) {
            *tooLarge = true;
            raw->abort();
        }
    });
    const ReplyOutcome outcome = co_await awaitReply(raw, CancelToken(), &m_clock, kRequestTimeout);
    if (outcome == ReplyOutcome::timedOut)
        throw AppError(QStringLiteral("请求超时"));
    // Tested before the network error, because abort() also leaves an error on the reply and its
    // text would hide the real cause.
    if (*tooLarge)
        throw AppError(QStringLiteral("响应过大"));
    const QVariant statusValue = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A reply the connection cut short carries a status and part of a body: a transport failure all the same.
    if (isTransportFailure(raw->error()) || (!statusValue.isValid() && raw->error() != QNetworkReply::NoError))
        throw AppError(raw->errorString());
    if (!statusValue.isValid())
        throw AppError(raw->errorString());
    const int status = statusValue.toInt();
    const QJsonDocument document = QJsonDocument::fromJson(raw->readAll());
    const QJsonObject object = document.isObject() ? document.object() : QJsonObject();

    const QString message = textValue(object, QStringLiteral("message"));
    if (status < 200 || status > 299)
        throw HotwordError::api(message.isEmpty() ? QStringLiteral("HTTP %1").arg(status) : message);
    // A 2xx reply can still report a failure through a non-empty string code; the service's
    // message is preferred over the bare code.
    const QString code = textValue(object, QStringLiteral("code"));
    if (!code.isEmpty())
        throw HotwordError::api(message.isEmpty() ? code : message);
    co_return object;
}

#include "moc_HotwordSync.cpp"
