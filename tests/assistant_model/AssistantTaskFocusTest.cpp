/*
 * Checks how the presentation follows the manager's tasks: which one has the focus, when cues call
 * the user, when finished tasks are dismissed and when panel and bubble show. A change to a task
 * queues one refresh for the end of the turn, and that refresh notices focus changes, plays
 * attention cues and starts or ends departures. Focus and visibility are read live and need no
 * settle. A departure ends in a dismissTask call, which the fake manager records in calls.
 */
#include "AssistantModelFixture.h"

#include <QSignalSpy>

namespace {

class AssistantTaskFocusTest : public AssistantModelFixture {};

using namespace std::chrono_literals;

} // namespace

// Requests rank by kind first and by age second. Among approvals the newest wins, and any approval
// beats a question, even one on a newer task.
TEST_F(AssistantTaskFocusTest, RequestsTakeTheFocusNewestFirstApprovalsBeforeQuestions)
{
    attach();
    AgentTask *older = addTask(QStringLiteral("a"));
    AgentTask *newer = addTask(QStringLiteral("b"));
    older->setPendingApproval(approval());
    newer->setPendingApproval(approval());
    EXPECT_EQ(model.focusedTask(), newer);

    AgentTask *newest = addTask(QStringLiteral("c"));
    newer->setPendingApproval(std::nullopt);
    newest->setPendingQuestion(question());
    EXPECT_EQ(model.focusedTask(), older) << "a newer question does not take an older approval's focus";

    older->setPendingApproval(std::nullopt);
    EXPECT_EQ(model.focusedTask(), newest);
    newest->setPendingQuestion(std::nullopt);
    newer->setPendingInput(input());
    // The file request takes the focus although another running task stands later in the list.
    EXPECT_EQ(model.focusedTask(), newer);
}

// The user's selection outranks a running task, even when that task makes progress, but not an
// approval, which cannot wait.
TEST_F(AssistantTaskFocusTest, ASelectedFinishedTaskStaysFocusedUntilAnApprovalAppears)
{
    attach();
    AgentTask *finished = addTask(QStringLiteral("a"));
    finished->setStatus(Status::done());
    AgentTask *running = addTask(QStringLiteral("b"));
    EXPECT_EQ(model.focusedTask(), running) << "without a choice the newest running task";

    model.setSelectedTaskID(finished->id());
    EXPECT_EQ(model.focusedTask(), finished);
    running->setPhase(AgentTask::Phase::acting);
    EXPECT_EQ(model.focusedTask(), finished);

    running->setPendingApproval(approval());
    EXPECT_EQ(model.focusedTask(), running);

    running->setPendingApproval(std::nullopt);
    // Both tasks are finished now, so with the selection pointing nowhere the later one in the
    // list gets the focus.
    running->setStatus(Status::done());
    model.setSelectedTaskID(QStringLiteral("gone"));
    EXPECT_EQ(model.focusedTask(), running) << "a selection of a missing task falls back to the newest";
    manager.setTasks({});
    EXPECT_EQ(model.focusedTask(), nullptr);
}

// Expansion, hover and reading belong to the task they were set for. A refresh that finds the same
// focus keeps them, and one that finds another task drops all three, so the new bubble does not
// open as if already held.
TEST_F(AssistantTaskFocusTest, AFocusChangeClosesTheBubbleAndForgetsTheHold)
{
    attach();
    AgentTask *first = addTask();
    // Lets the refresh see the first task before the flags are set; otherwise the step from no
    // task to this one would itself count as a focus change and clear them.
    settle();
    model.setExpanded(true);
    model.setHoldingBubble(true);
    model.setReadingDetails(true);
    first->setLiveText(QStringLiteral("还在同一个任务"));
    settle();
    EXPECT_TRUE(model.expanded() && model.holdingBubble() && model.readingDetails()) << "the same task keeps them";

    AgentTask *second = addTask();
    // An approval moves the focus for certain, whatever the two tasks' other states.
    second->setPendingApproval(approval());
    settle();
    EXPECT_EQ(model.focusedTask(), second);
    EXPECT_FALSE(model.expanded());
    EXPECT_FALSE(model.holdingBubble());
    EXPECT_FALSE(model.readingDetails());
}

