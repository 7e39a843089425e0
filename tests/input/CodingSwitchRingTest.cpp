/*
 * Drives the switch ring with a fake clock, a scan the test can hold open and a settable frontmost
 * process, so timing and scan results are exact. A step goes through the fixture's step(), which
 * begins, queues or moves depending on the ring's state. A scan that finds items opens the
 * display, 650 ms without a step commits the highlighted item, and activation follows 60 ms later.
 * The tests read the outcome from the ring's display, its recent list and the recorded
 * activations.
 */
#include "input/CodingSwitchRing.h"

#include "TestClock.h"

#include <QCoreApplication>
#include <qcoro/qcorosignal.h>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

CodingTarget item(qint32 pid, int i)
{
    CodingTarget t;
    t.id = CodingTarget::windowID(pid, i);
    t.toolName = QStringLiteral("VS Code");
    t.ownerPID = pid;
    t.windowIndex = i;
    return t;
}

// A scan that ends when the test releases it, so steps can arrive while it runs.
class ScanGate : public QObject {
    Q_OBJECT
public:
    QCoro::Task<QList<CodingTarget>> scan()
    {
        ++scans;
        // A copy: the task would move a member out.
        if (!held)
            co_return QList<CodingTarget>(result);
        co_await qCoro(this, &ScanGate::released);
        // The result is read after the wait, so a held scan returns what the list contains at
        // release, not at the start.
        co_return QList<CodingTarget>(result);
    }
    void release()
    {
        // The signal is not remembered: a release before the scan has reached its wait wakes
        // nothing, so steps come first.
        Q_EMIT released();
        QCoreApplication::processEvents();
    }

    QList<CodingTarget> result;
    bool held = false;
    int scans = 0;

Q_SIGNALS:
    void released();
};

class CodingSwitchRingTest : public ::testing::Test {
protected:
    CodingSwitchRingTest()
    {
        QObject::connect(&ring, &SwitchRing::displayChanged, [this] { displays.append(ring.display()); });
    }
    // The owner's protocol for one step.
    void step(int s)
    {
        // A step during a scan is queued, so one opening costs one scan. The empty display counts
        // as neither scanning nor showing, so a press on it reaches begin and scans again.
        if (ring.scanning())
            ring.queueSteps(s);
        else if (ring.showing())
            ring.move(s);
        else
            ring.begin(s);
        QCoreApplication::processEvents();
    }
    std::optional<int> index() const { return ring.display() ? std::optional(ring.display()->index) : std::nullopt; }

    TestClock clock;
    ScanGate gate;
    std::optional<qint32> front;
    QList<CodingTarget> activated;
    QList<std::optional<SwitchRing::Display>> displays;
    // Declared last because its callbacks use the members above: it is built after them and
    // destroyed before them.
    CodingSwitchRing ring{{clock, [this] { return gate.scan(); },
                           [this](const CodingTarget &t) { activated.append(t); }, [this] { return front; }}};
};

} // namespace

TEST_F(CodingSwitchRingTest, FrontmostOwnerOfTheFirstItemSkipsToTheSecondAndCommitsAfterTheQuietTime)
{
    gate.result = {item(10, 0), item(20, 0), item(30, 0)};
    front = 10;
    step(+1);
    EXPECT_EQ(ring.display(), (SwitchRing::Display{gate.result, 1}));
    clock.advance(649ms);
    EXPECT_TRUE(ring.showing());
    clock.advance(1ms);
    EXPECT_EQ(ring.display(), std::nullopt);
    EXPECT_TRUE(activated.isEmpty()) << "activation follows the commit 0.06 s later";
    clock.advance(60ms);
    EXPECT_EQ(activated, QList<CodingTarget>{item(20, 0)});
    EXPECT_EQ(ring.mru(), QStringList{QStringLiteral("win:20:#0")});

    // Next opening: the committed window comes first; the frontmost (20) owns it, so the highlight goes on.
    front = 20;
    step(+1);
    EXPECT_EQ(ring.display(), (SwitchRing::Display{{item(20, 0), item(10, 0), item(30, 0)}, 1}));
    // Frontmost owns none: the most recent one is highlighted.
    clock.advance(1s);
    front = 99;
    step(+1);
    EXPECT_EQ(index(), 0);
}

