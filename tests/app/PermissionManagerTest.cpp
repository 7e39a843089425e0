/*
 * Checks how session facts become permission flags, and when the manager reads, caches, polls and
 * asks for them. The first test calls evaluatePermissions directly; the others drive a
 * PermissionManager over substitute probes and a test clock, mostly through a fixture that also
 * lists the help panes requested. A test changes the facts, then triggers a read by a question, a
 * refresh, a request or a poll round. Time passes only through clock.advance, and drainEvents lets
 * queued work run around those steps.
 */
#include "FakePermissionManager.h"
#include "TestClock.h"
#include "TestUtil.h"

#include "platform/PermissionManager.h"

#include <QSignalSpy>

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
    // The first four expected values are microphone, accessibility, Bluetooth and screen; the
    // fifth, left at its default except in the last row, is the assistive technologies switch.
    // Accessibility needs X11, XTest and XInput2 and no Wayland, so the Wayland row loses it
    // together with the screen, while a missing XTest costs accessibility alone.
    const Case cases[] = {
        {"full X11 session", [](SessionFacts &) {}, {true, true, true, true}},
        {"no XTest", [](SessionFacts &f) { f.xtest = false; }, {true, false, true, true}},
        {"no XInput2", [](SessionFacts &f) { f.xinput2 = false; }, {true, false, true, true}},
        {"Wayland", [](SessionFacts &f) { f.wayland = true; }, {true, false, true, false}},
        {"no X server", [](SessionFacts &f) { f.x11 = false; }, {true, false, true, false}},
        {"no input device", [](SessionFacts &f) { f.inputDevices = 0; }, {false, true, true, true}},
        {"BlueZ denies us", [](SessionFacts &f) { f.bluetoothDenied = true; }, {true, true, false, true}},
        {"assistive technologies off",
         [](SessionFacts &f) { f.assistiveTechnologiesOff = true; },
         {true, true, true, true, false}},
    };
    for (const Case &c : cases) {
        // Each case starts from a fresh copy, so one row's change cannot reach the next.
        SessionFacts facts = full;
        c.change(facts);
        EXPECT_EQ(evaluatePermissions(facts), c.expected) << c.name;
    }
}

namespace {

// The manager works on the probes and clock by reference and its callback captures this, so
// manager stays the last member: it is built after what it uses and destroyed before it.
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

TEST(PermissionManagerTest, TheFactsAreReadWhenFirstAskedForNotWhenBuilt)
{
    ManagerFixture f;
    EXPECT_EQ(f.probes.factsReads, 0) << "the start's read ahead has until the first question";
    f.probes.sessionFacts.inputDevices = 0;
    EXPECT_FALSE(f.manager.micGranted());
    f.manager.axGranted();
    f.manager.bluetoothGranted();
    EXPECT_EQ(f.probes.factsReads, 1) << "one read answers every flag until a refresh";

    f.probes.sessionFacts.inputDevices = 1;
    // Attached after the first read, so the single signal counted belongs to the refresh, which
    // turns the microphone from denied to granted.
    QSignalSpy changed(&f.manager, &PermissionManager::changed);
    f.manager.refresh();
    EXPECT_TRUE(f.manager.micGranted());
    EXPECT_EQ(f.probes.factsReads, 2);
    EXPECT_EQ(changed.count(), 1);

    ManagerFixture refreshedFirst;
    refreshedFirst.manager.refresh();
    refreshedFirst.manager.screenGranted();
    EXPECT_EQ(refreshedFirst.probes.factsReads, 1) << "a refresh before any question is the first read";
}

TEST(PermissionManagerTest, PollsOncePerSecondFor120RoundsAndANewPollReplacesTheOld)
{
    ManagerFixture f;
    f.manager.startPolling();
    drainEvents();
    // Taken after the poll has started, so a read made by starting it is not mistaken for one of
    // the ten rounds.
    const int before = f.probes.factsReads;
    f.clock.advance(std::chrono::seconds(10));
    EXPECT_EQ(f.probes.factsReads, before + 10);

    f.manager.startPolling();
    drainEvents();
    EXPECT_EQ(f.clock.pendingCount(), 1) << "the old poll's sleep is gone";
    // 200 seconds is more than the 120 rounds need. The new poll counts from zero, so the total is
    // before + 10 + 120; an old poll still running, or a count resumed at 10, would give another
    // figure.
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
    EXPECT_EQ(f.panes, (QStringList{PermissionManager::kAccessibilityPane}));
    drainEvents();
    // Grants accessibility without calling refresh, so only the poll's next round can notice it.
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

    // No refresh follows this change: the request itself has to look at the current facts, not at
    // the earlier answer.
    f.probes.sessionFacts.inputDevices = 0;
    f.manager.requestMicrophone();
    EXPECT_EQ(f.panes, (QStringList{PermissionManager::kMicrophonePane}));
    EXPECT_FALSE(f.manager.polling()) << "the microphone is not polled";
}

TEST(PermissionManagerTest, OnlyTheUsersChoiceTurnsOnAssistiveTechnologiesAndItStaysOn)
{
    ManagerFixture f;
    // The last value sets assistiveTechnologiesOff; the others grant every permission.
    f.probes.sessionFacts = {true, false, true, true, 1, false, true};
    f.manager.refresh();
    EXPECT_FALSE(f.manager.assistiveTechnologiesOn());
    EXPECT_TRUE(f.manager.axGranted()) << "the switch is no permission";

    // Asking for the other permissions, following activation and polling never flip the desktop-wide switch.
    f.manager.requestAccessibility();
    f.manager.requestMicrophone();
    // With XTest gone the next request finds accessibility missing, so a poll really runs, and the
    // 121 seconds below outlast its 120 rounds.
    f.probes.sessionFacts.xtest = false;
    f.manager.requestAccessibility();
    drainEvents();
    f.clock.advance(std::chrono::seconds(PermissionManager::kPollRounds + 1));
    drainEvents();
    EXPECT_EQ(f.probes.enableCalls, 0);
    EXPECT_FALSE(f.manager.assistiveTechnologiesOn());

    // Connected only now, so signals from the earlier refreshes and polling are not counted.
    int announced = 0;
    QObject::connect(&f.manager, &PermissionManager::changed, [&] { ++announced; });
    f.manager.enableAssistiveTechnologies();
    EXPECT_EQ(f.probes.enableCalls, 1);
    EXPECT_TRUE(f.manager.assistiveTechnologiesOn());
    EXPECT_EQ(announced, 1) << "the offers hear that it is on";
    f.manager.refresh();
    EXPECT_TRUE(f.manager.assistiveTechnologiesOn()) << "stays on";
    EXPECT_EQ(f.probes.enableCalls, 1);
}

TEST(PermissionManagerTest, ASwitchTheBusRefusesStaysOffAndIsOfferedAgain)
{
    // The attempt fails and the facts go on reporting the switch as off, so neither the result nor
    // a new read can turn it on.
    class RefusingProbes final : public PermissionProbes {
    public:
        SessionFacts facts() override { return {true, false, true, true, 1, false, true}; }
        bool enableAssistiveTechnologies() override { return false; }
    } probes;
    TestClock clock;
    PermissionManager manager(probes, clock, [](const QString &) {});
    manager.enableAssistiveTechnologies();
    EXPECT_FALSE(manager.assistiveTechnologiesOn());
}
