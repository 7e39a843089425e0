/*
 * Keeps the provider list and the slot assignments in memory and mirrors both to the settings as
 * JSON. Edits look up their target by id, change it in place and end in save(), which rewrites
 * both values and sends changed(); setAPIKey is the exception, as it touches only the credential
 * store. Slots hold ids rather than copies, so a reference is resolved when assignment() is asked
 * for it and may by then point at nothing. Server catalogue data passes through the same lists,
 * either merged into linked providers or turned into a new one.
 */
#include "llm/ModelCatalogStore.h"

#include "speech/ServiceEndpoints.h"
#include "stores/CredentialStore.h"
#include "support/Json.h"
#include "support/Log.h"
#include "support/Settings.h"
#include "support/Text.h"

#include <QByteArray>

#include <algorithm>

namespace {

// Name under which a volcengine provider's resource id sits in its extra map; the default value
// below is filled in when such a provider is created here.
const QString kVolcResourceIdKey = QStringLiteral("resourceId");
const QString kVolcDefaultResourceId = QStringLiteral("volc.bigasr.sauc.duration");

// The stored value as the catalogue keeps it: JSON text stored as data.
std::optional<QJsonValue> storedJson(const QVariant &stored, QString *error)
{
    // The type is checked before parsing, so a value stored as a plain string is refused even when
    // its text would be valid JSON.
    if (stored.typeId() != QMetaType::QByteArray) {
        *error = QStringLiteral("not stored as data");
        return std::nullopt;
    }
    return Json::parse(stored.toByteArray(), error);
}

// No value means the stored data is unreadable, which differs from a readable empty list. save()
// depends on that difference to decide whether the old value needs a backup.
std::optional<QList<ModelProvider>> decodeProviders(const QVariant &stored, QString *error)
{
    const auto json = storedJson(stored, error);
    return json ? Json::decodeList<ModelProvider>(*json, error) : std::nullopt;
}

std::optional<SlotMap> decodeSlots(const QVariant &stored, QString *error)
{
    const auto json = storedJson(stored, error);
    return json ? slotMapFromJson(*json, error) : std::nullopt;
}

// Gives each provider a fresh random id. Base URL, endpoint, extra and catalogue link keep their
// defaults, so callers set what they need before appending the result.
ModelProvider makeProvider(const QString &name, ProviderKind kind, const QString &keyRef, bool builtin,
                           QList<CatalogModel> models)
{
    ModelProvider provider;
    provider.id = QUuid::createUuid();
    provider.name = name;
    provider.kind = kind;
    provider.models = std::move(models);
    provider.keyRef = keyRef;
    provider.builtin = builtin;
    return provider;
}

// A new model for a server-catalogue model: its capabilities, or chat when none of them is known here.
CatalogModel modelFromCatalog(const RemoteModel &remote)
{
    const CapabilitySet mapped = capabilitiesFromNames(remote.capabilities);
    // The remote id is passed as the model's name, and mergeRemoteCatalog later compares names
    // with remote ids to recognise the model instead of adding it twice.
    CatalogModel model = CatalogModel::make(remote.id, mapped.empty() ? CapabilitySet{ModelCapability::chat} : mapped);
    model.label = remote.label;
    model.fromCatalog = true;
    return model;
}

} // namespace

// Both lists must be loaded before the seeding test, which looks at the providers. An unreadable
// catalogue loads as empty; its stored value stays untouched until the first save, which sets a
// copy aside.
ModelCatalogStore::ModelCatalogStore(Settings &settings, CredentialStore &credentials, QObject *parent)
    : QObject(parent), m_settings(settings), m_credentials(credentials)
{
    m_providers = loadProviders(m_settings);
    m_slots = loadSlots(m_settings);
    // The flag is set even when providers were already there, so a user who later ends up with an
    // empty list does not get the built-in ones again at the next start.
    if (!m_settings.boolOr(kSeededKey, false)) {
        if (m_providers.isEmpty())
            seed();
        m_settings.setValue(kSeededKey, true);
    }
}

// Touches no member state. The decode error is dropped here because save() decodes the stored
// value again before replacing it.
QList<ModelProvider> ModelCatalogStore::loadProviders(const Settings &settings)
{
    const QVariant stored = settings.value(kCatalogKey);
    QString error;
    return stored.isValid() ? decodeProviders(stored, &error).value_or(QList<ModelProvider>{}) : QList<ModelProvider>{};
}

SlotMap ModelCatalogStore::loadSlots(const Settings &settings)
{
    const QVariant stored = settings.value(kSlotsKey);
    QString error;
    return stored.isValid() ? decodeSlots(stored, &error).value_or(SlotMap{}) : SlotMap{};
}

