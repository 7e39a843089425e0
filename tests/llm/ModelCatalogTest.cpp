/*
 * Checks which key, model and address ModelCatalog gives for a model slot, and when it counts the
 * slot as usable. One catalog and a ModelCatalogStore work on the same settings and credentials:
 * tests change the store, settings or session, then ask the catalog. Direct edits through
 * providers() reach it only after a save, while setSlot, setThinking and addCustomProvider take
 * effect by themselves. A signed-in session sends some slots to the hosted proxy; otherwise the
 * slot's assignment, a fallback provider or a synthesised default answers.
 */
#include "ModelAccessEnvironment.h"
#include "TestClock.h"

#include "account/AccountAPIClient.h"
#include "llm/ModelCatalog.h"
#include "llm/ModelCatalogStore.h"
#include "speech/ServiceEndpoints.h"
#include "stores/CredentialStore.h"
#include "support/Settings.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using Resolved = ModelCatalog::Resolved;

class ModelCatalogTest : public ::testing::Test, public ModelAccessEnvironment {
public:
    // The inherited settings, clock and credentials are constructed before these members, and
    // account comes before catalog, which receives it. Hosted addresses start with this URL unless
    // kServerURLKey is stored.
    AccountAPIClient account{settings, clock, QStringLiteral("https://svc.example.com")};
    ModelCatalog catalog{settings, credentials, account};
    // A pointer, so that ResolutionTable can build a new store, and with it a newly seeded
    // catalogue, for each case.
    std::unique_ptr<ModelCatalogStore> store;

    // The seeded catalogue, both built-in keys stored.
    void SetUp() override
    {
        store = std::make_unique<ModelCatalogStore>(settings, credentials);
        // Two different values, so the key in a result tells which provider it came from.
        credentials.set("k-dash", "asr.apiKey");
        credentials.set("k-ds", "llm.apiKey.deepseek");
    }

    void signIn() { storeSession("at-1"); }
    // Both accessors count on the seeded order, DashScope at 0 and DeepSeek at 1, and return
    // references into the store's list. Do not use them once that list has been emptied or
    // replaced.
    ModelProvider &dashscope() { return store->providers()[0]; }
    ModelProvider &deepseek() { return store->providers()[1]; }
    // Slots then resolve to synthesised defaults, which still give a key and a model but count as
    // not configured.
    void emptyCatalogue()
    {
        store->providers().clear();
        store->save();
    }
};

Resolved rest(QString key, QString model, QString base, std::optional<ProviderKind> kind = std::nullopt,
              std::optional<ThinkingMode> thinking = std::nullopt)
{
    return Resolved{key, model, base, QString(), kind, thinking};
}

// WebSocket slots carry their address in the fourth field. The base URL stays empty, and neither
// kind nor thinking mode is reported, even on own keys.
Resolved ws(QString key, QString model, QString endpoint)
{
    return Resolved{key, model, QString(), endpoint, std::nullopt, std::nullopt};
}

} // namespace

