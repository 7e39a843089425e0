/*
 * Turns the model catalogue and the stored keys into the texts, lists and conditions that the
 * settings views show, keeping no state between calls. The slot functions build on one another:
 * slotOptions lists the eligible models, optionInUse looks up the model chosen by
 * ModelCatalog::pick in that list, and missingKeyNote asks for a key only once optionInUse has
 * found an option. The store is read afresh on every call, so a result is a snapshot and has to be
 * computed again after the catalogue changes.
 */
#include "ui/settings/providers/ProviderUiLogic.h"

#include "llm/ModelCatalog.h"
#include "llm/ModelCatalogVocabulary.h"
#include "stores/CredentialStore.h"

namespace ProviderUiLogic {

QString slotTitle(ModelSlot slot)
{
    switch (slot) {
    case ModelSlot::dictation:
        return QStringLiteral("转写（听写/翻译）");
    case ModelSlot::command:
        return QStringLiteral("命令识别");
    case ModelSlot::polish:
        return QStringLiteral("润色 / 翻译");
    case ModelSlot::vision:
        return QStringLiteral("视觉理解");
    case ModelSlot::agent:
        return QStringLiteral("大语言模型");
    case ModelSlot::search:
        return QStringLiteral("联网搜索");
    }
    // Reached only for a value outside the enumerators. With no default label, a compiler that
    // checks enum switches can report a slot added without a title.
    return {};
}

QString recommendedModelName(ModelSlot slot)
{
    // The model the pickers recommend is the one slot resolution falls back to.
    return ModelCatalog::defaultModelName(slot);
}

QString displayName(const CatalogModel &model)
{
    // An empty label counts as no label: label "" with name "qwen-plus" shows "qwen-plus".
    return model.label && !model.label->isEmpty() ? *model.label : model.name;
}

QList<SlotOption> slotOptions(const ModelCatalogStore &store, ModelSlot slot)
{
    QList<SlotOption> options;
    const QString recommended = recommendedModelName(slot);
    for (const ProviderModel &pair : store.eligibleProviders(slot)) {
        QString text = pair.provider.name + QStringLiteral(" · ") + displayName(pair.model);
        // Compares the model's real name, not the text shown, so a relabelled model keeps its
        // mark, and the same model offered by two providers is marked under both.
        if (pair.model.name == recommended)
            text += QStringLiteral(" · 推荐");
        options.append({pair.provider.id, pair.model.id, text});
    }
    return options;
}

std::optional<SlotOption> optionInUse(const ModelCatalogStore &store, ModelSlot slot)
{
    const ModelCatalog::Pick inUse = ModelCatalog::pick(store.providers(), store.slots(), slot);
    if (!inUse.ok)
        return std::nullopt;
    // The pick is searched for among the options because it need not be one of them. Both ids must
    // match, and the caller gets the same text that the picker shows.
    for (const SlotOption &option : slotOptions(store, slot)) {
        if (option.providerID == inUse.provider.id && option.modelID == inUse.model.id)
            return option;
    }
    return std::nullopt;
}

std::optional<QString> missingKeyNote(const ModelCatalogStore &store, const CredentialStore &credentials,
                                      ModelSlot slot)
{
    // About the model that serves the slot, the one its picker shows: a stored choice or what the slot falls back to.
    if (!optionInUse(store, slot))
        return std::nullopt;
    // Picked again because an option carries only ids and text, while the note needs the
    // provider's keyRef and kind. The ok flag needs no second check: optionInUse returns an option
    // only after a pick that succeeded.
    const ModelCatalog::Pick inUse = ModelCatalog::pick(store.providers(), store.slots(), slot);
    if (!credentials.get(inUse.provider.keyRef).isEmpty())
        return std::nullopt;
    if (inUse.provider.kind == ProviderKind::volcengine)
        return QStringLiteral("火山缺少 API Key（新版控制台的 X-Api-Key）");
    return QStringLiteral("该服务商尚未填 API Key");
}

bool isAdded(const ModelCatalogStore &store, const QString &catalogID)
{
    for (const ModelProvider &provider : store.providers()) {
        // A provider without a catalogID never matches, not even when the id asked for is empty.
        if (provider.catalogID && *provider.catalogID == catalogID)
            return true;
    }
    return false;
}

QString trimSpacesAndTabs(const QString &text)
{
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    // For " \tab " (5 characters) begin stops at 2 and end at 4, so mid(2, 2) gives "ab". For
    // blank text begin meets end, the second loop does not run and the result is empty; the begin
    // < end tests also keep the indexes in range for empty text.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

bool canAdd(const ModelCatalogStore &store, const std::optional<RemoteProvider> &selected, const QString &choice,
            const QString &customBase)
{
    // A selected catalogue entry decides alone; choice and customBase are then ignored.
    if (selected)
        return !isAdded(store, selected->id);
    if (choice == QLatin1String("custom"))
        return !trimSpacesAndTabs(customBase).isEmpty();
    return false;
}

std::optional<QUrl> parseLink(const QString &text)
{
    // Strict mode rejects malformed text instead of repairing it. The scheme and host tests are
    // needed as well, because a bare "host/path" is a valid relative URL and "mailto:x" is valid
    // without a host.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

std::optional<QUrl> keyPageURL(const ModelProvider &provider)
{
    // An empty keyURL counts as none and falls through to the page of the kind.
    if (provider.keyURL && !provider.keyURL->isEmpty())
        return parseLink(*provider.keyURL);
    switch (provider.kind) {
    case ProviderKind::dashscope:
        return QUrl(kDashScopeKeyPage);
    case ProviderKind::volcengine:
        return QUrl(kVolcengineKeyPage);
    case ProviderKind::openAICompatible:
        return std::nullopt;
    }
    return std::nullopt;
}

QList<ModelCapability> capabilityToggles(ProviderKind kind)
{
    // Every capability listed here needs a title in capabilityTitle, which otherwise returns an
    // empty text.
    switch (kind) {
    case ProviderKind::dashscope:
        return {ModelCapability::chat, ModelCapability::vision, ModelCapability::asr, ModelCapability::realtime};
    case ProviderKind::openAICompatible:
        return {ModelCapability::chat, ModelCapability::vision, ModelCapability::search};
    case ProviderKind::volcengine:
        return {ModelCapability::asr};
    }
    return {};
}

QString capabilityTitle(ModelCapability capability)
{
    switch (capability) {
    case ModelCapability::chat:
        return QStringLiteral("对话");
    case ModelCapability::vision:
        return QStringLiteral("视觉");
    case ModelCapability::asr:
        return QStringLiteral("转写");
    case ModelCapability::realtime:
        return QStringLiteral("实时语音");
    case ModelCapability::search:
        return QStringLiteral("联网搜索");
    }
    return {};
}

QString namePlaceholder(ProviderKind kind)
{
    switch (kind) {
    case ProviderKind::dashscope:
        return QStringLiteral("如 qwen-plus / fun-asr-realtime");
    case ProviderKind::openAICompatible:
        return QStringLiteral("如 deepseek-chat / glm-4.6 / search_std");
    case ProviderKind::volcengine:
        return QStringLiteral("如 bigmodel");
    }
    return {};
}

bool isCatalogModel(const CatalogModel &model)
{
    return model.fromCatalog.value_or(false);
}

QString uuidText(const QUuid &id)
{
    // QUuid writes its hex digits in lower case, so the upper-case form used in the identifiers
    // has to be made here.
    return id.toString(QUuid::WithoutBraces).toUpper();
}

QString providerIdentifier(const QUuid &providerID, const QString &suffix)
{
    return QStringLiteral("quillon.provider.") + uuidText(providerID) + QLatin1Char('.') + suffix;
}

QString modelIdentifier(const QUuid &modelID, const QString &suffix)
{
    return QStringLiteral("quillon.model.") + uuidText(modelID) + QLatin1Char('.') + suffix;
}

} // namespace ProviderUiLogic