// Success sounds inside setStatus, before any event runs, while failure waits for the coalesced
// refresh. Setting done twice does not sound twice, and cancelling makes no sound at all.
TEST_F(AssistantTaskFocusTest, DoneChimesAtOnceFailureCallsOnTheNextTurnCancelIsSilent)
{
    attach();
    AgentTask *done = addTask();
    AgentTask *failed = addTask();
    AgentTask *cancelled = addTask();
    settle();
    cues.clear();

    done->setStatus(Status::done());
    EXPECT_EQ(cues, QStringList{"done"}) << "at once, not on the coalesced refresh";
    done->setStatus(Status::done());
    failed->setStatus(Status::failed(QStringLiteral("模型没有回复")));
    cancelled->setStatus(Status::cancelled());
    EXPECT_EQ(cues, QStringList{"done"});
    settle();
    EXPECT_EQ(cues, (QStringList{"done", "attention"}));
    // Half a second stays below the shortest departure delay of 1200 ms, so only a late or
    // repeated cue could change the list.
    advanceMs(500);
    EXPECT_EQ(cues, (QStringList{"done", "attention"}));
}

// The call for attention is tied to the request's id, not to a refresh. Further refreshes with the
// same approval are silent, and a new one calls again.
TEST_F(AssistantTaskFocusTest, OneAttentionCuePerRequest)
{
    attach();
    AgentTask *task = addTask();
    settle();
    cues.clear();
    const AgentTask::Approval first = approval();
    task->setPendingApproval(first);
    settle();
    for (int i = 0; i < 3; ++i) {
        task->setPendingApproval(first);
        // Changing text makes sure that each round really brings a refresh, even if setting an
        // equal approval does nothing.
        task->setLiveText(QString::number(i));
        settle();
    }
    EXPECT_EQ(cues, QStringList{"attention"});

    task->setPendingApproval(approval());
    settle();
    EXPECT_EQ(cues, (QStringList{"attention", "attention"})) << "a new approval id calls again";

    // A task that left and came back is new to the panel again.
    manager.setTasks({});
    // The absence has to be seen by a refresh of its own. Without this settle, leaving and
    // returning would merge into one turn and the task would look as if it had stayed.
    settle();
    manager.setTasks({task});
    settle();
    EXPECT_EQ(cues.size(), 3);
}

// Three changes to a task and two to the manager mark one refresh as due, and the revision rises
// by exactly one when the turn ends.
TEST_F(AssistantTaskFocusTest, ManyChangesInOneTurnRefreshOnce)
{
    attach();
    AgentTask *task = addTask();
    // Uses up the refresh caused by adding the task, so the spy counts only what follows.
    settle();
    const qint64 revision = model.revision();
    QSignalSpy revisions(&model, &AssistantPresentation::revisionChanged);
    task->setPhase(AgentTask::Phase::acting);
    task->setLiveText(QStringLiteral("打开网页"));
    task->addStep(AgentTask::Step::Kind::note, QStringLiteral("开始"));
    manager.setAnsweringByVoice(true);
    addTask();
    EXPECT_EQ(revisions.size(), 0) << "nothing before the turn ends";
    settle();
    EXPECT_EQ(revisions.size(), 1);
    EXPECT_EQ(model.revision(), revision + 1);
}

// Done tasks leave after 3000 ms, cancelled ones after 1200 ms and failed ones after 6000 ms,
// which leaves the user the most time for a failure.
TEST_F(AssistantTaskFocusTest, FinishedTasksLeaveAfterADelayByHowTheyEnded)
{
    struct Case {
        Status status;
        qint64 delayMs;
    };
    const Case cases[] = {{Status::done(), 3000}, {Status::cancelled(), 1200}, {Status::failed("坏了"), 6000}};
    for (const Case &c : cases) {
        FakeAgentTaskManager board;
        AgentTask *task = makeTask();
        board.setTasks({task});
        AssistantPresentation presentation(clock, AssistantPresentation::PlaySound());
        presentation.attach(&board);
        settle();
        task->setStatus(c.status);
        // advanceMs settles before moving the clock, so the departure starts at the time of the
        // status change and the delay is measured from there to the millisecond.
        advanceMs(c.delayMs - 1);
        EXPECT_TRUE(board.calls.isEmpty()) << c.delayMs;
        // The id is listed while its timer runs and is gone once the task has been dismissed.
        EXPECT_EQ(presentation.departingTaskIDs(), QStringList{task->id()});
        advanceMs(1);
        EXPECT_EQ(board.calls, QStringList{"dismissTask " + task->id()}) << c.delayMs;
        EXPECT_TRUE(presentation.departingTaskIDs().isEmpty());
    }
}

