/*
 * Checks which speech client the factory builds, for the account's hosted proxy and for a provider
 * with its own key, and with what address, headers, vocabulary and finalization policy. The
 * fixture joins account, catalog, credentials and a fake hotword sync around one factory. Each
 * test first changes that shared state (sign-in, the fake service's reply, settings or provider
 * fields) and then asks for a client. Sessions arrive as the base type and are cast to the
 * expected class, so a wrong protocol shows up as a null client.
 */
#include "FakeAccountService.h"
#include "FakeHotwordSyncing.h"
#include "ModelAccessEnvironment.h"
#include "StreamCollector.h"
#include "TaskOutcome.h"

#include "account/AccountAPIClient.h"
#include "llm/DictationClientFactory.h"
#include "llm/ManagedASRInfo.h"
#include "llm/ModelCatalog.h"
#include "llm/ModelCatalogStore.h"
#include "speech/FunASRStreamClient.h"
#include "speech/ServiceEndpoints.h"
#include "speech/VolcASRStreamClient.h"
#include "speech/WebSocketConnection.h"
#include "stores/CredentialStore.h"
#include "support/Settings.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// The first exact match wins and case counts, so tests must spell a name as the client does, such
// as "user-agent". The "<absent>" result keeps a missing header apart from one sent with an empty
// value.
QByteArray header(const WebSocketConnection::Headers &headers, const QByteArray &name)
{
    for (const auto &[key, value] : headers)
        if (key == name)
            return value;
    return "<absent>";
}

class DictationClientFactoryTest : public ::testing::Test, public ModelAccessEnvironment {
protected:
    // Declaration order is construction order: account needs the service's address, catalog and
    // hostedInfo need account, and factory takes references or values from those above it. Moving
    // factory up would hand it members not yet constructed.
    FakeAccountService service{clock};
    AccountAPIClient account{settings, clock, service.baseURL()};
    ModelCatalog catalog{settings, credentials, account};
    ModelCatalogStore store{settings, credentials};
    ManagedASRInfo hostedInfo{account, clock};
    FakeHotwordSyncing hotwordSync;
    DictationClientFactory factory{catalog, credentials, hostedInfo, hotwordSync, settings, clock};
    const QList<Hotword> hotwords{Hotword{"通义", 4, "zh"}, Hotword{"Quillon", 3, "en"}};
    QString token;

    // Trades a refresh token issued by the fake service for an access token, stores the session,
    // and keeps the token so that tests can compare it with the Authorization header.
    void signIn()
    {
        token = runToEnd(account.refresh(service.issueRefreshToken())).value->accessToken;
        storeSession(token);
    }
    // Runs the factory's task to its end; an outcome without a value becomes nullptr, which the
    // tests catch with ASSERT_TRUE.
    std::unique_ptr<ASRSession> make(std::optional<DictationScene> scene = std::nullopt)
    {
        auto out = runToEnd(factory.makeDictationClient(hotwords, scene));
        return out.value ? std::move(*out.value) : nullptr;
    }
    template <typename C> std::unique_ptr<C> makeAs(std::optional<DictationScene> scene = std::nullopt)
    {
        std::unique_ptr<ASRSession> session = make(scene);
        C *client = dynamic_cast<C *>(session.get());
        if (!client)
            return nullptr;
        // Ownership is given up only after the cast has succeeded. On a mismatch the session still
        // owns the object and deletes it on return; without the release, two owners would delete
        // the same client.
        session.release();
        return std::unique_ptr<C>(client);
    }
    // A provider of the kind on its own, with its key, serving dictation with the named model.
    ModelProvider &ownProvider(ProviderKind kind, const QString &model)
    {
        store.addCustomProvider(kind, std::nullopt, "", {CatalogModel::make(model, {ModelCapability::asr})});
        ModelProvider &provider = store.providers().last();
        if (kind == ProviderKind::volcengine)
            provider.models[0].name = model;
        // The slot refers to provider and model by id, so a test can later rename the model and
        // still have it serve dictation.
        store.setSlot(ModelSlot::dictation, provider.id, provider.models[0].id);
        credentials.set("k-own", provider.keyRef);
        return provider;
    }
    static bool isUpperUuid(const QByteArray &text)
    {
        // Only the digits and A to F pass, so a lowercase UUID or one in braces fails.
        static const QRegularExpression upper("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
        return upper.match(QString::fromLatin1(text)).hasMatch();
    }
};

} // namespace

