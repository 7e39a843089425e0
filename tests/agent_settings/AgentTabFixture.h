#pragma once

#include "FakeAccountService.h"
#include "FakeChromeLauncher.h"
#include "FakeClipboard.h"
#include "FakeDesktopServices.h"
#include "ModelAccessEnvironment.h"
#include "TestUtil.h"

#include "account/AccountAPIClient.h"
#include "account/AccountStore.h"
#include "agent/AgentMemory.h"
#include "llm/ModelCatalog.h"
#include "llm/ModelCatalogStore.h"
#include "llm/RemoteCatalog.h"
#include "platform/linux/PluginModule.h"
#include "support/AppError.h"
#include "ui/WidgetTestKit.h"
#include "ui/settings/agent/AgentTab.h"

#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

// The extension's connection as a test sets it; counts the starts of the local channel.
class FakeExtensionStatus final : public BrowserExtensionStatus {
public:
    bool connected() const override { return clients > 0; }
    int clientCount() const override { return clients; }
    std::optional<QString> extensionVersion() const override { return version; }
    std::optional<QString> lastNote() const override { return note; }
    void start() override { ++starts; }

    // Changes what the coordinator publishes and says so.
    void publish(int clientCount, std::optional<QString> firstVersion, std::optional<QString> lastNote = {})
    {
        clients = clientCount;
        version = std::move(firstVersion);
        note = std::move(lastNote);
        Q_EMIT changed();
    }

    int clients = 0;
    std::optional<QString> version;
    std::optional<QString> note;
    int starts = 0;
};

// The extension's files as a test scripts them: versions it answers with, failures it throws, and a log of the
// steps run ("host", "prepare").
class FakeExtensionSteps final : public ExtensionInstallSteps {
public:
    void installHost() override
    {
        log << QStringLiteral("host");
        if (hostError)
            throw AppError(*hostError);
    }
    void prepareFolder() override
    {
        log << QStringLiteral("prepare");
        if (prepareError)
            throw AppError(*prepareError);
        released = carried;
    }
    QString folder() const override { return folderPath; }
    std::optional<QString> releasedVersion() const override { return released; }
    bool needsUpdate() const override { return !released || released != carried; }

    QString folderPath = QStringLiteral("/tmp/quillon-test/extension");
    std::optional<QString> released;
    QString carried = QStringLiteral("1.0");
    std::optional<QString> hostError;
    std::optional<QString> prepareError;
    QStringList log;
};

// The agent tab's world: settings, credentials and the data folder in a temporary folder, the real catalogue, server
// catalogue and account store against the fake account service, the real lessons memory, and fakes for the desktop,
// the clipboard, Chrome, the extension's connection and its files.
class AgentTabFixture : public ::testing::Test, public ModelAccessEnvironment {
protected:
    AgentTabFixture() { WidgetTestKit::useTestLook(); }
    ~AgentTabFixture() override { tab.reset(); }

    // The account store; signed in when a refresh token is stored first.
    AccountStore &makeAccount(bool signedIn)
    {
        if (signedIn)
            credentials.set(service.issueRefreshToken(), AccountStore::kRefreshTokenKey);
        account = std::make_unique<AccountStore>(client, credentials, settings, clock, desktop);
        return *account;
    }

    AgentTabServices services()
    {
        if (!account)
            makeAccount(false);
        return AgentTabServices{settings,
                                {store, credentials, remote, desktop},
                                [this](ModelSlot slot) { return catalog.isConfigured(slot); },
                                [this] { return media.failure(); },
                                *account,
                                memory,
                                browser,
                                steps,
                                chrome,
                                clipboard,
                                sessionsDirectory};
    }

    // A tab shown once (offscreen), at a size that shows every section.
    AgentTab &shownTab()
    {
        tab = std::make_unique<AgentTab>(services());
        tab->resize(760, 2400);
        tab->show();
        return *tab;
    }

    bool visible(QWidget *widget) const { return widget && widget->isVisibleTo(tab.get()); }
    // The named child of the tab, whatever its type.
    QWidget *child(const QString &name) const { return tab->findChild<QWidget *>(name); }

    // Gives the provider of the agent's model a key (an empty key removes it).
    void keyAgentProvider(const QString &key)
    {
        const QList<ProviderModel> eligible = store.eligibleProviders(ModelSlot::agent);
        ASSERT_FALSE(eligible.isEmpty());
        store.setSlot(ModelSlot::agent, eligible.first().provider.id, eligible.first().model.id);
        store.setAPIKey(key, eligible.first().provider.id);
    }

    FakeAccountService service{clock};
    AccountAPIClient client{settings, clock, service.baseURL()};
    ModelCatalogStore store{settings, credentials};
    RemoteCatalog remote{settings, client, store, clock};
    ModelCatalog catalog{settings, credentials, client};
    FakeDesktopServices desktop;
    std::unique_ptr<AccountStore> account;
    AgentMemory memory{dir.filePath(QStringLiteral("data")), clock};
    FakeExtensionStatus browser;
    FakeExtensionSteps steps;
    FakeChromeLauncher chrome;
    FakeClipboard clipboard;
    QString sessionsDirectory = dir.filePath(QStringLiteral("data/agent-sessions"));
    // The cue sounds' module, in a folder where it is missing; nothing loads it unless a test does.
    QTemporaryDir modules;
    PluginModule media{modules.path(), PluginModule::kMedia};
    std::unique_ptr<AgentTab> tab;
};