// Hovering, reading the result, expanding and a visible voice command each hold the focused
// finished task. Letting go starts the delay from zero: 2 s had already passed, yet the task needs
// another 3 s and not just 1.
TEST_F(AssistantTaskFocusTest, LookingAtTheFocusedFinishedTaskHoldsItAndReleaseRestartsTheDelay)
{
    struct Case {
        const char *name;
        std::function<void(AssistantPresentation &, bool)> hold;
    };
    const Case cases[] = {
        {"hover", [](AssistantPresentation &p, bool on) { p.setHoldingBubble(on); }},
        {"full result", [](AssistantPresentation &p, bool on) { p.setReadingDetails(on); }},
        {"expanded", [](AssistantPresentation &p, bool on) { p.setExpanded(on); }},
        {"voice command",
         [](AssistantPresentation &p, bool on) { p.setCommand(on ? Phase::listening() : Phase::hidden()); }},
    };
    for (const Case &c : cases) {
        FakeAgentTaskManager board;
        AgentTask *task = makeTask();
        board.setTasks({task});
        AssistantPresentation presentation(clock, AssistantPresentation::PlaySound());
        presentation.attach(&board);
        settle();
        task->setStatus(Status::done());
        advanceMs(2000);
        c.hold(presentation, true);
        // These setters are paired with an explicit refresh, as the views do, and it is this
        // refresh that ends the departure or starts it anew.
        presentation.refresh();
        advanceMs(10000);
        EXPECT_TRUE(board.calls.isEmpty()) << c.name;
        EXPECT_TRUE(presentation.departingTaskIDs().isEmpty()) << c.name;

        c.hold(presentation, false);
        presentation.refresh();
        advanceMs(2999);
        EXPECT_TRUE(board.calls.isEmpty()) << c.name << ": a new, full delay";
        advanceMs(1);
        EXPECT_EQ(board.calls.size(), 1) << c.name;
    }
}

// The timer is started by the first advance and would fire 2 s into the second one. No refresh
// cancels it, so the check it makes on waking has to find the hold and drop the departure.
TEST_F(AssistantTaskFocusTest, AHoldWithoutARefreshStopsTheDueDeparture)
{
    attach();
    AgentTask *task = addTask();
    task->setStatus(Status::done());
    advanceMs(1000);
    // The views always refresh after a change; a timer that wakes first still checks the hold.
    model.setHoldingBubble(true);
    advanceMs(5000);
    EXPECT_TRUE(manager.calls.isEmpty());
    EXPECT_TRUE(model.departingTaskIDs().isEmpty());
}

// A hold protects only the task the bubble shows. The running task has the focus here, so the
// finished one leaves on time even though the bubble is hovered and expanded.
TEST_F(AssistantTaskFocusTest, AnUnfocusedFinishedTaskLeavesWhileTheBubbleIsHovered)
{
    attach();
    AgentTask *finished = addTask(QStringLiteral("a"));
    AgentTask *running = addTask(QStringLiteral("b"));
    finished->setStatus(Status::done());
    settle();
    EXPECT_EQ(model.focusedTask(), running);
    model.setHoldingBubble(true);
    model.setExpanded(true);
    model.refresh();
    advanceMs(3000);
    EXPECT_EQ(manager.calls, QStringList{"dismissTask " + finished->id()});
}

// No hold is set, so the pending file request alone keeps the task far beyond the 1200 ms of a
// cancelled one. Dismissing it would take away what the user still has to answer.
TEST_F(AssistantTaskFocusTest, AFinishedTaskWaitingForTheUserNeverLeaves)
{
    attach();
    AgentTask *waiting = addTask(QStringLiteral("a"));
    addTask(QStringLiteral("b"));
    waiting->setStatus(Status::cancelled());
    waiting->setPendingInput(input());
    advanceMs(20000);
    EXPECT_TRUE(manager.calls.isEmpty());
}

