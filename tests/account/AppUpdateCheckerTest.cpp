/*
 * Drives an AppUpdateChecker over a fake update framework and a test clock, so nothing is looked
 * up or installed. The tests play both outer parties: they call the checker as a user interface
 * would, and they call the delegate held by the framework as the framework would. Results are read
 * from the checker's status text and pending reminder and from the fake's counts of checks and
 * starts. Both conditions are lambdas over fixture fields, so a test can change them in mid-flow
 * and the checker gets the new answer the next time it asks.
 */
#include "FakeUpdateFramework.h"
#include "TestClock.h"
#include "TestUtil.h"

#include "account/AppUpdateChecker.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// The checker over a fake framework, with the coordinator's busy state and the screen's readiness set by the test.
struct UpdateFixture {
    UpdateFixture()
        : checker(framework, clock, [this] { return screenReady; })
    {
        checker.start([this] { return !busy; });
    }

    // Dereferences the delegate unchecked, so it works only once the checker has registered itself
    // with the framework.
    UpdateFrameworkDelegate &framework_() { return *framework.delegate; }

    FakeUpdateFramework framework;
    TestClock clock;
    bool busy = false;
    bool screenReady = true;
    // Declared after the framework, clock and flags, so these exist before the checker is built
    // and outlive it.
    AppUpdateChecker checker;
    const UpdateItem item{"1.2.0", "1.2.0", QUrl("https://example.com/1.2.0")};
};

} // namespace

TEST(AppUpdateCheckerTest, AUserCheckIsRefusedWhileBusyAndClearsTheReminderWhenIdle)
{
    UpdateFixture f;
    EXPECT_EQ(f.checker.status(), "自动检查新版本，安装前由你确认。");
    f.busy = true;
    // With false the framework leaves the showing to the checker, which holds a reminder. The
    // refused check that follows must not lose it.
    f.framework_().updateWillBeShown(false, f.item);
    f.checker.checkForUpdates();
    EXPECT_EQ(f.checker.status(), "请先结束听写、演讲模式或正在进行的任务，再检查更新。");
    EXPECT_EQ(f.framework.userChecks, 0);
    EXPECT_TRUE(f.checker.reminderPending());

    f.busy = false;
    f.checker.checkForUpdates();
    EXPECT_EQ(f.framework.userChecks, 1);
    EXPECT_FALSE(f.checker.reminderPending());

    // A framework that cannot check now ignores the request silently.
    f.framework.setCanCheck(false);
    EXPECT_FALSE(f.checker.canCheckForUpdates());
    f.checker.checkForUpdates();
    EXPECT_EQ(f.framework.userChecks, 1);

    // Before start nothing may interrupt: the check is refused.
    FakeUpdateFramework other;
    TestClock clock;
    // The screen counts as ready here, so the refusal can only come from the idle function that
    // start has not yet supplied.
    AppUpdateChecker unstarted(other, clock, [] { return true; });
    unstarted.checkForUpdates();
    EXPECT_EQ(unstarted.status(), AppUpdateChecker::kBusyStatus);
    EXPECT_EQ(other.userChecks, 0);
}

TEST(AppUpdateCheckerTest, AScheduledUpdateWaitsForAnIdleActiveUnobstructedMoment)
{
    UpdateFixture f;
    f.busy = true;
    EXPECT_TRUE(f.framework_().reportsGentleReminders());
    EXPECT_FALSE(f.framework_().letsFrameworkShowScheduledUpdate(f.item));
    f.framework_().updateWillBeShown(false, f.item);
    EXPECT_EQ(f.checker.status(), "发现新版本 1.2.0");
    EXPECT_EQ(f.checker.availableVersion(), QString("1.2.0"));
    EXPECT_TRUE(f.checker.reminderPending());

    struct Moment {
        bool busy;
        bool screenReady;
        bool opens;
    };
    // The rows run in order on one held reminder. The first two each fail a single condition and
    // leave it pending, so the count of checks goes 0, 0, 1.
    const Moment moments[] = {{true, true, false}, {false, false, false}, {false, true, true}};
    for (const Moment &m : moments) {
        f.busy = m.busy;
        f.screenReady = m.screenReady;
        f.checker.showPendingReminder();
        drainEvents();
        EXPECT_EQ(f.framework.userChecks, m.opens ? 1 : 0) << m.busy << m.screenReady;
    }
    EXPECT_FALSE(f.checker.reminderPending());
    f.checker.showPendingReminder();
    drainEvents();
    EXPECT_EQ(f.framework.userChecks, 1) << "shown once";

    // The moment passed between the occasion and the queued presentation: nothing opens.
    f.framework_().updateWillBeShown(false, f.item);
    f.checker.showPendingReminder();
    // The presentation is only queued by now, so the checker has to ask about busy again when the
    // queue runs.
    f.busy = true;
    drainEvents();
    EXPECT_EQ(f.framework.userChecks, 1);
    EXPECT_TRUE(f.checker.reminderPending());

    f.framework_().updateGotAttention(f.item);
    EXPECT_FALSE(f.checker.reminderPending());
    f.framework_().updateWillBeShown(true, f.item);
    EXPECT_FALSE(f.checker.reminderPending()) << "the framework shows it itself";
    // The end of the session forgets the found version too, not just its reminder.
    f.framework_().updateSessionWillEnd();
    EXPECT_EQ(f.checker.availableVersion(), std::nullopt);
    EXPECT_FALSE(f.checker.reminderPending());
}