TEST_F(ModelCatalogTest, ResolutionTable)
{
    // The table uses these values in its expectations, so they are first pinned to literal text;
    // otherwise a changed constant would alter both sides of a comparison.
    const QString compat = ModelCatalog::dashScopeCompatibleBase();
    const QString realtime = ModelCatalog::dashScopeRealtimeEndpoint();
    const QString chat = ModelCatalog::kDefaultChatEndpoint;
    EXPECT_EQ(compat, "https://dashscope.aliyuncs.com/compatible-mode/v1");
    EXPECT_EQ(realtime, "wss://dashscope.aliyuncs.com/api-ws/v1/realtime");
    EXPECT_EQ(chat, "https://api.deepseek.com/v1");

    // expected and configured are separate because resolve() still returns a key, model and
    // address for a slot that isConfigured() refuses.
    struct Case {
        const char *name;
        std::function<void(ModelCatalogTest &)> setup;
        ModelSlot slot;
        Resolved expected;
        bool configured;
    };
    const auto signedIn = [](ModelCatalogTest &t) { t.signIn(); };
    const auto agentHosted = [](ModelCatalogTest &t) {
        t.signIn();
        t.settings.setValue(ModelCatalog::kAgentUseManagedKey, true);
    };
    const auto base = [](const char *url) {
        return [url](ModelCatalogTest &t) {
            t.signIn();
            t.settings.setValue(AccountAPIClient::kServerURLKey, QString::fromUtf8(url));
        };
    };
    // The agent's chat model: DeepSeek's, thinking off.
    const auto agentOnDeepSeek = [](ModelCatalogTest &t) {
        // The thinking mode is set on the model, not on the slot, so the vision case, which
        // borrows the agent's model, expects ThinkingMode::off too.
        const CatalogModel &m = t.deepseek().models[0];
        t.store->setThinking(ThinkingMode::off, m.id, t.deepseek().id);
        t.store->setSlot(ModelSlot::agent, t.deepseek().id, m.id);
    };

    // An assignment to an id that matches no model, as with the random QUuid, falls back. If the
    // model exists but lacks the capability, it stays in use and only configured turns false: in
    // that command row the key follows the assigned provider, k-ds, while the address remains the
    // realtime endpoint. The vision row likewise resolves just as the agent does, yet is not
    // configured.
    const Case cases[] = {
        {"signed in: dictation hosted", signedIn, ModelSlot::dictation,
         ws("at-1", "fun-asr-realtime", "wss://svc.example.com/v1/proxy/asr"), true},
        {"signed in: command hosted", signedIn, ModelSlot::command,
         ws("at-1", "command", "wss://svc.example.com/v1/proxy/realtime"), true},
        {"signed in: polish hosted", signedIn, ModelSlot::polish,
         rest("at-1", "polish", "https://svc.example.com/v1/proxy/openai"), true},
        // Signed in without agent.useManaged: the agent runs on own keys. The seeded DashScope provider comes first
        // and has no chat model, so a synthesised one stands in (not configured).
        {"signed in: agent on own keys, first provider without chat model", signedIn, ModelSlot::agent,
         rest("k-dash", "deepseek-v4-flash", compat, ProviderKind::dashscope), false},
        {"agent.useManaged: agent hosted", agentHosted, ModelSlot::agent,
         rest("at-1", "agent", "https://svc.example.com/v1/proxy/openai"), true},
        {"agent.useManaged: vision hosted", agentHosted, ModelSlot::vision,
         rest("at-1", "vision", "https://svc.example.com/v1/proxy/openai"), true},
        {"agent.useManaged: search hosted without model", agentHosted, ModelSlot::search,
         rest("at-1", "", "https://svc.example.com/v1/proxy/search"), true},
        {"agent.useManaged without sign-in: own keys",
         [](ModelCatalogTest &t) { t.settings.setValue(ModelCatalog::kAgentUseManagedKey, true); }, ModelSlot::agent,
         rest("k-dash", "deepseek-v4-flash", compat, ProviderKind::dashscope), false},
        {"app.useCustom: polish on own keys",
         [](ModelCatalogTest &t) {
             t.signIn();
             t.settings.setValue(ModelCatalog::kUseCustomKey, true);
         },
         ModelSlot::polish, rest("k-ds", "deepseek-v4-flash", chat, ProviderKind::openAICompatible), true},
        {"https base with slash", base("https://proxy.example.org/"), ModelSlot::dictation,
         ws("at-1", "fun-asr-realtime", "wss://proxy.example.org/v1/proxy/asr"), true},
        {"https base with slash, polish", base("https://proxy.example.org/"), ModelSlot::polish,
         rest("at-1", "polish", "https://proxy.example.org/v1/proxy/openai"), true},
        {"http base", base("http://127.0.0.1:8080"), ModelSlot::dictation,
         ws("at-1", "fun-asr-realtime", "ws://127.0.0.1:8080/v1/proxy/asr"), true},
        {"scheme-less base, dictation", base("proxy.example.org"), ModelSlot::dictation,
         ws("at-1", "fun-asr-realtime", "proxy.example.org/v1/proxy/asr"), true},
        {"scheme-less base, polish", base("proxy.example.org"), ModelSlot::polish,
         rest("at-1", "polish", "proxy.example.org/v1/proxy/openai"), true},
        {"dangling assignment falls back",
         [](ModelCatalogTest &t) { t.store->setSlot(ModelSlot::dictation, t.dashscope().id, QUuid::createUuid()); },
         ModelSlot::dictation, ws("k-dash", "fun-asr-realtime", kFunASRDefaultEndpoint), true},
        {"vision on own keys is the agent's model", agentOnDeepSeek, ModelSlot::vision,
         rest("k-ds", "deepseek-v4-flash", chat, ProviderKind::openAICompatible, ThinkingMode::off), false},
        {"agent on DeepSeek", agentOnDeepSeek, ModelSlot::agent,
         rest("k-ds", "deepseek-v4-flash", chat, ProviderKind::openAICompatible, ThinkingMode::off), true},
        {"assigned model lacking the capability stays in use",
         [](ModelCatalogTest &t) { t.store->setSlot(ModelSlot::command, t.deepseek().id, t.deepseek().models[0].id); },
         ModelSlot::command, ws("k-ds", "deepseek-v4-flash", realtime), false},
        {"empty catalogue: dictation default", [](ModelCatalogTest &t) { t.emptyCatalogue(); }, ModelSlot::dictation,
         ws("k-dash", "fun-asr-realtime", kFunASRDefaultEndpoint), false},
        {"empty catalogue: polish default", [](ModelCatalogTest &t) { t.emptyCatalogue(); }, ModelSlot::polish,
         rest("k-ds", "deepseek-v4-flash", chat, ProviderKind::openAICompatible), false},
        {"empty catalogue: search default", [](ModelCatalogTest &t) { t.emptyCatalogue(); }, ModelSlot::search,
         rest("k-dash", "search_std", compat, ProviderKind::dashscope), false},
        {"command ignores the provider's endpoint",
         [](ModelCatalogTest &t) {
             // The dictation row below makes the same saved edit with the opposite result:
             // dictation takes the provider's endpoint, command keeps the realtime one.
             t.dashscope().wsEndpoint = "wss://elsewhere.example.com/ws";
             t.store->save();
         },
         ModelSlot::command, ws("k-dash", "qwen3.5-omni-flash-realtime", realtime), true},
        {"dictation uses the provider's endpoint",
         [](ModelCatalogTest &t) {
             t.dashscope().wsEndpoint = "wss://elsewhere.example.com/ws";
             t.store->save();
         },
         ModelSlot::dictation, ws("k-dash", "fun-asr-realtime", "wss://elsewhere.example.com/ws"), true},
        {"an unsaved edit is not seen",
         [](ModelCatalogTest &t) { t.deepseek().baseURL = "https://unsaved.example.com/v1"; }, ModelSlot::polish,
         rest("k-ds", "deepseek-v4-flash", chat, ProviderKind::openAICompatible), true},
        {"OpenAI-compatible base URL",
         [](ModelCatalogTest &t) {
             // The closing slash survives here: an own provider's base URL is passed on as stored,
             // unlike the account server URL.
             t.deepseek().baseURL = "https://llm.example.com/v1/";
             t.store->save();
         },
         ModelSlot::polish,
         rest("k-ds", "deepseek-v4-flash", "https://llm.example.com/v1/", ProviderKind::openAICompatible), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        settings.remove(ModelCatalog::kAgentUseManagedKey);
        settings.remove(ModelCatalog::kUseCustomKey);
        settings.remove(AccountAPIClient::kServerURLKey);
        // Both tokens are emptied, or a session from an earlier row would turn later rows hosted.
        credentials.set("", "account.refreshToken");
        credentials.setSessionValue("account.accessToken", "");
        for (const QString &key :
             {ModelCatalogStore::kCatalogKey, ModelCatalogStore::kSlotsKey, ModelCatalogStore::kSeededKey})
            settings.remove(key);
        // Must follow the removal of the three keys, which is what makes the store seed itself
        // again. A new store also drops edits held only in memory, such as the unsaved base URL.
        store = std::make_unique<ModelCatalogStore>(settings, credentials);

        c.setup(*this);
        // The same catalog object serves all rows, so it must work from the present data, not from
        // what it read at construction.
        EXPECT_EQ(catalog.resolve(c.slot), c.expected);
        EXPECT_EQ(catalog.isConfigured(c.slot), c.configured);
    }
}

// pick() settles on a provider before it looks for a model. A wins although it has no models;
// search_std is then synthesised and ok is false, even though B has a capable model.
TEST_F(ModelCatalogTest, FallbackTakesTheFirstAllowedProviderEvenWithoutCapableModel)
{
    // An OpenAI-compatible provider without models first, a second one with a search model: the first is used.
    store->providers().clear();
    // The clear() above needs no save() of its own: adding a provider also writes the emptied
    // list, so the catalog finds A first.
    store->addCustomProvider(ProviderKind::openAICompatible, QStringLiteral("A"), "", {});
    store->addCustomProvider(ProviderKind::openAICompatible, QStringLiteral("B"), "",
                             {CatalogModel::make("search-pro", {ModelCapability::search})});
    const ModelCatalog::Pick picked = catalog.pick(ModelSlot::search);
    EXPECT_EQ(picked.provider.name, "A");
    EXPECT_EQ(picked.model.name, "search_std");
    EXPECT_FALSE(picked.ok);
    // Synthesised providers and models are new at every call.
    EXPECT_NE(catalog.pick(ModelSlot::search).model.id, picked.model.id);

    // A capable model with an empty name is still taken.
    store->providers().removeFirst();
    store->providers().last().models[0].name.clear();
    store->save();
    EXPECT_TRUE(catalog.pick(ModelSlot::search).ok);
    EXPECT_FALSE(catalog.isConfigured(ModelSlot::search)); // no key stored for it
}

// Readiness is looser than isConfigured(): a synthesised default provider will do if its key is
// stored. In ResolutionTable the empty catalogue with the same key counts as not configured.
TEST_F(ModelCatalogTest, DictationReadinessAndProvider)
{
    EXPECT_TRUE(catalog.isDictationReady());
    credentials.set("", "asr.apiKey");
    EXPECT_FALSE(catalog.isDictationReady());

    // Only an OpenAI-compatible provider: dictation falls to the default DashScope provider and its key.
    const ModelProvider openAI = deepseek();
    // openAI is a copy, since deepseek() refers into the list that this assignment replaces. Its
    // ids are needed again below.
    store->providers() = {openAI};
    store->save();
    EXPECT_EQ(catalog.dictationProvider().provider.keyRef, "asr.apiKey");
    EXPECT_EQ(catalog.dictationProvider().provider.name, "阿里云百炼");
    EXPECT_FALSE(catalog.isDictationReady());
    credentials.set("k-dash", "asr.apiKey");
    EXPECT_TRUE(catalog.isDictationReady());

    // An assignment to that provider's model is used as it is, and then dictation cannot start.
    store->setSlot(ModelSlot::dictation, openAI.id, openAI.models[0].id);
    EXPECT_EQ(catalog.dictationProvider().provider.id, openAI.id);
    EXPECT_EQ(catalog.dictationProvider().model, "deepseek-v4-flash");
    EXPECT_FALSE(catalog.isDictationReady());

    // A DashScope provider with a key and no recognition model is ready.
    store->addCustomProvider(ProviderKind::dashscope, std::nullopt, "", {});
    // As this call leaves a built-in provider in place, removeFirst() takes it out directly. The
    // custom DashScope provider then moves to index 0, where the next lines expect it.
    store->deleteProvider(openAI.id); // built-in: stays
    store->providers().removeFirst();
    store->save();
    credentials.set("k-own", store->providers()[0].keyRef);
    EXPECT_TRUE(catalog.isDictationReady());
    EXPECT_EQ(catalog.dictationProvider().model, "fun-asr-realtime");

    // Hosted: a synthesised provider on the proxy, no scene.
    signIn();
    settings.setValue(AccountAPIClient::kServerURLKey, "https://proxy.example.org/");
    const ModelCatalog::DictationProvider hosted = catalog.dictationProvider();
    EXPECT_EQ(hosted.provider.name, "Quillon 托管");
    EXPECT_EQ(hosted.provider.kind, ProviderKind::dashscope);
    EXPECT_EQ(hosted.provider.wsEndpoint, "wss://proxy.example.org/v1/proxy/asr");
    // The provider names the credential and does not hold the token itself, unlike the key that
    // resolve() returns.
    EXPECT_EQ(hosted.provider.keyRef, "account.accessToken");
    EXPECT_EQ(hosted.model, "fun-asr-realtime");
    EXPECT_TRUE(catalog.isDictationReady());
}
