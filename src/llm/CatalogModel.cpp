/*
 * Creates catalog models and converts them to and from JSON. Reading goes through one
 * ObjectReader, which takes the failures noted along the way and settles the result in finish. The
 * optional fields keep their absence in both directions.
 */
#include "llm/CatalogModel.h"

#include "support/Json.h"

#include <QJsonArray>

CatalogModel CatalogModel::make(const QString &name, CapabilitySet capabilities)
{
    CatalogModel model;
    // Each call draws a new id, so two models made with the same name still differ.
    model.id = QUuid::createUuid();
    model.name = name;
    model.capabilities = std::move(capabilities);
    return model;
}

std::optional<CatalogModel> CatalogModel::fromJson(const QJsonValue &value, QString *error)
{
    Json::ObjectReader r(value);
    CatalogModel model;
    model.id = r.uuid(QStringLiteral("id"));
    model.name = r.string(QStringLiteral("name"));
    // Drops whatever a new model starts with, so that only the capabilities listed in the JSON
    // count.
    model.capabilities.clear();
    for (const QString &raw : r.stringList(QStringLiteral("capabilities"))) {
        const auto capability = fromString<ModelCapability>(raw);
        if (!capability) {
            r.fail(QStringLiteral("unknown capability \"%1\"").arg(raw));
            break;
        }
        model.capabilities.insert(*capability);
    }
    if (const auto raw = r.optString(QStringLiteral("thinking"))) {
        model.thinking = fromString<ThinkingMode>(*raw);
        // An unknown text leaves thinking empty, just as a missing one does; only the failure
        // noted here tells them apart.
        if (!model.thinking)
            r.fail(QStringLiteral("unknown thinking mode \"%1\"").arg(*raw));
    }
    model.label = r.optString(QStringLiteral("label"));
    model.fromCatalog = r.optBool(QStringLiteral("fromCatalog"));
    return r.finish(std::move(model), error);
}

QJsonObject CatalogModel::toJson() const
{
    QJsonArray caps;
    for (const ModelCapability capability : capabilities)
        caps.append(toString(capability));
    QJsonObject json{
        {QStringLiteral("id"), Json::uuidToJson(id)},
        {QStringLiteral("name"), name},
        {QStringLiteral("capabilities"), caps},
    };
    if (thinking)
        json.insert(QStringLiteral("thinking"), toString(*thinking));
    if (label)
        json.insert(QStringLiteral("label"), *label);
    // Tests whether a value is present, not whether it is true: a stored false is written as
    // false, and only an unset one is left out.
    if (fromCatalog)
        json.insert(QStringLiteral("fromCatalog"), *fromCatalog);
    return json;
}