TEST_F(DictationClientFactoryTest, HostedDashScopeClientOnTheProxy)
{
    signIn();
    const QString ws = "ws://127.0.0.1:" + service.baseURL().section(':', 2);
    struct Case {
        std::optional<DictationScene> scene;
        QString url;
    };
    for (const Case &c :
         {Case{DictationScene::write, ws + "/v1/proxy/asr?scene=write"},
          Case{DictationScene::code, ws + "/v1/proxy/asr?scene=code"}, Case{std::nullopt, ws + "/v1/proxy/asr"}}) {
        SCOPED_TRACE(c.url.toStdString());
        auto client = makeAs<FunASRStreamClient>(c.scene);
        ASSERT_TRUE(client);
        EXPECT_EQ(client->requestURL().toString(), c.url);
        EXPECT_EQ(header(client->requestHeaders(), "Authorization"), "bearer " + token.toUtf8());
        EXPECT_EQ(header(client->requestHeaders(), "user-agent"), "Quillon3/1.0");
        EXPECT_EQ(client->model(), "fun-asr-realtime");
        EXPECT_FALSE(client->vocabularyID());
        EXPECT_EQ(client->finalizationPolicy(), ASRFinalizationPolicy::explicitFinal(10));
    }
    EXPECT_TRUE(hotwordSync.calls.isEmpty());
    EXPECT_EQ(service.requestCount(ManagedASRInfo::kPath), 1); // cached for the later sessions
}

TEST_F(DictationClientFactoryTest, HostedVolcengine)
{
    signIn();
    // Set before the client is made, because the info is requested while making it and then
    // cached.
    service.asrInfo = QJsonObject{{"protocol", "VOLC"}, {"model", "bigmodel"}};
    auto volc = makeAs<VolcASRStreamClient>(DictationScene::work);
    ASSERT_TRUE(volc);
    EXPECT_TRUE(volc->requestURL().toString().endsWith("/v1/proxy/asr?scene=work"));
    EXPECT_TRUE(volc->useSecondPass());
    EXPECT_EQ(volc->finalizationPolicy(), ASRFinalizationPolicy::explicitFinal(12));
    EXPECT_EQ(header(volc->requestHeaders(), "Authorization"), "bearer " + token.toUtf8());
    // The proxy gets the account's bearer token alone; the key header used with an own Volcengine
    // key must not appear.
    EXPECT_EQ(header(volc->requestHeaders(), "X-Api-Key"), "<absent>");
    EXPECT_EQ(volc->fullRequest().value("request").toObject().value("model_name").toString(), "bigmodel");
}

TEST_F(DictationClientFactoryTest, HostedInfoFailureGivesDashScopeDefault)
{
    signIn();
    // A 500 reply must still yield a client, with the same model and policy as in the normal
    // hosted case.
    service.script("GET", ManagedASRInfo::kPath, FakeAccountService::Reply::error(500, "down", "维护中"));
    auto fallback = makeAs<FunASRStreamClient>();
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->model(), "fun-asr-realtime");
    EXPECT_EQ(fallback->finalizationPolicy(), ASRFinalizationPolicy::explicitFinal(10));
}

TEST_F(DictationClientFactoryTest, UnparsableHostedAddressNeverReachesTheVendor)
{
    signIn();
    // Changed only after signIn, which needs the fake service to answer the refresh.
    settings.setValue(AccountAPIClient::kServerURLKey, "proxy.example.org");
    auto client = makeAs<FunASRStreamClient>(DictationScene::write);
    ASSERT_TRUE(client);
    // Without a scheme, QUrl reads the whole text as a relative path, so the host is empty
    // although the string still starts with the name.
    EXPECT_TRUE(client->requestURL().host().isEmpty());
    EXPECT_EQ(client->requestURL().toString(), "proxy.example.org/v1/proxy/asr?scene=write");
    StreamCollector<ASREvent> events(client->events());
    ASSERT_TRUE(events.waitForEnd());
    EXPECT_TRUE(events.errorAs<WebSocketError>());
}

