/*
 * Keeps the provider list of the user's model catalogue up to date. refresh() either reuses the
 * copy in the settings or requests a new one and stores it there with its time. Both ways then go
 * through cachedProviders(), so the store receives the same filtered list whether it came from the
 * network or the cache. The two settings keys are the only state kept between calls.
 */
#include "llm/RemoteCatalog.h"

#include "account/AccountAPIClient.h"
#include "llm/ModelCatalog.h"
#include "llm/ModelCatalogStore.h"
#include "support/Json.h"
#include "support/Log.h"
#include "support/Settings.h"

namespace {

// Keeps the milliseconds as a fraction (1500 ms gives 1.5), in the unit of kFreshSeconds and the
// stored time.
double secondsSince1970(const Clock &clock)
{
    return double(clock.now().toMSecsSinceEpoch()) / 1000.0;
}

// The id is read as Latin-1, so it must stay plain ASCII; the label may hold any text.
RemoteModel model(const char *id, const QString &label, QStringList capabilities)
{
    return RemoteModel{QString::fromLatin1(id), label, std::move(capabilities)};
}

} // namespace

RemoteCatalog::RemoteCatalog(Settings &settings, AccountAPIClient &client, ModelCatalogStore &store, Clock &clock)
    : m_settings(settings)
    , m_client(client)
    , m_store(store)
    , m_clock(clock)
{}

// cachedProviders() returns this list unfiltered, so each protocol here must be one that
// providerKindForProtocol() knows.
QList<RemoteProvider> RemoteCatalog::builtInProviders()
{
    const QStringList chat{QStringLiteral("chat")};
    return {
        RemoteProvider{
            QStringLiteral("aliyun"),
            QStringLiteral("阿里云百炼（通义千问）"),
            QStringLiteral("dashscope"),
            ModelCatalog::dashScopeCompatibleBase(),
            QStringLiteral("https://bailian.console.aliyun.com/?apiKey=1"),
            {model("fun-asr-realtime", QStringLiteral("Fun-ASR 实时语音识别"), {QStringLiteral("asr")}),
             model("qwen3.5-omni-flash-realtime", QStringLiteral("Qwen Omni Realtime"), {QStringLiteral("realtime")}),
             model("qwen3-vl-plus", QStringLiteral("Qwen3 VL Plus"),
                   {QStringLiteral("chat"), QStringLiteral("vision")}),
             model("qwen-plus", QStringLiteral("Qwen Plus"), chat)}},
        RemoteProvider{QStringLiteral("deepseek"),
                       QStringLiteral("DeepSeek"),
                       QStringLiteral("openai"),
                       ModelCatalog::kDefaultChatEndpoint,
                       QStringLiteral("https://platform.deepseek.com/api_keys"),
                       {model("deepseek-v4-flash", QStringLiteral("DeepSeek Chat"), chat)}},
    };
}

bool RemoteCatalog::hasCachedCatalog() const
{
    return m_settings.contains(kProvidersKey);
}

QList<RemoteProvider> RemoteCatalog::cachedProviders() const
{
    const auto data = m_settings.bytesValue(kProvidersKey);
    if (!data)
        return builtInProviders();
    QString error;
    const auto json = Json::parse(*data, &error);
    const auto decoded = json ? Json::decodeList<RemoteProvider>(*json, &error) : std::nullopt;
    // Emptiness is tested before the protocol filter: a cached list with only unknown protocols
    // gives an empty result, not the built-in list.
    if (!decoded || decoded->isEmpty())
        return builtInProviders();
    QList<RemoteProvider> known;
    for (const RemoteProvider &provider : *decoded)
        if (providerKindForProtocol(provider.protocol))
            known.append(provider);
    return known;
}

QCoro::Task<void> RemoteCatalog::refresh(bool force)
{
    const double fetchedAt = m_settings.doubleOr(kFetchedAtKey, 0);
    // A copy 3600 seconds old is reused; at exactly 21600 seconds it is requested again. A time of
    // 0 means no fetch yet.
    if (!force && fetchedAt > 0 && secondsSince1970(m_clock) - fetchedAt < kFreshSeconds) {
        m_store.mergeRemoteCatalog(cachedProviders());
        co_return;
    }
    RemoteProviderCatalog reply;
    try {
        reply = co_await m_client.request<RemoteProviderCatalog>(QStringLiteral("GET"), kPath);
    } catch (const AppError &e) {
        Log::line(QStringLiteral("[Catalog] fetch failed: %@"), {e.message()});
        // The stored time stays untouched, so a stale cache is requested again at the next
        // refresh.
        m_store.mergeRemoteCatalog(cachedProviders());
        co_return;
    }
    if (reply.providers.isEmpty())
        co_return;
    // Stored unfiltered: providers of unknown protocols are dropped only on reading.
    m_settings.setValue(kProvidersKey, Json::encode(Json::encodeList(reply.providers)));
    // The clock is read after the reply, so freshness counts from its arrival.
    m_settings.setValue(kFetchedAtKey, secondsSince1970(m_clock));
    m_store.mergeRemoteCatalog(cachedProviders());
}
