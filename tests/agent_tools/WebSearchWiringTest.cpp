/*
 * Runs the web search tool through real settings, credentials, model catalogue and account client,
 * against a scripted account server. A search starts at the tool, passes through the access object
 * that joins catalogue, session and client, and ends either as a request at the server or as an
 * "unavailable" answer. The session, secret store and file grants are fakes, which lets a test
 * choose the token and count how often it was asked for.
 */
#include "agent/tools/AgentTools.h"
#include "AgentToolsTestKit.h"

#include "FakeAccountService.h"
#include "FakeAccountSession.h"
#include "FakeFileGrantIssuer.h"
#include "FakeSecretStore.h"
#include "TestClock.h"
#include "ToolTestSupport.h"
#include "account/AccountAPIClient.h"
#include "llm/ModelCatalog.h"
#include "llm/ModelCatalogStore.h"
#include "stores/CredentialStore.h"
#include "support/Settings.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The tools wired to a real catalogue and account client, as the application wires them.
class WebSearchWiringTest : public ::testing::Test {
protected:
    void signIn()
    {
        // The access token stored here differs from the one a test gives the session, so the
        // Authorization header reveals which of the two was sent.
        credentials.set("rt-1", "account.refreshToken");
        credentials.setSessionValue("account.accessToken", "stale-in-memory");
        settings.setValue(ModelCatalog::kAgentUseManagedKey, true);
    }
    AgentTools::ToolResult search()
    {
        // finish() pumps events until the answer is there; after 30 seconds it gives a
        // default-constructed result instead.
        return finish(tools.webSearchTool(QJsonObject{{"query", "天气"}}, AgentToolContext{}));
    }

    // The order of the members matters: later ones are built from earlier ones, and the folder,
    // declared first, is removed last.
    QTemporaryDir dir;
    TestClock clock;
    Settings settings{dir.filePath("settings.json")};
    FakeSecretStore keyring;
    CredentialStore credentials{dir.filePath("data"), settings, keyring, clock};
    FakeAccountService server{clock};
    AccountAPIClient client{settings, clock, server.baseURL()};
    ModelCatalogStore store{settings, credentials};
    ModelCatalog catalog{settings, credentials, client};
    FakeAccountSession session;
    FakeFileGrantIssuer grants;
    QNetworkAccessManager network;
    AgentToolsTestKit kit{settings, clock};
    AgentTools tools{settings, [this](ModelSlot slot) { return catalog.isConfigured(slot); }, grants, noSecureRefs,
                     [this] {
                         // This lambda runs at once, while tools is being constructed, so kit,
                         // network, catalog, session and client must be declared above. Only the
                         // search service is replaced in the inert set.
                         AgentToolServices services = inertAgentToolServices(kit.registry, kit.shell, network, clock);
                         services.search = AgentTools::searchAccess(catalog, session, client);
                         return services;
                     }()};
};

} // namespace

TEST_F(WebSearchWiringTest, HostedSearchTakesTheAccountsValidToken)
{
    signIn();
    session.accessToken = "fresh-1";
    server.script("POST", "/v1/proxy/search",
                  FakeAccountService::Reply::json(
                      200, QJsonObject{{"results", QJsonArray{QJsonObject{{"title", "晴"}, {"link", "https://w"}}}}}));
    const AgentTools::ToolResult result = search();
    EXPECT_TRUE(result.ok) << qPrintable(result.output);
    EXPECT_TRUE(result.output.endsWith("1. 晴\nhttps://w\n")) << qPrintable(result.output);
    ASSERT_EQ(server.requests().size(), 1);
    // The session's token, not "stale-in-memory", and it was asked for once for the one search.
    EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer fresh-1");
    EXPECT_EQ(session.validCalls, 1);
}

TEST_F(WebSearchWiringTest, OwnKeysServeTheSearchSlotAndNoKeyMeansUnavailable)
{
    credentials.set("k-dash", "asr.apiKey");
    credentials.set("k-ds", "llm.apiKey.deepseek");
    const AgentSearchAccess access = AgentTools::searchAccess(catalog, session, client);
    EXPECT_FALSE(access.isManaged());
    const ModelCatalog::Resolved resolved = catalog.resolve(ModelSlot::search);
    const AgentSearchEndpoint endpoint = access.resolve();
    // Rules out that the comparison below passes on two empty keys.
    EXPECT_FALSE(endpoint.apiKey.isEmpty());
    EXPECT_EQ(QStringList({endpoint.apiKey, endpoint.model, endpoint.restBase}),
              QStringList({resolved.apiKey, resolved.model, resolved.restBase}));
    EXPECT_EQ(access.serviceBaseURL(), server.baseURL());

    // An empty key counts as none. The same tools object then answers "unavailable", so the keys
    // are looked up at the time of the call, and no request goes out.
    credentials.set("", "asr.apiKey");
    credentials.set("", "llm.apiKey.deepseek");
    EXPECT_EQ(search(), (AgentTools::ToolResult{false, tools.unavailableText("web_search"), false}));
    EXPECT_TRUE(server.requests().isEmpty());
}
