/*
 * Works out which provider, model, key and endpoint serve a slot, and whether it can run at all.
 * isManaged() splits hosted use from own keys. Hosted slots get fixed proxy paths from
 * resolveManaged(), while on own keys pick() chooses provider and model from the saved lists and
 * resolve() adds key and endpoint. The readiness questions follow the same split, and their Lookup
 * argument decides whether a stored secret is read or judged from what is known so far.
 */
#include "llm/ModelCatalog.h"

#include "account/AccountAPIClient.h"
#include "account/AccountStore.h"
#include "llm/ModelCatalogStore.h"
#include "speech/DashScopeService.h"
#include "speech/ServiceEndpoints.h"
#include "stores/CredentialStore.h"
#include "support/Settings.h"

namespace {

// Stands in when the catalogue has no provider of a kind the slot allows.
ModelProvider defaultProvider(ModelSlot slot)
{
    ModelProvider provider;
    provider.id = QUuid::createUuid();
    provider.builtin = true;
    // Polish alone falls back to DeepSeek's key; the other slots share the DashScope one.
    if (slot == ModelSlot::polish) {
        provider.name = QStringLiteral("DeepSeek");
        provider.kind = ProviderKind::openAICompatible;
        provider.keyRef = QStringLiteral("llm.apiKey.deepseek");
    } else {
        provider.name = QStringLiteral("阿里云百炼");
        provider.kind = ProviderKind::dashscope;
        provider.keyRef = QStringLiteral("asr.apiKey");
    }
    return provider;
}

// The model is given the slot's capability, yet pick() returns it with ok false, so callers must
// look at ok and not at the capabilities.
CatalogModel synthesisedModel(ModelSlot slot)
{
    return CatalogModel::make(ModelCatalog::defaultModelName(slot), {requiredCapability(slot)});
}

} // namespace

QString ModelCatalog::dashScopeCompatibleBase()
{
    return QStringLiteral("https://") + DashScopeService::kHost + QStringLiteral("/compatible-mode/v1");
}

QString ModelCatalog::dashScopeRealtimeEndpoint()
{
    return DashScopeService::realtimeEndpoint().toString();
}

QString ModelCatalog::defaultModelName(ModelSlot slot)
{
    switch (slot) {
    case ModelSlot::dictation:
        return QStringLiteral("fun-asr-realtime");
    case ModelSlot::command:
        return QStringLiteral("qwen3.5-omni-flash-realtime");
    case ModelSlot::polish:
    case ModelSlot::agent:
        return QStringLiteral("deepseek-v4-flash");
    case ModelSlot::vision:
        return QStringLiteral("qwen3-vl-plus");
    case ModelSlot::search:
        return QStringLiteral("search_std");
    }
    // There is no default label above, so a compiler can warn when a new slot has no name yet.
    return QString();
}

QString ModelCatalog::webSocketForm(const QString &base)
{
    if (base.startsWith(QLatin1String("https://")))
        return QStringLiteral("wss://") + base.mid(8);
    if (base.startsWith(QLatin1String("http://")))
        return QStringLiteral("ws://") + base.mid(7);
    return base;
}

ModelCatalog::ModelCatalog(const Settings &settings, const CredentialStore &credentials,
                           const AccountAPIClient &account)
    : m_settings(settings)
    , m_credentials(credentials)
    , m_account(account)
{}

QString ModelCatalog::serviceBase() const
{
    return m_account.baseURL();
}

bool ModelCatalog::holds(const QString &keyRef, Lookup lookup) const
{
    return lookup == Lookup::read ? !m_credentials.get(keyRef).isEmpty() : m_credentials.mayHold(keyRef);
}

bool ModelCatalog::signedIn(Lookup lookup) const
{
    // The refresh token decides, so a user counts as signed in even while no access token is held.
    return holds(AccountStore::kRefreshTokenKey, lookup);
}

QString ModelCatalog::key(const ModelProvider &provider) const
{
    return m_credentials.get(provider.keyRef);
}

bool ModelCatalog::usesManagedService() const
{
    return usesManagedService(Lookup::read);
}

bool ModelCatalog::mayUseManagedService() const
{
    return usesManagedService(Lookup::withoutWaiting);
}

