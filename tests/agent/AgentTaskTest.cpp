/*
 * Tests the task object on its own, without a manager or a model, and the one-shot value that
 * carries a user's answer to a waiting coroutine. The task tests change a field and then check the
 * stored value and the signals raised; the one-shot tests check when a waiter wakes and which
 * value it gets. Time comes from a test clock, so start times can be compared exactly.
 */
#include "TestClock.h"
#include "TestUtil.h"

#include "agent/AgentTask.h"
#include "stores/StoreIO.h"
#include "support/OneShot.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class AgentTaskTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    TestClock clock;
    // The queue and the clock must stay above io, which is built from them. Members are
    // constructed in this order and destroyed in reverse, so io goes first.
    SerialQueue queue{kStoreIOQueueLabel};
    StoreIO io{dir.filePath("data"), queue, clock};
};

// The outer optional of out tells whether the coroutine has been resumed, the inner one is the
// value it was given. The one-shot is taken by value, yet resuming the caller's object wakes this
// one, so copies share their state. The target of out must outlive the coroutine.
QCoro::Task<void> awaitInto(OneShot<std::optional<QString>> shot, std::optional<std::optional<QString>> &out)
{
    out = co_await shot.wait();
}

} // namespace

TEST_F(AgentTaskTest, ANewTaskIsRunningAndThinkingWithItsSessionEntry)
{
    AgentTask task("整理桌面", io, clock);
    EXPECT_EQ(task.status(), AgentTask::Status::running());
    EXPECT_EQ(task.phase(), AgentTask::Phase::thinking);
    EXPECT_EQ(task.turn(), 0);
    EXPECT_TRUE(task.plan().isEmpty());
    EXPECT_TRUE(task.steps().isEmpty());
    EXPECT_TRUE(task.liveText().isEmpty());
    EXPECT_FALSE(task.finishedAt());
    EXPECT_FALSE(task.pendingApproval() || task.pendingInput() || task.pendingQuestion());
    EXPECT_FALSE(task.approvalContinuation() || task.inputContinuation() || task.questionContinuation());
    EXPECT_EQ(task.startedAt(), clock.now());
    EXPECT_EQ(task.phaseStartedAt(), clock.now());
    EXPECT_EQ(task.goal(), "整理桌面");
    // 32 hexadecimal digits and 4 hyphens make 36 characters, so the id has no braces around it;
    // the next check wants it in upper case.
    EXPECT_EQ(task.id().size(), 36);
    EXPECT_EQ(task.id(), task.id().toUpper());
    EXPECT_NE(AgentTask("b", io, clock).id(), task.id());

    ASSERT_EQ(task.log().entries().size(), 1);
    EXPECT_EQ(task.log().taskId(), task.id());
    EXPECT_EQ(task.log().entries()[0].type, "session");
    EXPECT_EQ(task.log().entries()[0].payload, (QJsonObject{{"taskId", task.id()}, {"goal", "整理桌面"}}));
}

// The list holds at most 50 steps. Adding the 51st raises one change for the new step and another
// for dropping the oldest, so the count goes from 50 to 52 and the list then starts with step 2.
TEST_F(AgentTaskTest, TheFiftyFirstStepDropsTheOldestInOneFurtherChange)
{
    AgentTask task("g", io, clock);
    QSignalSpy changes(&task, &AgentTask::stepsChanged);
    for (int i = 1; i <= 50; ++i)
        task.addStep(AgentTask::Step::Kind::tool, QString::number(i), QString("c%1").arg(i));
    EXPECT_EQ(changes.count(), 50);
    // Moves the clock on so that the new step's start time can be told apart from those before it.
    clock.advance(std::chrono::seconds(3));
    task.addStep(AgentTask::Step::Kind::note, "51", std::nullopt, AssistantActivity{"看", "等", false});
    EXPECT_EQ(changes.count(), 52);
    ASSERT_EQ(task.steps().size(), 50);
    EXPECT_EQ(task.steps().first().text, "2");
    const AgentTask::Step &last = task.steps().last();
    EXPECT_EQ(last.text, "51");
    EXPECT_EQ(last.kind, AgentTask::Step::Kind::note);
    EXPECT_FALSE(last.callId);
    EXPECT_EQ(last.activity, (AssistantActivity{"看", "等", false}));
    EXPECT_FALSE(last.done || last.failed);
    EXPECT_EQ(last.startedAt, clock.now());
    EXPECT_NE(task.steps()[0].id, task.steps()[1].id);
}

