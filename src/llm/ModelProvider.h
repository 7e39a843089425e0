#pragma once

#include "llm/CatalogModel.h"
#include "llm/ModelCatalogVocabulary.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

// One provider account with its models. JSON keys are the field names; "id" through "extra" are required. The API
// key is never part of the record: it lives in the credential store under keyRef.
struct ModelProvider {
    QUuid id;
    QString name;
    ProviderKind kind = ProviderKind::openAICompatible;
    QString baseURL;    // OpenAI-compatible REST base; empty selects the kind's default
    QString wsEndpoint; // streaming recognition endpoint; empty selects the kind's default
    QList<CatalogModel> models;
    QString keyRef; // credential-store entry of this provider's key; fixed for the provider's life
    bool builtin = false;
    QMap<QString, QString> extra; // kind-specific settings ("resourceId" for Volcengine)
    std::optional<QString> catalogID;
    std::optional<QString> keyURL;
    std::optional<QStringList> removedCatalogModels; // server-catalogue models the user deleted

    bool operator==(const ModelProvider &) const = default;

    // "provider." + upper-case UUID text + ".apiKey": the key entry of every provider added after the seeded two.
    static QString keyRefFor(const QUuid &providerID);

    static std::optional<ModelProvider> fromJson(const QJsonValue &value, QString *error);
    QJsonObject toJson() const;
};

// Whether the pair may serve the slot: an allowed kind, a named model and the slot's capability.
bool canServe(const ModelProvider &provider, const CatalogModel &model, ModelSlot slot);
