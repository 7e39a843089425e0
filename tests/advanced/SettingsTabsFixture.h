#pragma once

#include "../dictation/CoordinatorFixture.h"
#include "FakeAccountService.h"
#include "FakeDesktopServices.h"
#include "FakeLoginItem.h"
#include "FakeUpdateFramework.h"
#include "ui/Palette.h"
#include "ui/WidgetTestKit.h"

#include "account/AccountAPIClient.h"
#include "account/AccountStore.h"
#include "account/AppUpdateChecker.h"
#include "llm/ModelCatalogStore.h"
#include "llm/RemoteCatalog.h"
#include "platform/LaunchAtLogin.h"
#include "ui/settings/AboutTab.h"
#include "ui/settings/AdvancedTab.h"

#include <QTest>

#include <memory>

// The world of the advanced and about tabs and the feedback sheet: the coordinator over fakes, the real account
// store, catalogue and update checker against the fake account service, a fake login item and update framework,
// a fake desktop, all on one TestClock.
struct SettingsTabsFixture : CoordinatorFixture {
    SettingsTabsFixture() { WidgetTestKit::useTestLook(); }

    ~SettingsTabsFixture()
    {
        if (accountStore.isLoggedIn()) {
            accountStore.logout();
            drainEvents();
        }
    }

    LaunchAtLogin &launch(bool canConfigure = true)
    {
        launchAtLogin = std::make_unique<LaunchAtLogin>(settings, loginItem, canConfigure);
        return *launchAtLogin;
    }

    AdvancedTab::Services advancedServices()
    {
        if (!launchAtLogin)
            launch();
        return {settings, *launchAtLogin, loginItem, accountStore, {store, credentials, remote, desktop}};
    }

    AboutTab::Services aboutServices() { return {*controller, updateChecker, accountStore, client, desktop}; }

    // A browser sign-in through the fake service, up to the end of the first profile load.
    void signIn()
    {
        const int before = service.requestCount(QStringLiteral("/v1/me"));
        accountStore.login();
        accountStore.handleCallback(service.signIn(desktop.opened.last()));
        ASSERT_TRUE(pumpUntil([&] { return service.requestCount(QStringLiteral("/v1/me")) > before; }));
        drainEvents();
        ASSERT_TRUE(accountStore.isLoggedIn());
        desktop.opened.clear();
    }

    // A widget shown as its own window, exposed, at the size given.
    template <typename W> static W *shown(W *widget, QSize size)
    {
        widget->resize(size);
        widget->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(widget));
        return widget;
    }

    FakeAccountService service{clock};
    AccountAPIClient client{settings, clock, service.baseURL()};
    FakeDesktopServices desktop;
    AccountStore accountStore{client, credentials, settings, clock, desktop};
    ModelCatalogStore store{settings, credentials};
    RemoteCatalog remote{settings, client, store, clock};
    FakeLoginItem loginItem;
    std::unique_ptr<LaunchAtLogin> launchAtLogin;
    FakeUpdateFramework framework;
    AppUpdateChecker updateChecker{framework, clock, [] { return true; }};
};
