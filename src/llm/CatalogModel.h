#pragma once

#include "llm/ModelCatalogVocabulary.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUuid>

#include <optional>

// One model of a provider account. JSON keys are the field names; "id", "name" and "capabilities" are required.
struct CatalogModel {
    QUuid id;
    QString name; // the identifier sent to the provider; empty for a model added and not yet named
    CapabilitySet capabilities{ModelCapability::chat};
    std::optional<ThinkingMode> thinking; // absent: the model's default, and no switch in the request
    std::optional<QString> label;         // display label given by the server catalogue
    std::optional<bool> fromCatalog;      // true when the model came from the server catalogue

    bool operator==(const CatalogModel &) const = default;

    // A model with a fresh random id.
    static CatalogModel make(const QString &name, CapabilitySet capabilities);

    static std::optional<CatalogModel> fromJson(const QJsonValue &value, QString *error);
    QJsonObject toJson() const;
};