// Fills both lists and saves them together. The ids used in the slots come from the very objects
// placed in the list, so the assignments resolve at once. The agent and search slots stay
// unassigned.
void ModelCatalogStore::seed()
{
    const CatalogModel funASR = CatalogModel::make(QStringLiteral("fun-asr-realtime"), {ModelCapability::asr});
    const CatalogModel omni =
        CatalogModel::make(QStringLiteral("qwen3.5-omni-flash-realtime"), {ModelCapability::realtime});
    const CatalogModel vl = CatalogModel::make(QStringLiteral("qwen3-vl-plus"), {ModelCapability::vision});
    const CatalogModel deepseekFlash = CatalogModel::make(QStringLiteral("deepseek-v4-flash"), {ModelCapability::chat});
    // The built-in providers carry fixed key references instead of ones derived from their random
    // ids.
    const ModelProvider dashscope = makeProvider(QStringLiteral("阿里云百炼"), ProviderKind::dashscope,
                                                 QStringLiteral("asr.apiKey"), true, {funASR, omni, vl});
    const ModelProvider deepseek = makeProvider(QStringLiteral("DeepSeek"), ProviderKind::openAICompatible,
                                                QStringLiteral("llm.apiKey.deepseek"), true, {deepseekFlash});
    m_providers = {dashscope, deepseek};
    m_slots = {
        {toString(ModelSlot::dictation), SlotRef{dashscope.id, funASR.id}},
        {toString(ModelSlot::command), SlotRef{dashscope.id, omni.id}},
        {toString(ModelSlot::vision), SlotRef{dashscope.id, vl.id}},
        {toString(ModelSlot::polish), SlotRef{deepseek.id, deepseekFlash.id}},
    };
    save();
}

// Copies the current value of the key to a free backup name. It has to run before the caller
// overwrites that key, otherwise the copy would hold the new data.
void ModelCatalogStore::backUpIfUndecodable(const QString &key, bool decodes)
{
    if (decodes)
        return;
    // A value this version cannot read (a future kind or capability, a damaged write) is kept for a later version
    // or for repair instead of being overwritten by the first save.
    QString backupKey = key + QStringLiteral(".backup");
    // Looks for the first unused name, so earlier backups survive: for "models.slots" it tries
    // "models.slots.backup", then "models.slots.backup-2", then "models.slots.backup-3".
    for (int n = 2; m_settings.contains(backupKey); ++n)
        backupKey = key + QStringLiteral(".backup-") + QString::number(n);
    m_settings.setValue(backupKey, m_settings.value(key));
    Log::line(QStringLiteral("[ModelCatalog] unreadable %@ kept as %@"), {key, backupKey});
}

// Handles the two keys separately, so damaged slots are backed up even when the catalogue reads
// well. In each half the old value is read and tested before setValue replaces it.
void ModelCatalogStore::save()
{
    QString error;
    const QVariant storedCatalog = m_settings.value(kCatalogKey);
    // An absent value counts as decodable, so the first save on a new installation leaves no
    // backup behind.
    backUpIfUndecodable(kCatalogKey, !storedCatalog.isValid() || decodeProviders(storedCatalog, &error).has_value());
    m_settings.setValue(kCatalogKey, Json::encode(Json::encodeList(m_providers)));

    const QVariant storedSlots = m_settings.value(kSlotsKey);
    backUpIfUndecodable(kSlotsKey, !storedSlots.isValid() || decodeSlots(storedSlots, &error).has_value());
    m_settings.setValue(kSlotsKey, Json::encode(slotMapToJson(m_slots)));

    // Sent after both values are written, so a listener that calls the static loaders sees the new
    // state.
    Q_EMIT changed();
}

// The pointer leads into m_providers and allows editing in place. Appending or removing providers
// can invalidate it, so use it before such a change and don't keep it.
ModelProvider *ModelCatalogStore::findProvider(const QUuid &providerID)
{
    for (ModelProvider &provider : m_providers)
        if (provider.id == providerID)
            return &provider;
    return nullptr;
}

// Takes the provider by non-const reference because the result points into its own model list; the
// same limit on the pointer's life applies when models are added or removed.
CatalogModel *ModelCatalogStore::findModel(ModelProvider &provider, const QUuid &modelID)
{
    for (CatalogModel &model : provider.models)
        if (model.id == modelID)
            return &model;
    return nullptr;
}

