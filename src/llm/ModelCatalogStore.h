#pragma once

#include "llm/CatalogModel.h"
#include "llm/ModelCatalogVocabulary.h"
#include "llm/ModelProvider.h"
#include "llm/RemoteProviderCatalog.h"
#include "llm/SlotRef.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>
#include <QVariant>

#include <optional>

class CredentialStore;
class Settings;

// A provider and one of its models, as a slot assignment or a slot-picker entry.
struct ProviderModel {
    ModelProvider provider;
    CatalogModel model;

    bool operator==(const ProviderModel &) const = default;
};

// The user's model catalogue: providers with their models, and the model assigned to each slot. Loaded from the
// settings at creation (seeding two built-in providers on the first run), saved back to them by every edit. API keys
// are kept in the credential store under each provider's keyRef. Main thread, except the two static loaders.
class ModelCatalogStore : public QObject {
    Q_OBJECT
public:
    static inline const QString kCatalogKey = QStringLiteral("models.catalog");
    static inline const QString kSlotsKey = QStringLiteral("models.slots");
    static inline const QString kSeededKey = QStringLiteral("models.seeded");

    ModelCatalogStore(Settings &settings, CredentialStore &credentials, QObject *parent = nullptr);

    // What the settings hold now; an absent or undecodable value reads as empty. Read-only, any thread.
    static QList<ModelProvider> loadProviders(const Settings &settings);
    static SlotMap loadSlots(const Settings &settings);

    const QList<ModelProvider> &providers() const { return m_providers; }
    // The settings views change a provider's name, baseURL, wsEndpoint and extra here and then call save().
    QList<ModelProvider> &providers() { return m_providers; }
    const SlotMap &slots() const { return m_slots; }

    // Writes both lists to the settings and sends changed().
    void save();

    std::optional<ModelProvider> provider(const QUuid &providerID) const;
    // The slot's provider and model; none when unassigned or dangling. Kind and capability are not tested.
    std::optional<ProviderModel> assignment(ModelSlot slot) const;
    // Every pair that may serve the slot, in list order.
    QList<ProviderModel> eligibleProviders(ModelSlot slot) const;

    void addCustomProvider(ProviderKind kind, const std::optional<QString> &name, const QString &baseURL,
                           const QList<CatalogModel> &models);
    // Built-in providers are never deleted; another one goes with its key and the slots that point at it.
    void deleteProvider(const QUuid &providerID);
    std::optional<QUuid> addModel(const QUuid &providerID);
    void renameModel(const QUuid &modelID, const QUuid &providerID, const QString &name);
    void deleteModel(const QUuid &modelID, const QUuid &providerID);
    void toggleCapability(ModelCapability capability, const QUuid &modelID, const QUuid &providerID);
    void setThinking(std::optional<ThinkingMode> mode, const QUuid &modelID, const QUuid &providerID);
    void setSlot(ModelSlot slot, const QUuid &providerID, const QUuid &modelID);
    // Writes the key only when it differs from the stored one (the empty text removes it); sends changed() then.
    void setAPIKey(const QString &key, const QUuid &providerID);

    // Brings the server catalogue into the linked providers: links the two built-in providers to their entries,
    // then adds new models (unless the user deleted them), labels, capabilities, key pages and a cleared base URL.
    // Never adds or removes providers, never removes or reorders models. Saves once when anything changed.
    void mergeRemoteCatalog(const QList<RemoteProvider> &remote);
    // The provider made from (or already linked to) the catalogue entry; none for an unknown protocol.
    std::optional<QUuid> addCatalogProvider(const RemoteProvider &entry);

    // The capabilities a model name suggests.
    static CapabilitySet inferCapabilities(const QString &name);
    // The capabilities a model of the kind may get from its name, and the one it gets by default.
    static CapabilitySet kindCapabilities(ProviderKind kind);
    static ModelCapability defaultCapability(ProviderKind kind);

Q_SIGNALS:
    void changed();

private:
    void seed();
    void backUpIfUndecodable(const QString &key, bool decodes);
    ModelProvider *findProvider(const QUuid &providerID);
    CatalogModel *findModel(ModelProvider &provider, const QUuid &modelID);

    Settings &m_settings;
    CredentialStore &m_credentials;
    QList<ModelProvider> m_providers;
    SlotMap m_slots;
};
