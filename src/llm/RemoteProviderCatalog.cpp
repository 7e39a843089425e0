/*
 * Converts the provider catalogue between JSON and its structs, and its protocol and capability
 * names into the program's own types. The three fromJson() functions nest: a catalogue reads its
 * providers, and a provider its models. The provider and model forms also serve the settings
 * cache, so toJson() must write the very keys that fromJson() reads.
 */
#include "llm/RemoteProviderCatalog.h"

#include "support/Json.h"

std::optional<RemoteModel> RemoteModel::fromJson(const QJsonValue &value, QString *error)
{
    // The getters hand back plain values; only finish() decides whether the object was valid, so
    // nothing read may be used before it.
    Json::ObjectReader r(value);
    RemoteModel model{r.string(QStringLiteral("id")), r.string(QStringLiteral("label")),
                      r.stringList(QStringLiteral("capabilities"))};
    return r.finish(std::move(model), error);
}

QJsonObject RemoteModel::toJson() const
{
    return {
        {QStringLiteral("id"), id},
        {QStringLiteral("label"), label},
        {QStringLiteral("capabilities"), QJsonArray::fromStringList(capabilities)},
    };
}

std::optional<RemoteProvider> RemoteProvider::fromJson(const QJsonValue &value, QString *error)
{
    Json::ObjectReader r(value);
    RemoteProvider provider;
    provider.id = r.string(QStringLiteral("id"));
    provider.label = r.string(QStringLiteral("label"));
    provider.protocol = r.string(QStringLiteral("protocol"));
    // The JSON keys are snake case ("base_url", "key_url") unlike the fields, and toJson() has to
    // match them.
    provider.baseURL = r.string(QStringLiteral("base_url"));
    provider.keyURL = r.string(QStringLiteral("key_url"));
    provider.models = r.list<RemoteModel>(QStringLiteral("models"));
    return r.finish(std::move(provider), error);
}

QJsonObject RemoteProvider::toJson() const
{
    return {
        {QStringLiteral("id"), id},
        {QStringLiteral("label"), label},
        {QStringLiteral("protocol"), protocol},
        {QStringLiteral("base_url"), baseURL},
        {QStringLiteral("key_url"), keyURL},
        {QStringLiteral("models"), Json::encodeList(models)},
    };
}

std::optional<RemoteProviderCatalog> RemoteProviderCatalog::fromJson(const QJsonValue &value, QString *error)
{
    Json::ObjectReader r(value);
    RemoteProviderCatalog catalog;
    catalog.version = r.integer(QStringLiteral("version"));
    catalog.providers = r.list<RemoteProvider>(QStringLiteral("providers"));
    return r.finish(std::move(catalog), error);
}

QJsonObject RemoteProviderCatalog::toJson() const
{
    return {{QStringLiteral("version"), version}, {QStringLiteral("providers"), Json::encodeList(providers)}};
}

// The comparison is case-sensitive: "OpenAI" gives none, and RemoteCatalog::cachedProviders() then
// leaves that provider out. A new protocol needs a branch here before its providers can appear.
std::optional<ProviderKind> providerKindForProtocol(const QString &protocol)
{
    if (protocol == QLatin1String("openai"))
        return ProviderKind::openAICompatible;
    if (protocol == QLatin1String("dashscope"))
        return ProviderKind::dashscope;
    if (protocol == QLatin1String("volcengine"))
        return ProviderKind::volcengine;
    return std::nullopt;
}

CapabilitySet capabilitiesFromNames(const QStringList &names)
{
    CapabilitySet out;
    // An unknown name is skipped without an error, so one new capability does not cost the model
    // its known ones.
    for (const QString &name : names)
        if (const auto capability = fromString<ModelCapability>(name))
            out.insert(*capability);
    return out;
}
