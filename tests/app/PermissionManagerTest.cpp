#include "FakePermissionManager.h"
#include "TestClock.h"
#include "TestUtil.h"

#include "platform/PermissionManager.h"

#include <gtest/gtest.h>

TEST(PermissionProbesTest, SessionFactsDecideTheFlags)
{
    SessionFacts full;
    full.x11 = true;
    full.xtest = true;
    full.xinput2 = true;
    full.inputDevices = 1;
    struct Case {
        const char *name;
        std::function<void(SessionFacts &)> change;
        PermissionState expected;
    };
    const Case cases[] = {
        {"full X11 session", [](SessionFacts &) {}, {true, true, true, true}},
        {"no XTest", [](SessionFacts &f) { f.xtest = false; }, {true, false, true, true}},
        {"no XInput2", [](SessionFacts &f) { f.xinput2 = false; }, {true, false, true, true}},
        {"Wayland", [](SessionFacts &f) { f.wayland = true; }, {true, false, true, false}},
        {"no X server", [](SessionFacts &f) { f.x11 = false; }, {true, false, true, false}},
        {"no input device", [](SessionFacts &f) { f.inputDevices = 0; }, {false, true, true, true}},
        {"BlueZ denies us", [](SessionFacts &f) { f.bluetoothDenied = true; }, {true, true, false, true}},
    };
    for (const Case &c : cases) {
        SessionFacts facts = full;
        c.change(facts);
        EXPECT_EQ(evaluatePermissions(facts), c.expected) << c.name;
    }
}

namespace {

struct ManagerFixture {
    ManagerFixture()
        : manager(probes, clock, [this](const QString &anchor) { panes.append(anchor); })
    {}
    FakePermissionProbes probes;
    TestClock clock;
    QStringList panes;
    PermissionManager manager;
};

} // namespace

TEST(PermissionManagerTest, PollsOncePerSecondFor120RoundsAndANewPollReplacesTheOld)
{
    ManagerFixture f;
    f.manager.startPolling();
    drainEvents();
    const int before = f.probes.factsReads;
    f.clock.advance(std::chrono::seconds(10));
    EXPECT_EQ(f.probes.factsReads, before + 10);

    f.manager.startPolling();
    drainEvents();
    EXPECT_EQ(f.clock.pendingCount(), 1) << "the old poll's sleep is gone";
    f.clock.advance(std::chrono::seconds(200));
    EXPECT_EQ(f.probes.factsReads, before + 10 + PermissionManager::kPollRounds);
    drainEvents();
    EXPECT_FALSE(f.manager.polling());
    EXPECT_EQ(f.clock.pendingCount(), 0);
}

TEST(PermissionManagerTest, GrantingDuringThePollShowsWithinASecondAndThePollRunsOn)
{
    ManagerFixture f;
    f.manager.requestAccessibility();
    EXPECT_EQ(f.probes.enableCalls, 1) << "the assistive-technology switch comes first";
    EXPECT_EQ(f.panes, (QStringList{PermissionManager::kAccessibilityPane}));
    drainEvents();
    f.probes.sessionFacts = {true, false, true, true, 1, false};
    f.clock.advance(std::chrono::seconds(1));
    EXPECT_TRUE(f.manager.axGranted());
    EXPECT_TRUE(f.manager.polling());
}

TEST(PermissionManagerTest, RequestsShowHelpOnlyForWhatIsMissing)
{
    ManagerFixture f;
    f.probes.sessionFacts = {true, false, true, true, 1, false};
    f.manager.requestAccessibility();
    f.manager.requestMicrophone();
    EXPECT_TRUE(f.panes.isEmpty());
    EXPECT_FALSE(f.manager.polling());
    EXPECT_EQ(f.probes.enableCalls, 1) << "even a granted session gets the switch";

    f.probes.sessionFacts.inputDevices = 0;
    f.manager.requestMicrophone();
    EXPECT_EQ(f.panes, (QStringList{PermissionManager::kMicrophonePane}));
    EXPECT_FALSE(f.manager.polling()) << "the microphone is not polled";
}
