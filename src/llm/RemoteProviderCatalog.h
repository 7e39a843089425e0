#pragma once

#include "llm/ModelCatalogVocabulary.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// One model of a provider in the account service's provider catalogue.
struct RemoteModel {
    QString id;               // the model name sent to the provider
    QString label;            // display label
    QStringList capabilities; // capability names as the service sends them, unknown ones included

    bool operator==(const RemoteModel &) const = default;

    static std::optional<RemoteModel> fromJson(const QJsonValue &value, QString *error);
    QJsonObject toJson() const;
};

// One provider of the catalogue.
struct RemoteProvider {
    QString id;                // catalogue id of the provider
    QString label;             // display name
    QString protocol;          // "openai", "dashscope" or "volcengine" (others are refused by the catalogue)
    QString baseURL;           // REST base of its OpenAI-compatible interface
    QString keyURL;            // the vendor's page where a key is obtained
    QList<RemoteModel> models; // in display order

    bool operator==(const RemoteProvider &) const = default;

    static std::optional<RemoteProvider> fromJson(const QJsonValue &value, QString *error);
    QJsonObject toJson() const;
};

// The reply of GET "/v1/catalog/providers". Every key is required; other keys are ignored.
struct RemoteProviderCatalog {
    qint64 version = 0; // read and not used
    QList<RemoteProvider> providers;

    bool operator==(const RemoteProviderCatalog &) const = default;

    static std::optional<RemoteProviderCatalog> fromJson(const QJsonValue &value, QString *error);
    QJsonObject toJson() const;
};

// The provider kind of a catalogue protocol, by exact text: "openai", "dashscope", "volcengine"; none for any other.
std::optional<ProviderKind> providerKindForProtocol(const QString &protocol);
// The capabilities whose raw values occur among the names; other names are dropped. May be empty.
CapabilitySet capabilitiesFromNames(const QStringList &names);
