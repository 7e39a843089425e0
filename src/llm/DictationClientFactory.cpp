/*
 * Chooses and builds the speech recognition session for one dictation. The hosted service takes
 * its own branch, which derives the address from the service base and asks for protocol and model;
 * otherwise the configured provider decides between the two client types. Both ways are coroutines
 * that may suspend before the session exists, so the factory and the objects it refers to must
 * outlive the returned task.
 */
#include "llm/DictationClientFactory.h"

#include "account/AccountStore.h"
#include "llm/ManagedASRInfo.h"
#include "llm/ModelCatalog.h"
#include "speech/FunASRStreamClient.h"
#include "speech/HotwordSyncing.h"
#include "speech/VolcASRStreamClient.h"
#include "stores/CredentialStore.h"

namespace {

const QString kResourceIdKey = QStringLiteral("resourceId");
const QString kDefaultResourceId = QStringLiteral("volc.bigasr.sauc.duration");

} // namespace

DictationClientFactory::DictationClientFactory(const ModelCatalog &catalog, const CredentialStore &credentials,
                                               ManagedASRInfo &hostedInfo, HotwordSyncing &hotwordSync,
                                               Settings &settings, Clock &clock)
    : m_catalog(catalog)
    , m_credentials(credentials)
    , m_hostedInfo(hostedInfo)
    , m_hotwordSync(hotwordSync)
    , m_settings(settings)
    , m_clock(clock)
{}

std::optional<QUrl> DictationClientFactory::parseEndpoint(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    // A strict parse alone is not enough: "localhost/ws" is a valid relative URL without scheme or
    // host, and is turned down here.
    if (text.isEmpty() || !url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

// The arguments are taken by value because the coroutine may still need them after its caller has
// gone on.
QCoro::Task<std::unique_ptr<ASRSession>>
DictationClientFactory::makeDictationClient(QList<Hotword> hotwords, std::optional<DictationScene> scene)
{
    if (m_catalog.usesManagedService())
        co_return co_await makeManagedASRRequest(std::move(hotwords), scene);

    // The local copy lives in the coroutine frame, so the reference to its provider holds until
    // the coroutine ends.
    const ModelCatalog::DictationProvider dictation = m_catalog.dictationProvider();
    const ModelProvider &provider = dictation.provider;
    if (provider.kind == ProviderKind::volcengine) {
        const QString key = m_credentials.get(provider.keyRef);
        const QString resource = provider.extra.value(kResourceIdKey, kDefaultResourceId);
        const QUrl url = parseEndpoint(provider.wsEndpoint).value_or(VolcASRStreamClient::defaultEndpoint());
        // This client receives the hot words themselves, whereas the branch below turns them into
        // a vocabulary identifier first. The nullopt stands where the hosted branch passes the
        // account token.
        co_return std::make_unique<VolcASRStreamClient>(key, resource, url, dictation.model, std::move(hotwords),
                                                        std::nullopt, m_settings, m_clock);
    }

    // DashScope; an OpenAI-compatible provider lands here too, though dictation is refused for it beforehand.
    const QUrl url = parseEndpoint(provider.wsEndpoint).value_or(FunASRStreamClient::defaultEndpoint());
    const QString model = dictation.model;
    const QString keyRef = provider.keyRef;
    const std::optional<QString> vocabularyID =
        co_await m_hotwordSync.sync(std::move(hotwords), m_credentials.get(keyRef), model, url);
    // The key may have changed while the vocabulary was brought up to date: the one stored now is sent.
    co_return std::make_unique<FunASRStreamClient>(url, m_credentials.get(keyRef), model, vocabularyID, m_settings,
                                                   m_clock);
}

QCoro::Task<std::unique_ptr<ASRSession>>
DictationClientFactory::makeManagedASRRequest(QList<Hotword> hotwords, std::optional<DictationScene> scene)
{
    // Read from the session map alone, so a persisted value under the same key cannot take its
    // place. The same token serves the information request and the session, even if it is replaced
    // during the wait.
    const QString token = m_credentials.sessionValue(AccountStore::kAccessTokenKey);
    const QString address = ModelCatalog::webSocketForm(m_catalog.serviceBase()) + ModelCatalog::kHostedASRPath;
    // The code scene appends "?scene=code"; without a scene the address carries no query.
    const QString withScene = scene ? address + QStringLiteral("?scene=") + toString(*scene) : address;
    // An address that parses neither way is kept as it is, so the session fails to connect: the account's token
    // never goes to the vendor's own endpoint.
    const QUrl url = parseEndpoint(withScene).value_or(parseEndpoint(address).value_or(QUrl(withScene)));

    const ManagedASRInfo::Info info = co_await m_hostedInfo.info(token);
    // Any protocol other than volc gets the FunASR client. The Volcengine client is given an empty
    // key and resource, since the token takes their place.
    if (info.protocol == ManagedASRInfo::Proto::volc)
        co_return std::make_unique<VolcASRStreamClient>(QString(), QString(), url, info.model, std::move(hotwords),
                                                        token, m_settings, m_clock);
    // Hot words are not synchronised on the hosted service.
    co_return std::make_unique<FunASRStreamClient>(url, token, info.model, std::nullopt, m_settings, m_clock);
}