// A departure holds only as long as the task stays finished. The first half ends it through a
// refresh, the second through the check the timer makes on waking.
TEST_F(AssistantTaskFocusTest, ATaskRunningAgainCancelsItsDeparture)
{
    attach();
    AgentTask *task = addTask();
    task->setStatus(Status::done());
    advanceMs(2000);
    task->setStatus(Status::running());
    settle();
    EXPECT_TRUE(model.departingTaskIDs().isEmpty());
    advanceMs(10000);
    EXPECT_TRUE(manager.calls.isEmpty());

    // Running again at the moment its timer wakes, before any refresh: the woken timer sees it and stays. Scheduled
    // before the departure's sleep starts, so it runs first.
    task->setStatus(Status::done());
    clock.schedule(3000ms, [task] { task->setStatus(Status::running()); });
    // The settle inside advanceMs starts the 3 s sleep, so the callback and the timer fall due
    // together.
    advanceMs(3000);
    EXPECT_TRUE(manager.calls.isEmpty());
}

// The same tie as above, but with a hold and an immediate refresh: cancelling a timer that is due
// at this very moment must still stop the dismissal.
TEST_F(AssistantTaskFocusTest, AHoldAtTheMomentTheTimerWakesCancelsIt)
{
    attach();
    AgentTask *task = addTask();
    // Scheduled before the departure's sleep, so at 3 s the refresh cancels the timer that is about to wake.
    clock.schedule(3000ms, [this] {
        model.setHoldingBubble(true);
        model.refresh();
    });
    task->setStatus(Status::done());
    advanceMs(3000);
    // A second full delay shows that the departure was cancelled, not moved.
    advanceMs(3000);
    EXPECT_TRUE(manager.calls.isEmpty());
}

// The presentation outlives its manager here and has to behave as if unattached, with no focus, no
// panel and no call through the dead pointer.
TEST_F(AssistantTaskFocusTest, WithoutTheManagerNothingIsFocusedAndEveryDepartureEnds)
{
    auto board = std::make_unique<FakeAgentTaskManager>();
    AgentTask *task = makeTask();
    board->setTasks({task});
    AssistantPresentation presentation(clock, AssistantPresentation::PlaySound());
    presentation.attach(board.get());
    settle();
    task->setStatus(Status::failed("坏了"));
    settle();
    EXPECT_TRUE(presentation.showsPanel());
    EXPECT_EQ(presentation.departingTaskIDs().size(), 1);

    // Destroys only the manager; the task belongs to the fixture and stays alive.
    board.reset();
    EXPECT_EQ(presentation.focusedTask(), nullptr);
    EXPECT_FALSE(presentation.showsPanel());
    presentation.setCommand(Phase::listening());
    EXPECT_TRUE(presentation.showsPanel());
    EXPECT_TRUE(presentation.departingTaskIDs().isEmpty()) << "the command's refresh ended them";
    presentation.setCommand(Phase::hidden());
    EXPECT_FALSE(presentation.showsPanel());
    // Runs past the failed task's 6 s delay, so a timer that had survived would wake while the
    // manager is gone.
    advanceMs(10000);
}

// Being attached is not enough to open the panel: an empty manager keeps it shut, and a command
// opens it without any task.
TEST_F(AssistantTaskFocusTest, ThePanelShowsForACommandOrAnyTask)
{
    EXPECT_FALSE(model.showsPanel());
    attach();
    EXPECT_FALSE(model.showsPanel());
    model.setCommand(Phase::working());
    EXPECT_TRUE(model.showsPanel());
    model.setCommand(Phase::hidden());
    addTask();
    EXPECT_TRUE(model.showsPanel());
}