// Returns a copy, so changing the result does not change the catalogue.
std::optional<ModelProvider> ModelCatalogStore::provider(const QUuid &providerID) const
{
    for (const ModelProvider &p : m_providers)
        if (p.id == providerID)
            return p;
    return std::nullopt;
}

// Resolves in steps: slot text to reference, provider id to provider, model id to a model of that
// provider. A failure at any step gives no value, so a slot whose provider or model has gone reads
// as unassigned.
std::optional<ProviderModel> ModelCatalogStore::assignment(ModelSlot slot) const
{
    const auto ref = m_slots.constFind(toString(slot));
    if (ref == m_slots.constEnd())
        return std::nullopt;
    const auto p = provider(ref->providerID);
    if (!p)
        return std::nullopt;
    for (const CatalogModel &model : p->models)
        if (model.id == ref->modelID)
            return ProviderModel{*p, model};
    return std::nullopt;
}

// A provider appears once for each of its models that passes canServe, so one with two chat models
// yields two entries for the polish slot.
QList<ProviderModel> ModelCatalogStore::eligibleProviders(ModelSlot slot) const
{
    QList<ProviderModel> out;
    for (const ModelProvider &p : m_providers)
        for (const CatalogModel &model : p.models)
            if (canServe(p, model, slot))
                out.append(ProviderModel{p, model});
    return out;
}

// Takes the given name as it is, even an empty one; the default by kind applies only when no name
// is passed.
void ModelCatalogStore::addCustomProvider(ProviderKind kind, const std::optional<QString> &name,
                                          const QString &baseURL, const QList<CatalogModel> &models)
{
    QString displayName;
    if (name) {
        displayName = *name;
    } else {
        switch (kind) {
        case ProviderKind::dashscope: displayName = QStringLiteral("阿里云百炼"); break;
        case ProviderKind::openAICompatible: displayName = QStringLiteral("自定义服务商"); break;
        case ProviderKind::volcengine: displayName = QStringLiteral("火山引擎"); break;
        }
    }
    ModelProvider provider = makeProvider(displayName, kind, QString(), false, models);
    // The key reference contains the provider's id, so it can be set only after makeProvider has
    // created that id.
    provider.keyRef = ModelProvider::keyRefFor(provider.id);
    provider.baseURL = baseURL;
    if (kind == ProviderKind::volcengine) {
        // For volcengine the caller's models are replaced by this single recognition model, and
        // the resource id and endpoint get their defaults.
        provider.models = {CatalogModel::make(QStringLiteral("bigmodel"), {ModelCapability::asr})};
        provider.extra.insert(kVolcResourceIdKey, kVolcDefaultResourceId);
        provider.wsEndpoint = kVolcASRDefaultEndpoint;
    }
    m_providers.append(provider);
    save();
}

// Works on one provider at a time: link it if it is built in, skip it if it has no link, then
// apply the matching entry. Edits are only marked along the way, so listeners get a single
// changed() at the end instead of one per model.
void ModelCatalogStore::mergeRemoteCatalog(const QList<RemoteProvider> &remote)
{
    bool changed = false;
    for (ModelProvider &provider : m_providers) {
        // A built-in provider of kind dashscope looks for the entry "aliyun", any other built-in
        // one for "deepseek". The link is made only if the entry is in the received list;
        // otherwise the next merge tries again.
        if (!provider.catalogID && provider.builtin) {
            const QString candidate =
                provider.kind == ProviderKind::dashscope ? QStringLiteral("aliyun") : QStringLiteral("deepseek");
            if (std::any_of(remote.cbegin(), remote.cend(), [&](const RemoteProvider &e) { return e.id == candidate; })) {
                provider.catalogID = candidate;
                changed = true;
            }
        }
        // Custom providers without a catalogue link are left alone, whatever their name or URL.
        if (!provider.catalogID)
            continue;
        for (const RemoteProvider &entry : remote) {
            if (entry.id != *provider.catalogID)
                continue;
            if (provider.keyURL != entry.keyURL) {
                provider.keyURL = entry.keyURL;
                changed = true;
            }
            // A base URL that is already set wins over the server's; only an empty one is filled,
            // and only for OpenAI-compatible providers.
            if (provider.kind == ProviderKind::openAICompatible && provider.baseURL.isEmpty() &&
                !entry.baseURL.isEmpty()) {
                provider.baseURL = entry.baseURL;
                changed = true;
            }
            for (const RemoteModel &remoteModel : entry.models) {
                const CapabilitySet mapped = capabilitiesFromNames(remoteModel.capabilities);
                // Models are matched by name, not by their local id. One the user typed in by hand
                // under the same name is therefore taken over as a catalogue model, keeping its id
                // and so its slot assignments.
                const auto existing =
                    std::find_if(provider.models.begin(), provider.models.end(),
                                 [&](const CatalogModel &m) { return m.name == remoteModel.id; });
                if (existing != provider.models.end()) {
                    if (existing->label != remoteModel.label || existing->fromCatalog != true ||
                        existing->capabilities != mapped) {
                        existing->label = remoteModel.label;
                        existing->fromCatalog = true;
                        // An empty set means none of the server's capability names is known here;
                        // the model then keeps the capabilities it has.
                        if (!mapped.empty())
                            existing->capabilities = mapped;
                        changed = true;
                    }
                    continue;
                }
                // Reached only when no model of this name exists. Names recorded by deleteModel
                // stay out, or each merge would bring back what the user deleted.
                if (provider.removedCatalogModels.value_or(QStringList{}).contains(remoteModel.id))
                    continue;
                provider.models.append(modelFromCatalog(remoteModel));
                changed = true;
            }
        }
    }
    if (changed)
        save();
}

