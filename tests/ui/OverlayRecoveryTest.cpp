/*
 * Drives the panel recovery with a hand-advanced clock and a fake window system, so the delayed
 * re-assertions after a show run without real waiting. Each test shows a panel, moves the clock or
 * emits a notification, then reads the raises, states and health checks the fake recorded. The
 * fixture's helper turns raises into clock times, which makes a series comparable as a list.
 */
#include "ui/hud/OverlayPanel.h"
#include "ui/hud/OverlayPanelRecovery.h"

#include "FakeOverlayWindowSystem.h"
#include "LogCapture.h"
#include "TestClock.h"

#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;

namespace {

struct RecoveryFixture : ::testing::Test {
    // Re-assertions are counted by raises; the clock is then at elapsed ms.
    QList<qint64> reassertionTimes(std::chrono::milliseconds span)
    {
        QList<qint64> times;
        // Raises from before the call are the baseline, so only new ones are reported.
        int seen = int(windows.raises.size());
        for (auto t = 0ms; t < span; t += 10ms) {
            clock.advance(10ms);
            // Several raises within one 10 ms step yield a single entry, stamped with the step's
            // end.
            if (windows.raises.size() > seen) {
                seen = int(windows.raises.size());
                // Times count from the clock's start, not from this call: a second call in the
                // same test continues where the first one stopped.
                times.append(clock.elapsed().count());
            }
        }
        return times;
    }

    TestClock clock;
    FakeOverlayWindowSystem windows;
    OverlayEventSource events;
    // Declared after the clock, windows and events it is built on, since members are constructed
    // in this order and destroyed in reverse.
    OverlayPanelRecovery recovery{25, clock, windows, events};
    std::unique_ptr<OverlayPanel> panel =
        std::make_unique<OverlayPanel>(windows, 25, OverlayPanel::Stacking::windowManager);
    int repositions = 0;
    std::function<void()> reposition = [this] { ++repositions; };
};

} // namespace

TEST_F(RecoveryFixture, SeriesAndWhatStartsOne)
{
    recovery.show(panel.get(), reposition);
    EXPECT_EQ(reassertionTimes(3000ms), (QList<qint64>{250, 800, 1800}));
    // One reposition for each re-assertion; the show itself adds none.
    EXPECT_EQ(repositions, 3);
    EXPECT_EQ(windows.states.last().level, 25);
    EXPECT_EQ(windows.states.last().window, panel->windowID());

    // The same live panel again: no series.
    recovery.show(panel.get(), reposition);
    EXPECT_TRUE(reassertionTimes(2000ms).isEmpty());

    // Another panel starts one.
    OverlayPanel other(windows, 25, OverlayPanel::Stacking::windowManager);
    recovery.show(&other, reposition);
    // Only the count is compared because the clock already stands at 5000 ms here; 2000 ms is
    // enough to cover the last delay of 1800.
    EXPECT_EQ(reassertionTimes(2000ms).size(), 3);

    // A show after hide starts one; so does one after the panel was released.
    recovery.hide();
    recovery.show(&other, reposition);
    EXPECT_EQ(reassertionTimes(2000ms).size(), 3);
    auto released = std::make_unique<OverlayPanel>(windows, 25, OverlayPanel::Stacking::windowManager);
    recovery.show(released.get(), reposition);
    // Released before the first delay of 250 ms has passed, so the whole series is still
    // outstanding.
    released.reset();
    EXPECT_TRUE(reassertionTimes(2000ms).isEmpty()) << "a released panel is never re-asserted";
    recovery.show(panel.get(), reposition);
    EXPECT_EQ(reassertionTimes(2000ms).size(), 3);
}

TEST_F(RecoveryFixture, HideStopsASeriesEvenWhenTheSleeperWakesLate)
{
    recovery.show(panel.get(), reposition);
    // Stops short of the first re-assertion at 250 ms, so hide has all three to cancel.
    clock.advance(100ms);
    recovery.hide();
    EXPECT_TRUE(reassertionTimes(3000ms).isEmpty());
    // Checked after the 3000 ms have run: by then no wait may be left on the clock.
    EXPECT_EQ(clock.pendingCount(), 0);
}

TEST_F(RecoveryFixture, NotificationsWhileWantedAndNot)
{
    LogCapture log;
    Q_EMIT events.notified(OverlayNotification::activeSpaceChanged);
    EXPECT_TRUE(windows.raises.isEmpty());
    EXPECT_EQ(windows.healthChecks, 0);

    recovery.show(panel.get(), reposition);
    clock.advance(600ms); // the first series has re-asserted once
    ASSERT_EQ(windows.raises.size(), 1);
    Q_EMIT events.notified(OverlayNotification::woke);
    EXPECT_EQ(windows.raises.size(), 2) << "one re-assertion at once";
    // A fresh series from now (600 ms): 850, 1400, 2400; the older series' 800 and 1800 never come.
    EXPECT_EQ(reassertionTimes(3000ms), (QList<qint64>{850, 1400, 2400}));

    recovery.hide();
    Q_EMIT events.notified(OverlayNotification::screenParametersChanged);
    // The two raises up to the wake plus the three of its series; the notification after hide adds
    // none.
    EXPECT_EQ(windows.raises.size(), 5);
    EXPECT_FALSE(log.text().contains(QStringLiteral("[OverlayRecovery]")));
}

TEST_F(RecoveryFixture, LogsOnlyWhenUnhealthy)
{
    const quint64 id = panel->windowID();
    struct Case {
        OverlayWindowHealth health;
        bool logs;
    };
    // The alpha limit lies between the first two rows: 0.99 passes as healthy, 0.98 is logged. The
    // last two rows each clear one flag at full alpha.
    const Case cases[] = {
        {{true, true, 0.99}, false},
        {{true, true, 0.98}, true},
        {{false, true, 1.0}, true},
        {{true, false, 1.0}, true},
    };
    recovery.show(panel.get(), reposition);
    for (const Case &c : cases) {
        // A fresh capture for each case, so a line logged by the previous one can't satisfy the
        // check.
        LogCapture log;
        windows.healthOf[id] = c.health;
        // Called directly; the clock stands still in this test, so the series begun by show adds
        // no lines.
        recovery.reassert();
        EXPECT_EQ(log.text().contains(QStringLiteral("[OverlayRecovery] win#%1").arg(id)), c.logs)
            << c.health.alpha << c.health.visible << c.health.onActiveDesktop;
        if (c.logs) {
            // Flags print as 0 or 1 and alpha with two decimals: the second case ends in
            // "visible=1 activeSpace=1 alpha=0.98".
            EXPECT_EQ(log.lines().last(), QStringLiteral("[OverlayRecovery] win#%1 visible=%2 activeSpace=%3 alpha=%4")
                                              .arg(id)
                                              .arg(int(c.health.visible))
                                              .arg(int(c.health.onActiveDesktop))
                                              .arg(c.health.alpha, 0, 'f', 2));
        }
    }
    EXPECT_DOUBLE_EQ(panel->windowOpacity(), 1.0);
}
