/*
 * Turns a provider into JSON and back, and decides whether one of its models may serve a slot.
 * Reading and writing use the same field names, so a new field has to be added to both, and as
 * optional if data saved earlier must still load. The API key itself is not part of the JSON; only
 * the reference to it is.
 */
#include "llm/ModelProvider.h"

#include "support/Json.h"

#include <QJsonArray>

// Unique for each provider because the id is part of it. The result is stored with the provider,
// so changing the pattern affects only providers created afterwards.
QString ModelProvider::keyRefFor(const QUuid &providerID)
{
    return QStringLiteral("provider.") + Json::uuidToJson(providerID) + QStringLiteral(".apiKey");
}

std::optional<ModelProvider> ModelProvider::fromJson(const QJsonValue &value, QString *error)
{
    Json::ObjectReader r(value);
    ModelProvider provider;
    provider.id = r.uuid(QStringLiteral("id"));
    provider.name = r.string(QStringLiteral("name"));
    const QString kind = r.string(QStringLiteral("kind"));
    // Skipped once an earlier read has failed, so a kind that could not be read is not also
    // reported as unknown. An unknown kind is an error, not replaced by a default.
    if (r.ok()) {
        if (const auto parsed = fromString<ProviderKind>(kind))
            provider.kind = *parsed;
        else
            r.fail(QStringLiteral("unknown provider kind \"%1\"").arg(kind));
    }
    provider.baseURL = r.string(QStringLiteral("baseURL"));
    provider.wsEndpoint = r.string(QStringLiteral("wsEndpoint"));
    provider.models = r.list<CatalogModel>(QStringLiteral("models"));
    provider.keyRef = r.string(QStringLiteral("keyRef"));
    provider.builtin = r.boolean(QStringLiteral("builtin"));
    const QJsonObject extra = r.object(QStringLiteral("extra"));
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        // Extra values must all be text; the first other type fails the whole provider instead of
        // being dropped, as the next save would lose it.
        if (!it->isString()) {
            r.fail(QStringLiteral("\"extra\".\"%1\" is not a string").arg(it.key()));
            break;
        }
        provider.extra.insert(it.key(), it->toString());
    }
    provider.catalogID = r.optString(QStringLiteral("catalogID"));
    provider.keyURL = r.optString(QStringLiteral("keyURL"));
    provider.removedCatalogModels = r.optStringList(QStringLiteral("removedCatalogModels"));
    return r.finish(std::move(provider), error);
}

QJsonObject ModelProvider::toJson() const
{
    QJsonObject extraJson;
    for (auto it = extra.begin(); it != extra.end(); ++it)
        extraJson.insert(it.key(), it.value());
    QJsonObject json{
        {QStringLiteral("id"), Json::uuidToJson(id)},
        {QStringLiteral("name"), name},
        {QStringLiteral("kind"), toString(kind)},
        {QStringLiteral("baseURL"), baseURL},
        {QStringLiteral("wsEndpoint"), wsEndpoint},
        {QStringLiteral("models"), Json::encodeList(models)},
        {QStringLiteral("keyRef"), keyRef},
        {QStringLiteral("builtin"), builtin},
        {QStringLiteral("extra"), extraJson},
    };
    // Optional fields are left out when unset instead of being written as null or empty text, so
    // that absent stays distinct from empty after a reload.
    if (catalogID)
        json.insert(QStringLiteral("catalogID"), *catalogID);
    if (keyURL)
        json.insert(QStringLiteral("keyURL"), *keyURL);
    if (removedCatalogModels)
        json.insert(QStringLiteral("removedCatalogModels"), QJsonArray::fromStringList(*removedCatalogModels));
    return json;
}

// All three conditions must hold. A volcengine provider with an asr model can serve dictation, but
// not polish, whose allowed kinds leave volcengine out. A model without a name is refused even
// when its capability fits.
bool canServe(const ModelProvider &provider, const CatalogModel &model, ModelSlot slot)
{
    return allowedKinds(slot).contains(provider.kind) && !model.name.isEmpty() &&
           model.capabilities.count(requiredCapability(slot)) > 0;
}