// Adding the same entry twice gives back the first provider's id without saving. The link test is
// by catalogue id, so a custom provider with the same URL but no link does not count as a match.
std::optional<QUuid> ModelCatalogStore::addCatalogProvider(const RemoteProvider &entry)
{
    for (const ModelProvider &provider : m_providers)
        if (provider.catalogID == entry.id)
            return provider.id;
    const auto kind = providerKindForProtocol(entry.protocol);
    if (!kind)
        return std::nullopt;
    QList<CatalogModel> models;
    for (const RemoteModel &remoteModel : entry.models)
        models.append(modelFromCatalog(remoteModel));
    ModelProvider provider = makeProvider(entry.label, *kind, QString(), false, models);
    provider.keyRef = ModelProvider::keyRefFor(provider.id);
    provider.baseURL = entry.baseURL;
    provider.catalogID = entry.id;
    provider.keyURL = entry.keyURL;
    // Here the entry's own models are kept, unlike in addCustomProvider; only the resource id and
    // the endpoint are filled in.
    if (*kind == ProviderKind::volcengine) {
        provider.extra.insert(kVolcResourceIdKey, kVolcDefaultResourceId);
        provider.wsEndpoint = kVolcASRDefaultEndpoint;
    }
    m_providers.append(provider);
    save();
    return provider.id;
}

// Unknown ids and built-in providers are ignored without a signal.
void ModelCatalogStore::deleteProvider(const QUuid &providerID)
{
    const ModelProvider *provider = findProvider(providerID);
    if (!provider || provider->builtin)
        return;
    // The key must be cleared first: the pointer leads into the list, and removeIf below would
    // leave it dangling. Setting the empty text removes the key.
    m_credentials.set(QString(), provider->keyRef);
    m_providers.removeIf([&](const ModelProvider &p) { return p.id == providerID; });
    // Without this the slots would keep references to a provider that no longer exists.
    m_slots.removeIf([&](const SlotMap::iterator &it) { return it.value().providerID == providerID; });
    save();
}

// Creates a model with an empty name, which canServe rejects, so it is not offered for any slot
// until renameModel gives it a name.
std::optional<QUuid> ModelCatalogStore::addModel(const QUuid &providerID)
{
    ModelProvider *provider = findProvider(providerID);
    if (!provider)
        return std::nullopt;
    const CatalogModel model = CatalogModel::make(QString(), {defaultCapability(provider->kind)});
    provider->models.append(model);
    save();
    return model.id;
}

// The name is trimmed before it is compared, so adding only spaces around it changes nothing and
// causes no save.
void ModelCatalogStore::renameModel(const QUuid &modelID, const QUuid &providerID, const QString &name)
{
    const QString newName = Text::trimmed(name);
    ModelProvider *provider = findProvider(providerID);
    CatalogModel *model = provider ? findModel(*provider, modelID) : nullptr;
    if (!model || model->name == newName)
        return;
    // Capabilities are guessed only when an unnamed model gets its first name; later renames keep
    // what the user may have toggled. The guess is cut down to what the kind allows:
    // "fun-asr-realtime" suggests asr, which an OpenAI-compatible provider does not allow, so the
    // set comes out empty and the default, chat, is used.
    if (model->name.isEmpty() && !newName.isEmpty()) {
        const CapabilitySet allowed = kindCapabilities(provider->kind);
        CapabilitySet capabilities;
        for (const ModelCapability capability : inferCapabilities(newName))
            if (allowed.count(capability))
                capabilities.insert(capability);
        model->capabilities =
            capabilities.empty() ? CapabilitySet{defaultCapability(provider->kind)} : std::move(capabilities);
    }
    model->name = newName;
    save();
}