bool ModelCatalog::usesManagedService(Lookup lookup) const
{
    return signedIn(lookup) && !m_settings.boolOr(kUseCustomKey, false);
}

bool ModelCatalog::isManaged(ModelSlot slot) const
{
    return isManaged(slot, Lookup::read);
}

bool ModelCatalog::isManaged(ModelSlot slot, Lookup lookup) const
{
    // The two settings have opposite senses: signed in with neither set, dictation, command and
    // polish are hosted, while vision, agent and search use own keys.
    switch (slot) {
    case ModelSlot::dictation:
    case ModelSlot::command:
    case ModelSlot::polish:
        return usesManagedService(lookup);
    case ModelSlot::vision:
    case ModelSlot::agent:
    case ModelSlot::search:
        break;
    }
    return signedIn(lookup) && m_settings.boolOr(kAgentUseManagedKey, false);
}

ModelCatalog::Pick ModelCatalog::pick(ModelSlot slot) const
{
    return pick(ModelCatalogStore::loadProviders(m_settings), ModelCatalogStore::loadSlots(m_settings), slot);
}

ModelCatalog::Pick ModelCatalog::pick(const QList<ModelProvider> &providers, const SlotMap &slots, ModelSlot slot)
{
    const ModelCapability capability = requiredCapability(slot);

    // An assignment that names an existing model wins even if that model lacks the capability; ok
    // then comes out false instead of another model being chosen.
    if (const auto ref = slots.constFind(toString(slot)); ref != slots.constEnd()) {
        for (const ModelProvider &provider : providers) {
            if (provider.id != ref->providerID)
                continue;
            for (const CatalogModel &model : provider.models)
                if (model.id == ref->modelID)
                    return Pick{provider, model, model.thinking, model.capabilities.count(capability) > 0};
            // The provider is there but its model is gone: the search ends and the automatic
            // choice below takes over.
            break;
        }
    }

    const QList<ProviderKind> &kinds = allowedKinds(slot);
    // The order of the catalogue decides, not the order of the allowed kinds.
    for (const ModelProvider &provider : providers) {
        if (!kinds.contains(provider.kind))
            continue;
        for (const CatalogModel &model : provider.models)
            if (model.capabilities.count(capability))
                return Pick{provider, model, model.thinking, true};
        // The first provider of an allowed kind is final. If A has no capable model and B after it
        // has one, the result is still A with a synthesised model and ok false.
        return Pick{provider, synthesisedModel(slot), std::nullopt, false};
    }
    return Pick{defaultProvider(slot), synthesisedModel(slot), std::nullopt, false};
}

ModelCatalog::Resolved ModelCatalog::resolve(ModelSlot slot) const
{
    // Vision and agent follow the same hosted rule, so the inner call for the agent answers this
    // test alike and goes on to pick().
    if (isManaged(slot))
        return resolveManaged(slot);
    // On own keys the agent's model also looks at images.
    if (slot == ModelSlot::vision)
        return resolve(ModelSlot::agent);

    const Pick picked = pick(slot);
    Resolved out;
    out.apiKey = key(picked.provider);
    out.model = picked.model.name;
    // Dictation and command return from this switch before kind and thinking are filled in, so
    // both stay absent for the WebSocket slots.
    switch (slot) {
    case ModelSlot::dictation:
        out.wsEndpoint = picked.provider.wsEndpoint.isEmpty() ? kFunASRDefaultEndpoint : picked.provider.wsEndpoint;
        return out;
    case ModelSlot::command:
        // The provider's own wsEndpoint is not consulted here, unlike for dictation.
        out.wsEndpoint = dashScopeRealtimeEndpoint();
        return out;
    case ModelSlot::polish:
    case ModelSlot::vision:
    case ModelSlot::agent:
    case ModelSlot::search:
        break;
    }
    out.kind = picked.provider.kind;
    out.thinking = picked.thinking;
    switch (picked.provider.kind) {
    case ProviderKind::dashscope:
        out.restBase = dashScopeCompatibleBase();
        break;
    case ProviderKind::openAICompatible:
        out.restBase = picked.provider.baseURL.isEmpty() ? kDefaultChatEndpoint : picked.provider.baseURL;
        break;
    case ProviderKind::volcengine:
        out.restBase = kDefaultChatEndpoint;
        break;
    }
    return out;
}

