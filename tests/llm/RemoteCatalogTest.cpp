/*
 * Drives the remote model catalog from request to stored provider list, against a fake account
 * service and a clock the tests set. A refresh asks the service through the account client, caches
 * a usable reply in the settings and merges it into the provider store, which signals and saves a
 * change. When the request fails, the built-in list is merged instead. The last tests skip the
 * request and hand decoded entries straight to the store. Client, store and catalog share one
 * settings object, so reading it back shows what was really persisted.
 */
#include "FakeAccountService.h"
#include "LogCapture.h"
#include "ModelAccessEnvironment.h"
#include "TaskOutcome.h"
#include "TestClock.h"

#include "account/AccountAPIClient.h"
#include "llm/ModelCatalog.h"
#include "llm/ModelCatalogStore.h"
#include "llm/RemoteCatalog.h"
#include "speech/ServiceEndpoints.h"
#include "stores/CredentialStore.h"
#include "support/Json.h"
#include "support/Settings.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The environment base supplies settings, credentials and clock. Bases are constructed before
// members, so the initializers below can already use them.
class RemoteCatalogTest : public ::testing::Test, public ModelAccessEnvironment {
protected:
    // The order of these four members matters: the client needs the service's base URL, and the
    // catalog needs both the client and the store.
    FakeAccountService service{clock};
    AccountAPIClient client{settings, clock, service.baseURL()};
    ModelCatalogStore store{settings, credentials};
    RemoteCatalog remote{settings, client, store, clock};

    // A failed assertion here ends this helper, not the calling test, which carries on with its
    // next line.
    void refresh(bool force = false) { ASSERT_TRUE(runToEnd(remote.refresh(force)).done); }
    int catalogRequests() const { return service.requestCount(RemoteCatalog::kPath); }

    // Label and key URL are derived from the id, so a test can predict them: "moon" gives "moon
    // label" and a key URL ending in "/keys/moon".
    static QJsonObject entry(const QString &id, const QString &protocol, const QJsonArray &models,
                             const QString &baseURL = "https://api.example.com/v1")
    {
        return {{"id", id},
                {"label", QString(id + " label")},
                {"protocol", protocol},
                {"base_url", baseURL},
                {"key_url", QString("https://example.com/keys/" + id)},
                {"models", models}};
    }
    // The label is the id in upper case, which lets a test tell a label taken from the catalog
    // from the model's name.
    static QJsonObject remoteModel(const QString &id, const QJsonArray &capabilities)
    {
        return {{"id", id}, {"label", id.toUpper()}, {"capabilities", capabilities}};
    }
    void serve(const QJsonArray &providers) { service.catalog = QJsonObject{{"version", 2}, {"providers", providers}}; }

    // The result points into the provider's own list, so it is valid while that provider lives and
    // its models are not changed. A name that is not found gives null.
    const CatalogModel *model(const ModelProvider &p, const QString &name) const
    {
        for (const CatalogModel &m : p.models)
            if (m.name == name)
                return &m;
        return nullptr;
    }
    // The decoded result is dereferenced without a check, so the entry passed in must be well
    // formed.
    static RemoteProvider decode(const QJsonObject &json) { return *RemoteProvider::fromJson(json, nullptr); }
};

} // namespace

TEST_F(RemoteCatalogTest, FirstRunWithoutServiceMergesTheBuiltInList)
{
    service.script("GET", RemoteCatalog::kPath, FakeAccountService::Reply::error(500, "down", "服务维护中"));
    QSignalSpy saves(&store, &ModelCatalogStore::changed);
    LogCapture log;
    refresh();

    EXPECT_TRUE(log.contains("[Catalog] fetch failed: 服务维护中"));
    // The merge touches several models in two providers, yet it is announced as one change.
    EXPECT_EQ(saves.count(), 1);
    // The built-in list is merged without being written to the cache, so a failed request does not
    // look like a fetched catalog.
    EXPECT_FALSE(remote.hasCachedCatalog());
    // These are copies, so the pointers taken from their models below do not depend on what later
    // happens to the store's list.
    const ModelProvider dashscope = store.providers()[0];
    const ModelProvider deepseek = store.providers()[1];
    EXPECT_EQ(dashscope.catalogID, "aliyun");
    EXPECT_EQ(dashscope.keyURL, "https://bailian.console.aliyun.com/?apiKey=1");
    EXPECT_TRUE(dashscope.baseURL.isEmpty()); // only OpenAI-compatible providers take the base URL
    EXPECT_EQ(deepseek.catalogID, "deepseek");
    EXPECT_EQ(deepseek.keyURL, "https://platform.deepseek.com/api_keys");
    EXPECT_EQ(deepseek.baseURL, ModelCatalog::kDefaultChatEndpoint);

    ASSERT_EQ(dashscope.models.size(), 4);
    // The merge appends new models after the three already in the provider, so the added one has
    // index 3.
    const CatalogModel &added = dashscope.models[3];
    EXPECT_EQ(added.name, "qwen-plus");
    EXPECT_EQ(added.label, "Qwen Plus");
    EXPECT_EQ(added.capabilities, CapabilitySet{ModelCapability::chat});
    EXPECT_EQ(added.fromCatalog, true);
    EXPECT_EQ(model(dashscope, "qwen3-vl-plus")->capabilities,
              (CapabilitySet{ModelCapability::chat, ModelCapability::vision}));
    EXPECT_EQ(model(dashscope, "fun-asr-realtime")->label, "Fun-ASR 实时语音识别");
    EXPECT_EQ(model(deepseek, "deepseek-v4-flash")->fromCatalog, true);
    // Loading again from the settings gives the same list, so the merge was saved and not just
    // applied in memory.
    EXPECT_EQ(ModelCatalogStore::loadProviders(settings), store.providers());

    // A second merge of the same list changes nothing and saves nothing.
    service.script("GET", RemoteCatalog::kPath, FakeAccountService::Reply::error(500, "down", "服务维护中"));
    refresh();
    EXPECT_EQ(saves.count(), 1);
}