TEST_F(DictationClientFactoryTest, OwnDashScopeKeySyncsHotwordsAndSendsTheKeyStoredAfterwards)
{
    ModelProvider &provider = ownProvider(ProviderKind::dashscope, "qwen3-asr-flash-realtime");
    const QString keyRef = provider.keyRef;
    // Replaces the key while the sync is running. The sync has already received "k-own", yet the
    // header below must carry "k-new", which proves that the key is read again after the sync.
    hotwordSync.duringSync = [&] { credentials.set("k-new", keyRef); };
    auto client = makeAs<FunASRStreamClient>(DictationScene::write);
    ASSERT_TRUE(client);
    ASSERT_EQ(hotwordSync.calls.size(), 1);
    EXPECT_EQ(hotwordSync.calls[0].apiKey, "k-own");
    EXPECT_EQ(hotwordSync.calls[0].model, "qwen3-asr-flash-realtime");
    EXPECT_EQ(hotwordSync.calls[0].hotwords.size(), 2);
    EXPECT_EQ(hotwordSync.calls[0].recognitionEndpoint.toString(), kFunASRDefaultEndpoint);
    EXPECT_EQ(header(client->requestHeaders(), "Authorization"), "bearer k-new");
    EXPECT_EQ(header(client->requestHeaders(), "user-agent"), "Quillon3/1.0");
    EXPECT_EQ(client->vocabularyID(), "vocab-1");
    EXPECT_EQ(client->requestURL().toString(), kFunASRDefaultEndpoint);
    EXPECT_EQ(client->finalizationPolicy(), ASRFinalizationPolicy::idleFallback(2, 8));
    EXPECT_EQ(client->taskID(), client->taskID().toLower());
    // 36 is 32 hex digits plus 4 hyphens; braces would make it 38.
    EXPECT_EQ(client->taskID().size(), 36);

    // A failed sync gives no vocabulary; an endpoint of the provider is used; a name without "flash" waits for the
    // final result.
    hotwordSync.duringSync = nullptr;
    hotwordSync.result.reset();
    store.providers().last().wsEndpoint = "wss://asr.example.com/ws";
    store.providers().last().models[0].name = "fun-asr-realtime";
    // The factory works on catalog, a separate object over the same settings, so edits made in
    // store are saved before the next client is made.
    store.save();
    auto plain = makeAs<FunASRStreamClient>();
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->vocabularyID());
    EXPECT_EQ(plain->requestURL().toString(), "wss://asr.example.com/ws");
    // The vocabulary is kept where the recognizer runs, not on the vendor's host.
    ASSERT_EQ(hotwordSync.calls.size(), 2);
    EXPECT_EQ(hotwordSync.calls[1].recognitionEndpoint.toString(), "wss://asr.example.com/ws");
    EXPECT_EQ(plain->finalizationPolicy(), ASRFinalizationPolicy::explicitFinal(10));

    // Unlike the hosted address, an unusable endpoint on an own provider falls back to the
    // default.
    store.providers().last().wsEndpoint = "not an endpoint";
    store.save();
    EXPECT_EQ(makeAs<FunASRStreamClient>()->requestURL().toString(), kFunASRDefaultEndpoint);
}

TEST_F(DictationClientFactoryTest, OwnVolcengineKey)
{
    ownProvider(ProviderKind::volcengine, "bigmodel");
    struct Case {
        const char *name;
        std::function<void(ModelProvider &)> edit;
        QString url;
        bool secondPass;
        QByteArray resource;
        QString model;
    };
    // The edits add up, since all rows change the same provider in turn. The endpoint ending in
    // "other" stays until the fourth row clears it, and the last two rows rely on that to get the
    // default address. Reordering rows changes what they test.
    const Case cases[] = {
        {"as created", [](ModelProvider &) {}, kVolcASRDefaultEndpoint, true, "volc.bigasr.sauc.duration", "bigmodel"},
        {"sync path gets _async",
         [](ModelProvider &p) { p.wsEndpoint = "wss://volc.example.com/api/v3/sauc/bigmodel"; },
         "wss://volc.example.com/api/v3/sauc/bigmodel_async", true, "volc.bigasr.sauc.duration", "bigmodel"},
        {"other path kept", [](ModelProvider &p) { p.wsEndpoint = "wss://volc.example.com/api/v3/sauc/other"; },
         "wss://volc.example.com/api/v3/sauc/other", false, "volc.bigasr.sauc.duration", "bigmodel"},
        {"no resource id, empty endpoint",
         [](ModelProvider &p) {
             p.extra.clear();
             p.wsEndpoint.clear();
         },
         kVolcASRDefaultEndpoint, true, "volc.bigasr.sauc.duration", "bigmodel"},
        {"empty resource id", [](ModelProvider &p) { p.extra.insert("resourceId", ""); }, kVolcASRDefaultEndpoint, true,
         "volc.bigasr.sauc.duration", "bigmodel"},
        {"own resource id, empty model name",
         [](ModelProvider &p) {
             p.extra.insert("resourceId", "volc.seedasr.sauc.concurrent");
             // With the name empty, the request must still say "bigmodel".
             p.models[0].name.clear();
         },
         kVolcASRDefaultEndpoint, true, "volc.seedasr.sauc.concurrent", "bigmodel"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.edit(store.providers().last());
        store.save();
        auto client = makeAs<VolcASRStreamClient>();
        ASSERT_TRUE(client);
        EXPECT_EQ(client->requestURL().toString(), c.url);
        EXPECT_EQ(client->useSecondPass(), c.secondPass);
        EXPECT_EQ(header(client->requestHeaders(), "X-Api-Key"), "k-own");
        EXPECT_EQ(header(client->requestHeaders(), "X-Api-Resource-Id"), c.resource);
        const QByteArray request = header(client->requestHeaders(), "X-Api-Request-Id");
        const QByteArray connect = header(client->requestHeaders(), "X-Api-Connect-Id");
        EXPECT_TRUE(isUpperUuid(request) && isUpperUuid(connect)) << request.toStdString();
        // The two ids are generated separately; one UUID used for both would fail here.
        EXPECT_NE(request, connect);
        EXPECT_EQ(client->finalizationPolicy(), ASRFinalizationPolicy::explicitFinal(12));
        EXPECT_EQ(client->fullRequest().value("request").toObject().value("model_name").toString(), c.model);
    }
    // Hotwords were passed for every client above, yet this provider kind must not start a
    // vocabulary sync.
    EXPECT_TRUE(hotwordSync.calls.isEmpty());
}