TEST(AppUpdateCheckerTest, ARelaunchWaitsForTheTaskAndOnlyTheNewestRuns)
{
    UpdateFixture f;
    int runs = 0;
    // False tells the framework to go ahead by itself. The checker must not run the handler as
    // well, so runs stays 0.
    EXPECT_FALSE(f.framework_().postponeRelaunch([&] { ++runs; })) << "idle: relaunch at once";
    EXPECT_EQ(runs, 0);

    f.busy = true;
    int first = 0;
    int second = 0;
    EXPECT_TRUE(f.framework_().postponeRelaunch([&] { ++first; }));
    EXPECT_EQ(f.checker.status(), "更新已准备好，当前录音或任务结束后安装并重启。");
    f.clock.advance(500ms);
    EXPECT_TRUE(f.framework_().postponeRelaunch([&] { ++second; }));
    f.clock.advance(5s);
    EXPECT_EQ(second, 0);

    f.busy = false;
    f.clock.advance(1s);
    // One second of idle time is enough for the held relaunch to run. The first handler was
    // replaced by the second and never runs.
    EXPECT_EQ(second, 1);
    EXPECT_EQ(first, 0);
    f.clock.advance(5s);
    EXPECT_EQ(second, 1);

    // An abort drops the held install.
    f.busy = true;
    int dropped = 0;
    EXPECT_TRUE(f.framework_().postponeRelaunch([&] { ++dropped; }));
    f.framework_().updateAborted("无法验证更新信息的签名");
    EXPECT_EQ(f.checker.status(), "无法验证更新信息的签名");
    f.busy = false;
    // Three idle seconds are longer than the one that sufficed above, so an install that was still
    // held would have run by now.
    f.clock.advance(3s);
    EXPECT_EQ(dropped, 0);
}

TEST(AppUpdateCheckerTest, StartingTwiceStartsOnceAndTheChoicesSetTheirTexts)
{
    UpdateFixture f;
    // The framework is not started again, but the idle function is replaced. The new one always
    // agrees, which is why the check below goes through although busy is set.
    f.checker.start([] { return true; });
    EXPECT_EQ(f.framework.starts, 1);
    f.busy = true;
    f.checker.checkForUpdates();
    EXPECT_EQ(f.framework.userChecks, 1) << "the second function replaced the first";

    const std::pair<UpdateChoice, QString> choices[] = {
        {UpdateChoice::skip, "已跳过 1.2.0，手动检查可再次查看。"},
        {UpdateChoice::install, QString("正在准备更新至 1.2.0") + QChar(0x2026)},
        {UpdateChoice::dismiss, "稍后提醒更新至 1.2.0。"},
        {UpdateChoice::other, "稍后提醒更新至 1.2.0。"},
    };
    for (const auto &[choice, text] : choices) {
        f.framework_().userChoseForUpdate(choice, f.item);
        EXPECT_EQ(f.checker.status(), text);
    }

    // Becoming active is an occasion for a held reminder, observed once however often start was called.
    f.busy = false;
    // Puts back a function that follows busy, in place of the one that always agreed.
    f.checker.start([&f] { return !f.busy; });
    f.framework_().updateWillBeShown(false, f.item);
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
    drainEvents();
    EXPECT_EQ(f.framework.userChecks, 2);
    EXPECT_EQ(f.framework.starts, 1);

    f.framework.setAutomaticallyChecksForUpdates(false);
    EXPECT_FALSE(f.checker.automaticallyChecksForUpdates());
}