TEST_F(RemoteCatalogTest, FreshCacheSkipsTheRequestUnlessForced)
{
    refresh();
    EXPECT_EQ(catalogRequests(), 1);
    EXPECT_TRUE(remote.hasCachedCatalog());
    EXPECT_EQ(settings.doubleValue(RemoteCatalog::kFetchedAtKey), double(clock.now().toSecsSinceEpoch()));
    // The cache must decode to the same value as the entry the service sent.
    EXPECT_EQ(remote.cachedProviders(),
              QList<RemoteProvider>{decode(service.catalog.value("providers").toArray().at(0).toObject())});

    // One second short of six hours (21600 seconds) the cache is still fresh, so the count stays
    // at 1. The forced refresh at that same moment asks anyway.
    clock.setNow(clock.now().addSecs(21599));
    refresh();
    EXPECT_EQ(catalogRequests(), 1);
    refresh(true);
    EXPECT_EQ(catalogRequests(), 2);
    // The wait is measured from the forced fetch. At an age of exactly 21600 seconds the cache has
    // expired.
    clock.setNow(clock.now().addSecs(21600));
    refresh();
    EXPECT_EQ(catalogRequests(), 3);
}

TEST_F(RemoteCatalogTest, RepliesThatStoreOrMergeNothing)
{
    // Only foreign protocols: stored, and the merge gets an empty list.
    serve({entry("other", "anthropic", {remoteModel("m", {"chat"})})});
    QSignalSpy saves(&store, &ModelCatalogStore::changed);
    refresh();
    EXPECT_TRUE(remote.hasCachedCatalog());
    // The cache exists but offers no usable provider, and the built-in list does not step in for
    // it.
    EXPECT_TRUE(remote.cachedProviders().isEmpty());
    EXPECT_EQ(saves.count(), 0);

    // An empty reply stores nothing.
    settings.remove(RemoteCatalog::kProvidersKey);
    // Both keys are left over from the first refresh. They have to go, or the checks below would
    // find the old values and not show what the empty reply did.
    settings.remove(RemoteCatalog::kFetchedAtKey);
    serve({});
    refresh(true);
    EXPECT_FALSE(remote.hasCachedCatalog());
    EXPECT_FALSE(settings.contains(RemoteCatalog::kFetchedAtKey));
    // The spy has counted since before the first refresh. Zero means that the empty reply did not
    // fall back to the built-in list either, which would have changed the store.
    EXPECT_EQ(saves.count(), 0);

    // A reply without "version" fails like a transport error: logged, the built-in list merged.
    service.catalog = QJsonObject{{"providers", QJsonArray{entry("x", "openai", {})}}};
    LogCapture log;
    refresh(true);
    EXPECT_TRUE(log.contains("[Catalog] fetch failed: 服务响应格式异常"));
    EXPECT_FALSE(remote.hasCachedCatalog());
    // The catalog id can only come from the built-in list here, as the reply named just the
    // provider "x".
    EXPECT_EQ(store.providers()[1].catalogID, "deepseek");
}

TEST_F(RemoteCatalogTest, CacheThatDoesNotDecodeCountsAsCachedAndGivesTheBuiltInList)
{
    // Three ways to be unusable: no JSON at all, an array without entries, and an entry that lacks
    // its other fields. Being cached depends on the key being present, not on its content. The
    // empty array gives the built-in list, while a cache of foreign protocols gave an empty list
    // in the test above.
    for (const QByteArray &data : {QByteArray("not json"), QByteArray("[]"), QByteArray(R"([{"id":"x"}])")}) {
        settings.setValue(RemoteCatalog::kProvidersKey, data);
        EXPECT_TRUE(remote.hasCachedCatalog());
        EXPECT_EQ(remote.cachedProviders(), RemoteCatalog::builtInProviders());
    }
}