// The bubble is closed only for a done result the user has folded. Expanding it or a pending
// approval brings it back, and a running, failed or cancelled task shows it without further
// conditions.
TEST_F(AssistantTaskFocusTest, TheBubbleOpensForWhatNeedsReadingOrAnswering)
{
    struct Case {
        const char *name;
        Status status;
        bool approval;
        bool expanded;
        bool folded;
        Phase command;
        bool byVoiceQuestion;
        bool shows;
    };
    const Case cases[] = {
        {"running", Status::running(), false, false, false, Phase::hidden(), false, true},
        {"cancelled", Status::cancelled(), false, false, false, Phase::hidden(), false, true},
        {"failed", Status::failed("x"), false, false, false, Phase::hidden(), false, true},
        {"done", Status::done(), false, false, false, Phase::hidden(), false, true},
        {"done folded", Status::done(), false, false, true, Phase::hidden(), false, false},
        {"done folded expanded", Status::done(), false, true, true, Phase::hidden(), false, true},
        {"done folded approval", Status::done(), true, false, true, Phase::hidden(), false, true},
        {"command", Status::running(), false, false, false, Phase::working(), false, true},
        {"answering by voice", Status::running(), false, false, false, Phase::listening(), true, true},
    };
    for (const Case &c : cases) {
        FakeAgentTaskManager board;
        AgentTask *task = makeTask();
        task->setStatus(c.status);
        if (c.approval)
            task->setPendingApproval(approval());
        if (c.byVoiceQuestion)
            task->setPendingQuestion(question());
        board.setTasks({task});
        board.setAnsweringByVoice(c.byVoiceQuestion);
        AssistantPresentation presentation(clock, AssistantPresentation::PlaySound());
        presentation.attach(&board);
        settle();
        presentation.setCommand(c.command);
        if (c.folded) {
            // Hides the command first so that the toggle acts on the task's result; the row's own
            // command is put back afterwards.
            presentation.setCommand(Phase::hidden());
            // toggleBubble works on the focused task, so the row means nothing if another one has
            // the focus.
            ASSERT_EQ(presentation.focusedTask(), task);
            if (presentation.showsBubble())
                presentation.toggleBubble();
            presentation.setCommand(c.command);
        }
        // Set last, because the toggle may change the expansion itself and the row's value has to
        // win.
        presentation.setExpanded(c.expanded);
        EXPECT_EQ(presentation.showsBubble(), c.shows) << c.name;
    }
}

// The first click folds the done result and remembers its task id. The second clears that id and
// opens the bubble expanded rather than merely unfolded, since the user asked to see it again.
TEST_F(AssistantTaskFocusTest, ClickingTheFaceFoldsADoneResultAndOpensItExpanded)
{
    attach();
    AgentTask *task = addTask();
    task->setStatus(Status::done());
    settle();
    ASSERT_TRUE(model.showsBubble());

    model.toggleBubble();
    EXPECT_EQ(model.foldedResultID(), task->id());
    EXPECT_FALSE(model.expanded());
    EXPECT_FALSE(model.showsBubble());

    model.toggleBubble();
    EXPECT_FALSE(model.foldedResultID());
    EXPECT_TRUE(model.expanded());
    EXPECT_TRUE(model.showsBubble());
    // Read with no settle after the clicks, so the departure that began when the task finished
    // must have been ended within toggleBubble itself.
    EXPECT_TRUE(model.departingTaskIDs().isEmpty()) << "an expanded focused task stays";
}

// What a click does depends on what the bubble shows: with a command it opens or closes the
// command's details and leaves the expansion alone, and with a running task it flips the
// expansion.
TEST_F(AssistantTaskFocusTest, ClickingTheFaceTogglesTheCommandsDetailsOrTheTasksExpansion)
{
    attach();
    AgentTask *task = addTask();
    // Without a delay the success does not hide by itself, so both clicks find a command showing.
    model.setCommand(Phase::success(), std::nullopt, QStringLiteral("好了"));
    model.toggleBubble();
    EXPECT_TRUE(model.commandDetailsExpanded());
    EXPECT_FALSE(model.expanded());
    model.toggleBubble();
    EXPECT_FALSE(model.commandDetailsExpanded());

    model.setCommand(Phase::hidden());
    model.toggleBubble();
    EXPECT_TRUE(model.expanded());
    model.toggleBubble();
    EXPECT_FALSE(model.expanded());
    // Confirms that the last two clicks met a running task; a done one would have been folded
    // instead.
    EXPECT_TRUE(task->status().isRunning());
}