TEST_F(AgentTaskTest, PublishedFieldsNotifyAfterEachChange)
{
    AgentTask task("g", io, clock);
    QSignalSpy status(&task, &AgentTask::statusChanged);
    std::optional<AgentTask::Status> seen;
    // Reads the status from inside the signal handler. The new value must already be stored when
    // the signal is raised, or a listener would see the old one.
    QObject::connect(&task, &AgentTask::statusChanged, [&] { seen = task.status(); });
    task.setStatus(AgentTask::Status::failed("网络错误"));
    EXPECT_EQ(status.count(), 1);
    EXPECT_EQ(seen, AgentTask::Status::failed("网络错误"));

    QSignalSpy question(&task, &AgentTask::pendingQuestionChanged);
    task.setPendingQuestion(AgentTask::Question{QUuid::createUuid(), "哪个文件？"});
    // Clearing the question notifies as well, which makes two changes with the one that set it.
    task.setPendingQuestion(std::nullopt);
    EXPECT_EQ(question.count(), 2);
}

TEST(AgentTaskValues, StatusAndStepEquality)
{
    using Status = AgentTask::Status;
    struct Case {
        Status a;
        Status b;
        bool equal;
    };
    // Both the kind and the message count: two failures with different texts differ, and a failure
    // with an empty text still differs from done.
    const Case cases[] = {
        {Status::failed("a"), Status::failed("a"), true}, {Status::failed("a"), Status::failed("b"), false},
        {Status::failed("a"), Status::done(), false},     {Status::failed("b"), Status::done(), false},
        {Status::done(), Status::done(), true},           {Status::running(), Status::cancelled(), false},
        {Status::cancelled(), Status::cancelled(), true}, {Status::failed(""), Status::done(), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.a == c.b, c.equal) << int(c.a.kind) << c.a.message.toStdString() << " vs " << int(c.b.kind)
                                       << c.b.message.toStdString();

    AgentTask::Step step{QUuid::createUuid(), AgentTask::Step::Kind::tool, "读文件", "c1"};
    // The copy keeps the id, so the done flag alone has to make the two steps unequal.
    AgentTask::Step finished = step;
    finished.done = true;
    EXPECT_NE(step, finished);
    EXPECT_EQ(step, AgentTask::Step(step));
}

// The first resume wins. It returns true, while a later one returns false and its value is
// dropped, so two answers to one request cannot both take effect.
TEST(OneShotTest, ASecondResumptionIsIgnored)
{
    OneShot<std::optional<QString>> shot;
    std::optional<std::optional<QString>> received;
    auto waiting = awaitInto(shot, received);
    EXPECT_FALSE(received) << "waits until resumed";
    EXPECT_TRUE(shot.resume(QString("第一")));
    EXPECT_FALSE(received) << "the waiter resumes on a later turn of the event loop";
    // Called before the waiter has run: the first value must already be fixed at this point, or
    // the empty one would replace it.
    EXPECT_FALSE(shot.resume(std::nullopt));
    ASSERT_TRUE(pumpUntil([&] { return received.has_value(); }));
    EXPECT_EQ(*received, QString("第一"));
    // Runs whatever is still queued, so that a second wake-up would show itself before the value
    // is compared again.
    drainEvents();
    EXPECT_EQ(*received, QString("第一"));

    // Resumed before anybody waits: the value is there at once.
    OneShot<std::optional<QString>> early;
    early.resume(std::nullopt);
    std::optional<std::optional<QString>> got;
    auto immediate = awaitInto(early, got);
    // Checked without pumping: waiting on a value that is already there continues at once. The
    // outer optional is set while the inner one is empty, since nullopt was the value sent.
    ASSERT_TRUE(got);
    EXPECT_FALSE(*got);
}