ModelCatalog::Resolved ModelCatalog::resolveManaged(ModelSlot slot) const
{
    // kind and thinking stay unset, so LLMClient::applyThinking adds no reasoning switch when
    // given these settings.
    Resolved out;
    out.apiKey = m_credentials.sessionValue(AccountStore::kAccessTokenKey);
    const QString base = serviceBase();
    switch (slot) {
    case ModelSlot::dictation:
        out.wsEndpoint = webSocketForm(base) + kHostedASRPath;
        out.model = defaultModelName(ModelSlot::dictation);
        break;
    case ModelSlot::command:
        out.wsEndpoint = webSocketForm(base) + kHostedRealtimePath;
        out.model = toString(slot);
        break;
    case ModelSlot::polish:
    case ModelSlot::vision:
    case ModelSlot::agent:
        // The proxy chooses the real model by the slot's name.
        out.restBase = base + kHostedChatPath;
        out.model = toString(slot);
        break;
    // The search proxy gets no model name, so the field stays empty.
    case ModelSlot::search:
        out.restBase = base + kHostedSearchPath;
        break;
    }
    return out;
}

ModelCatalog::DictationProvider ModelCatalog::dictationProvider() const
{
    if (usesManagedService()) {
        // This provider is built on the spot and is not in the catalogue. Its id is new on each
        // call, so it cannot serve to recognise the provider later, and its keyRef names the
        // access token instead of a provider key.
        ModelProvider hosted;
        hosted.id = QUuid::createUuid();
        hosted.name = QStringLiteral("Quillon 托管");
        hosted.kind = ProviderKind::dashscope;
        hosted.wsEndpoint = webSocketForm(serviceBase()) + kHostedASRPath;
        hosted.keyRef = AccountStore::kAccessTokenKey;
        hosted.builtin = true;
        return DictationProvider{hosted, defaultModelName(ModelSlot::dictation)};
    }
    const Pick picked = pick(ModelSlot::dictation);
    return DictationProvider{picked.provider, picked.model.name};
}

bool ModelCatalog::isConfigured(ModelSlot slot) const
{
    return isConfigured(slot, Lookup::read);
}

bool ModelCatalog::mayBeConfigured(ModelSlot slot) const
{
    return isConfigured(slot, Lookup::withoutWaiting);
}

bool ModelCatalog::isConfigured(ModelSlot slot, Lookup lookup) const
{
    if (isManaged(slot, lookup))
        return true;
    if (slot == ModelSlot::vision) {
        // Vision on own keys runs on the agent's model, which must see images.
        const Pick agent = pick(ModelSlot::agent);
        // ok speaks for the capability the agent slot requires; seeing images is asked separately.
        return agent.ok && agent.model.capabilities.count(ModelCapability::vision) &&
               holds(agent.provider.keyRef, lookup);
    }
    const Pick picked = pick(slot);
    // A stored key is not enough: a synthesised model has ok false and leaves the slot
    // unconfigured.
    return picked.ok && holds(picked.provider.keyRef, lookup);
}

bool ModelCatalog::isDictationReady() const
{
    return isDictationReady(Lookup::read);
}

bool ModelCatalog::mayBeDictationReady() const
{
    return isDictationReady(Lookup::withoutWaiting);
}

bool ModelCatalog::isDictationReady(Lookup lookup) const
{
    if (usesManagedService(lookup))
        return true;
    // The provider on own keys (dictationProvider's, without the hosted case just ruled out).
    const ModelProvider provider = pick(ModelSlot::dictation).provider;
    // Unlike isConfigured(), this does not ask ok: a DashScope provider with a stored key and just
    // a synthesised model is ready here, though isConfigured() says no. An OpenAI-compatible
    // provider is turned down whatever its key.
    return provider.kind != ProviderKind::openAICompatible && holds(provider.keyRef, lookup);
}

bool ModelCatalog::mayHoldKey(ModelSlot slot) const
{
    // Hosted mode and ok play no part in this answer; it concerns the key alone.
    return holds(pick(slot == ModelSlot::vision ? ModelSlot::agent : slot).provider.keyRef, Lookup::withoutWaiting);
}
