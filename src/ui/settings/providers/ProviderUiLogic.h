#pragma once

#include "llm/ModelCatalogStore.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

// What the provider and model settings views compute from the catalogue, without widgets.
namespace ProviderUiLogic {

// The vendors' key pages used when a provider has no key page of its own, and the example REST base.
inline const QString kDashScopeKeyPage = QStringLiteral("https://bailian.console.aliyun.com/?apiKey=1");
inline const QString kVolcengineKeyPage = QStringLiteral("https://console.volcengine.com/speech/app");
inline const QString kExampleBaseURL = QStringLiteral("https://api.example-relay.com/v1");

// One entry of a slot picker.
struct SlotOption {
    QUuid providerID;
    QUuid modelID;
    QString text; // provider · model display name [· 推荐]
};

// The picker title of a slot ("转写（听写/翻译）" …) and the model name recommended for it.
QString slotTitle(ModelSlot slot);
QString recommendedModelName(ModelSlot slot);
// The label first when it is not empty, else the name.
QString displayName(const CatalogModel &model);
QList<SlotOption> slotOptions(const ModelCatalogStore &store, ModelSlot slot);
// The option of the model that serves the slot now, by the catalogue's own rule (ModelCatalog::pick): the stored
// choice, or the model the slot falls back to when there is none or it names a model the catalogue no longer has;
// none when no real model serves it or the one that does is no option of the picker.
std::optional<SlotOption> optionInUse(const ModelCatalogStore &store, ModelSlot slot);
// The orange note under a slot picker when the provider of the model in use has no key; none otherwise.
std::optional<QString> missingKeyNote(const ModelCatalogStore &store, const CredentialStore &credentials,
                                      ModelSlot slot);

// The add sheet's "添加" condition: a catalogue entry not added yet, or "custom" with a base that is not blank.
bool isAdded(const ModelCatalogStore &store, const QString &catalogID);
bool canAdd(const ModelCatalogStore &store, const std::optional<RemoteProvider> &selected, const QString &choice,
            const QString &customBase);
// Leading and trailing spaces and tabs removed (line breaks and other characters kept).
QString trimSpacesAndTabs(const QString &text);

// The "获取 Key →" target: the provider's own key page when it has one (none when it does not parse), else the
// kind's console page, none for OpenAI-compatible providers.
std::optional<QUrl> keyPageURL(const ModelProvider &provider);
// Whether text parses as an absolute address with a scheme and a host.
std::optional<QUrl> parseLink(const QString &text);

// The capabilities a hand-added model of the kind may declare, in display order, and their titles.
QList<ModelCapability> capabilityToggles(ProviderKind kind);
QString capabilityTitle(ModelCapability capability);
QString namePlaceholder(ProviderKind kind);
// Whether a model counts as from the server catalogue (only an explicit true).
bool isCatalogModel(const CatalogModel &model);

// "quillon.provider.<UUID>.<suffix>" and "quillon.model.<UUID>.<suffix>" with the upper-case UUID text.
QString uuidText(const QUuid &id);
QString providerIdentifier(const QUuid &providerID, const QString &suffix);
QString modelIdentifier(const QUuid &modelID, const QString &suffix);

} // namespace ProviderUiLogic