TEST_F(CodingSwitchRingTest, StepsDuringTheScanAreSummed)
{
    struct Case {
        QList<int> steps;
        int expected;
    };
    // From no highlight, +1 lands on 0 and -1 on n - 2.
    const Case cases[] = {{{+1, -1}, 0}, {{+1, +1, +1}, 2}, {{-1}, 2}, {{-1, -1, +1, +1}, 0}};
    // Three +1 steps give index 2 of the four items. Steps that cancel out, such as +1 and -1,
    // still open the ring on index 0.
    for (const Case &c : cases) {
        gate.result = {item(10, 0), item(20, 0), item(30, 0), item(40, 0)};
        gate.held = true;
        for (const int s : c.steps)
            step(s);
        EXPECT_EQ(gate.scans, 1);
        gate.release();
        EXPECT_EQ(index(), c.expected);
        EXPECT_EQ(displays.size(), 1) << "one move for all queued steps";
        // Lets the ring commit and close, so the next case opens afresh; the closing also changes
        // the display, hence the clear after it.
        clock.advance(2s);
        displays.clear();
        gate.scans = 0;
    }
}

TEST_F(CodingSwitchRingTest, PressesEvery500msKeepTheRingOpen)
{
    gate.result = {item(10, 0), item(20, 0)};
    step(+1);
    for (int i = 0; i < 10; ++i) {
        clock.advance(500ms);
        step(+1);
    }
    EXPECT_TRUE(ring.showing());
    EXPECT_EQ(gate.scans, 1);
    // 650 ms of quiet plus the 60 ms before activation.
    clock.advance(710ms);
    EXPECT_EQ(activated, QList<CodingTarget>{item(10, 0)}) << "ten more steps from index 0 of two end on 0";
}

TEST_F(CodingSwitchRingTest, EmptyScanShowsNothingFoundFor1100ms)
{
    step(+1);
    EXPECT_EQ(ring.display(), SwitchRing::Display{});
    EXPECT_FALSE(ring.showing());
    clock.advance(1099ms);
    EXPECT_EQ(ring.display(), SwitchRing::Display{});
    clock.advance(1ms);
    EXPECT_EQ(ring.display(), std::nullopt);

    // A press while the empty display shows starts a new scan.
    step(+1);
    clock.advance(500ms);
    gate.result = {item(10, 0)};
    step(+1);
    EXPECT_EQ(gate.scans, 3);
    EXPECT_EQ(ring.display(), (SwitchRing::Display{{item(10, 0)}, 0}));
    // The hide of the previous empty display would fall due 600 ms after this press, before the
    // commit at 650 ms. The activation below shows that it did not close the ring.
    clock.advance(800ms);
    EXPECT_EQ(ring.display(), std::nullopt) << "the new scan's move cancelled the pending hide";
    EXPECT_EQ(activated, QList<CodingTarget>{item(10, 0)});
}

TEST_F(CodingSwitchRingTest, OneItemStaysAtZeroAndRecentListForgetsAbsentIds)
{
    gate.result = {item(10, 0)};
    for (const int s : {+1, -1, +1, -1})
        step(s);
    EXPECT_EQ(index(), 0);
    clock.advance(1s);
    EXPECT_EQ(activated, QList<CodingTarget>{item(10, 0)});

    EXPECT_EQ(ring.order({item(20, 0), item(10, 0)}), (QList<CodingTarget>{item(10, 0), item(20, 0)}));
    // Called for its side effect: an order without window 10 drops its id from the recent list.
    ring.order({item(20, 0)});
    EXPECT_TRUE(ring.mru().isEmpty());
    EXPECT_EQ(ring.order({item(20, 0), item(10, 0)}), (QList<CodingTarget>{item(20, 0), item(10, 0)}))
        << "a window that comes back has lost its place";
}

TEST_F(CodingSwitchRingTest, ADestroyedRingEndsItsTasksQuietly)
{
    gate.result = {item(10, 0)};
    gate.held = true;
    auto ring2 = std::make_unique<CodingSwitchRing>(CodingSwitchRing::Services{
        clock, [this] { return gate.scan(); }, [this](const CodingTarget &t) { activated.append(t); },
        [] { return std::optional<qint32>(); }});
    ring2->begin(+1);
    QCoreApplication::processEvents();
    // The scan is still waiting in the gate, which outlives this ring, so the release below
    // resumes a task whose owner is gone.
    ring2.reset();
    gate.release();
    clock.advance(2s);
    EXPECT_TRUE(activated.isEmpty());
}

#include "CodingSwitchRingTest.moc"