// Saves whenever the provider exists, even if the model id matches nothing.
void ModelCatalogStore::deleteModel(const QUuid &modelID, const QUuid &providerID)
{
    ModelProvider *provider = findProvider(providerID);
    if (!provider)
        return;
    // The name of a catalogue model has to be noted before the model is removed, so that the next
    // merge does not add it again. Models the user made need no such record.
    if (const CatalogModel *model = findModel(*provider, modelID); model && model->fromCatalog == true) {
        QStringList removed = provider->removedCatalogModels.value_or(QStringList{});
        if (!removed.contains(model->name))
            removed.append(model->name);
        provider->removedCatalogModels = removed;
    }
    provider->models.removeIf([&](const CatalogModel &m) { return m.id == modelID; });
    m_slots.removeIf([&](const SlotMap::iterator &it) { return it.value().modelID == modelID; });
    save();
}

// set::erase returns the number of elements removed, so 0 means the capability was missing and is
// added instead. Switching off the last one leaves an empty set, and such a model can serve no
// slot.
void ModelCatalogStore::toggleCapability(ModelCapability capability, const QUuid &modelID, const QUuid &providerID)
{
    ModelProvider *provider = findProvider(providerID);
    CatalogModel *model = provider ? findModel(*provider, modelID) : nullptr;
    if (!model)
        return;
    if (!model->capabilities.erase(capability))
        model->capabilities.insert(capability);
    save();
}

// Passing no mode clears the choice and returns the model to its own default.
void ModelCatalogStore::setThinking(std::optional<ThinkingMode> mode, const QUuid &modelID, const QUuid &providerID)
{
    ModelProvider *provider = findProvider(providerID);
    CatalogModel *model = provider ? findModel(*provider, modelID) : nullptr;
    if (!model)
        return;
    model->thinking = mode;
    save();
}

// Replaces any earlier assignment of the slot. The ids are not checked here; assignment() gives no
// value if they don't resolve.
void ModelCatalogStore::setSlot(ModelSlot slot, const QUuid &providerID, const QUuid &modelID)
{
    m_slots.insert(toString(slot), SlotRef{providerID, modelID});
    save();
}

// The key never enters the settings, so save() is not needed, and changed() has to be sent from
// here for listeners to notice the new key.
void ModelCatalogStore::setAPIKey(const QString &key, const QUuid &providerID)
{
    const ModelProvider *provider = findProvider(providerID);
    if (!provider || m_credentials.get(provider->keyRef) == key)
        return;
    m_credentials.set(key, provider->keyRef);
    Q_EMIT changed();
}

// The order of the tests decides. "fun-asr-realtime" contains both words and must give asr, so the
// realtime test looks for "asr" itself; "qwen3.5-omni-flash-realtime" gives realtime;
// "qwen3-vl-plus" matches "-vl" and gives vision. Names with no match count as chat. Matching
// ignores case, and "search" counts only at the start.
CapabilitySet ModelCatalogStore::inferCapabilities(const QString &name)
{
    const QString lower = Text::lowercased(name);
    const auto has = [&](const char *part) { return lower.contains(QLatin1String(part)); };
    if (lower.startsWith(QLatin1String("search")))
        return {ModelCapability::search};
    if (has("realtime"))
        return {has("asr") ? ModelCapability::asr : ModelCapability::realtime};
    if (has("asr"))
        return {ModelCapability::asr};
    if (has("-vl") || has("vl-") || has("vision"))
        return {ModelCapability::vision};
    return {ModelCapability::chat};
}

// Limits only the guess made in renameModel; toggleCapability does not consult it.
CapabilitySet ModelCatalogStore::kindCapabilities(ProviderKind kind)
{
    switch (kind) {
    case ProviderKind::dashscope:
        return {ModelCapability::chat, ModelCapability::vision, ModelCapability::asr, ModelCapability::realtime};
    case ProviderKind::openAICompatible:
        return {ModelCapability::chat, ModelCapability::vision, ModelCapability::search};
    case ProviderKind::volcengine: return {ModelCapability::asr};
    }
    return {};
}

// The result must be in kindCapabilities for the same kind, as renameModel falls back to it when
// nothing else is allowed.
ModelCapability ModelCatalogStore::defaultCapability(ProviderKind kind)
{
    return kind == ProviderKind::volcengine ? ModelCapability::asr : ModelCapability::chat;
}

#include "moc_ModelCatalogStore.cpp"