TEST_F(RemoteCatalogTest, MergeKeepsTheUsersDecisions)
{
    const auto id = store.addCatalogProvider(
        decode(entry("moon", "openai", {remoteModel("moon-1", {"chat"}), remoteModel("moon-2", {"chat"})})));
    ASSERT_TRUE(id);
    // Looks the provider up by id on each call, so no reference is kept across a merge that may
    // rearrange the list. It throws because a reference cannot stand for "not found".
    auto provider = [&]() -> ModelProvider & {
        for (ModelProvider &p : store.providers())
            if (p.id == *id)
                return p;
        throw std::runtime_error("gone");
    };
    // The user deletes moon-1, renames moon-2 and clears the base URL.
    store.deleteModel(model(provider(), "moon-1")->id, *id);
    // After the rename no model is called moon-2, so the next merge sees that name as a new one.
    store.renameModel(model(provider(), "moon-2")->id, *id, "my-moon");
    provider().baseURL.clear();
    store.save();

    store.mergeRemoteCatalog({decode(entry(
        "moon", "openai",
        {remoteModel("moon-1", {"chat"}), remoteModel("moon-2", {"chat"}), remoteModel("moon-audio", {"audio"})}))});
    QStringList names;
    for (const CatalogModel &m : provider().models)
        names.append(m.name);
    // The deleted moon-1 stays away although the catalog still offers it. The renamed model keeps
    // its name, and moon-2 comes back beside it because models are matched by name.
    EXPECT_EQ(names, (QStringList{"my-moon", "moon-2", "moon-audio"}));
    // "audio" is not a known capability. A new model left with none gets chat.
    EXPECT_EQ(model(provider(), "moon-audio")->capabilities, CapabilitySet{ModelCapability::chat});
    // An empty base URL does not count as the user's choice and is filled from the catalog again.
    EXPECT_EQ(provider().baseURL, "https://api.example.com/v1");

    // An edited base URL stays; an existing model with unknown capabilities keeps its own.
    provider().baseURL = "https://mine.example.com/v1";
    store.save();
    store.mergeRemoteCatalog({decode(entry("moon", "openai", {remoteModel("my-moon", {"audio"})}))});
    EXPECT_EQ(provider().baseURL, "https://mine.example.com/v1");
    EXPECT_EQ(model(provider(), "my-moon")->capabilities, CapabilitySet{ModelCapability::chat});
    // The label does follow the catalog, even though the capabilities were kept.
    EXPECT_EQ(model(provider(), "my-moon")->label, "MY-MOON");
    EXPECT_EQ(model(provider(), "my-moon")->fromCatalog, true);
}

TEST_F(RemoteCatalogTest, AddCatalogProvider)
{
    // The first model mixes known and unknown capabilities, the second has just an unknown one.
    const RemoteProvider moon = decode(
        entry("moon", "openai", {remoteModel("moon-vl", {"vision", "chat", "video"}), remoteModel("m2", {"x"})}));
    const int before = int(store.providers().size());
    const auto first = store.addCatalogProvider(moon);
    ASSERT_TRUE(first);
    // Adding the same catalog id again returns the existing provider's id and creates no second
    // entry.
    EXPECT_EQ(store.addCatalogProvider(moon), first);
    ASSERT_EQ(store.providers().size(), before + 1);
    // This reference must not be used after the next successful add, which may move the list's
    // elements.
    const ModelProvider &added = store.providers().last();
    EXPECT_EQ(added.name, "moon label");
    EXPECT_EQ(added.kind, ProviderKind::openAICompatible);
    EXPECT_EQ(added.baseURL, "https://api.example.com/v1");
    EXPECT_EQ(added.keyURL, "https://example.com/keys/moon");
    EXPECT_EQ(added.catalogID, "moon");
    EXPECT_EQ(added.keyRef, ModelProvider::keyRefFor(added.id));
    EXPECT_FALSE(added.builtin);
    EXPECT_FALSE(added.removedCatalogModels);
    ASSERT_EQ(added.models.size(), 2);
    // "video" is dropped and the two known capabilities stay. For the second model nothing is
    // left, so it falls back to chat.
    EXPECT_EQ(added.models[0].capabilities, (CapabilitySet{ModelCapability::chat, ModelCapability::vision}));
    EXPECT_EQ(added.models[1].capabilities, CapabilitySet{ModelCapability::chat});
    EXPECT_EQ(added.models[0].label, "MOON-VL");
    EXPECT_EQ(ModelCatalogStore::loadProviders(settings), store.providers());

    EXPECT_FALSE(store.addCatalogProvider(decode(entry("claude", "anthropic", {}))));
    // The protocol is compared with its case: "OpenAI" is refused where "openai" is accepted.
    EXPECT_FALSE(store.addCatalogProvider(decode(entry("upper", "OpenAI", {}))));
    EXPECT_EQ(store.providers().size(), before + 1);

    const auto volc = store.addCatalogProvider(decode(entry("volc", "volcengine", {remoteModel("bigmodel", {"asr"})})));
    ASSERT_TRUE(volc);
    // The entry carries neither a resource id nor a WebSocket endpoint; the store fills in both
    // for this protocol.
    EXPECT_EQ(store.providers().last().extra.value("resourceId"), "volc.bigasr.sauc.duration");
    EXPECT_EQ(store.providers().last().wsEndpoint, kVolcASRDefaultEndpoint);
    EXPECT_EQ(store.providers().last().models.size(), 1);
}
