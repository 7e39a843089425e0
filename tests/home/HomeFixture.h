#pragma once

#include "../dictation/CoordinatorFixture.h"
#include "FakeAccountService.h"
#include "FakeDesktopServices.h"
#include "ui/WidgetTestKit.h"

#include "account/AccountStatisticsStore.h"
#include "account/AccountStore.h"
#include "stores/DictationStatisticsSink.h"
#include "stores/HistoryStore.h"
#include "stores/StoreIO.h"
#include "support/SerialQueue.h"
#include "ui/main-window/home/HomePage.h"

#include <gtest/gtest.h>

#include <memory>

class NoStatistics final : public DictationStatisticsSink {
public:
    void record(const QUuid &, const QDateTime &, double, qint64, const std::optional<StatisticsScope> &) override {}
};

// The home page's world: the coordinator over fakes, the real account store against the fake account service, a
// real history on a temporary folder, the statistics store and a fake desktop, all on one TestClock.
class HomeFixture : public ::testing::Test, public CoordinatorFixture {
protected:
    HomeFixture()
        : queue(kStoreIOQueueLabel)
        , io(dir.filePath("store"), queue, clock)
    {
        WidgetTestKit::useTestLook();
        // A first-run user: nothing granted, not signed in, no own keys, onboarding not finished.
        permissions.setGrants(false, false);
    }

    ~HomeFixture() override
    {
        page.reset();
        if (account.isLoggedIn())
            signOut();
        io.flush();
    }

    // On screen unless told otherwise: a hidden page refreshes only when it is shown again.
    HomePage &makePage(bool shown = true)
    {
        page = std::make_unique<HomePage>(HomePageServices{*controller, account, statistics, history, settings, clock,
                                                           desktop, [this] { return dictationReady; }});
        page->resize(900, 1400);
        if (shown)
            page->show();
        return *page;
    }

    // A browser sign-in through the fake service, up to the end of the first profile load.
    void signIn()
    {
        const int before = service.requestCount(QStringLiteral("/v1/me"));
        account.login();
        account.handleCallback(service.signIn(desktop.opened.last()));
        ASSERT_TRUE(pumpUntil([&] { return service.requestCount(QStringLiteral("/v1/me")) > before; }));
        ASSERT_TRUE(pumpUntil([&] { return account.limitSeconds() == service.usage["limit_seconds"].toInteger(); }));
        drainEvents();
        ASSERT_TRUE(account.isLoggedIn());
    }

    void signOut()
    {
        const int before = service.requestCount(QStringLiteral("/v1/auth/logout"));
        account.logout();
        pumpUntil([&] { return service.requestCount(QStringLiteral("/v1/auth/logout")) > before; });
        drainEvents();
    }

    // The service's usage reply, loaded into the store.
    void setUsage(qint64 used, qint64 limit, qint64 remaining, const QString &planCode = QStringLiteral("free"),
                  const QString &planName = QStringLiteral("免费版"))
    {
        service.usage = QJsonObject{{"plan_code", planCode},
                                    {"plan_name", planName},
                                    {"used_seconds", used},
                                    {"limit_seconds", limit},
                                    {"remaining_seconds", remaining}};
        bool done = false;
        [](AccountStore &store, bool &flag) -> QCoro::Task<void> {
            co_await store.refreshProfile();
            flag = true;
        }(account, done);
        ASSERT_TRUE(pumpUntil([&] { return done; }));
        drainEvents();
    }

    void addRecord(const QString &text, std::optional<QString> appName = std::nullopt)
    {
        HistoryStore::NewDictation dictation;
        dictation.rawTextFromASR = dictation.renderText = text;
        dictation.appName = std::move(appName);
        dictation.durationSec = 2;
        history.add(dictation);
    }

    SerialQueue queue;
    StoreIO io;
    NoStatistics noStatistics;
    HistoryStore history{io, settings, noStatistics};
    FakeAccountService service{clock};
    AccountAPIClient client{settings, clock, service.baseURL()};
    FakeDesktopServices desktop;
    AccountStore account{client, credentials, settings, clock, desktop};
    AccountStatisticsStore statistics{io, account, client};
    bool dictationReady = false;
    std::unique_ptr<HomePage> page;
};
