/*
 * Runs the task manager end to end: a test queues scripted model replies, calls start, and pumps
 * the event loop until the task finishes or waits for the user. It then compares the task's
 * status, steps and log with what the replies should have led to. Replies have to be queued before
 * the turn that uses them. The fixture's settings, clock, browser record and counters are shared
 * by the cases inside one test, so loops set what they depend on afresh each time round.
 */
#include "AgentTaskManagerFixture.h"
#include "FakeAgentTaskManager.h"
#include "LogCapture.h"

#include <QSignalSpy>

using namespace std::chrono_literals;

namespace {

class AgentTaskManagerTest : public AgentTaskManagerFixture {};

} // namespace

// Three model turns in one run: a plan together with a harmless command, a deletion that has to be
// approved, and a finish call that carries a lesson. The echo runs unasked, while rm stops the run
// until the user answers.
TEST_F(AgentTaskManagerTest, ATaskRunsPlanToolsApprovalAndFinishIntoItsLogAndLessons)
{
    const QString doomed = dir.filePath("x");
    writeFileBytes(doomed, "bye");
    const QString removal = "rm " + doomed;
    manager->attachPresentation(&focus);
    // Both calls come in one assistant message. The plan call shows up as a single plan entry in
    // the log, with no tool_call or tool_result and no step, which is why the lists below begin
    // their tool entries with bash.
    reply({call("c1", "plan", {{"steps", QJsonArray{QJsonObject{{"text", "打招呼"}, {"status", "doing"}}}}}),
           call("c2", "bash", {{"command", "echo hi"}})});
    reply({call("c3", "bash", {{"command", removal}})});
    reply({call("c4", "finish", {{"summary", "都办好了"}, {"lesson", "打招呼用 echo"}})});

    AgentTask *task = manager->start("打个招呼再删掉 x", std::nullopt);
    // The key confirmation below acts on the task the panel shows, so the focus has to be set
    // before it.
    focus.focused = task;
    ASSERT_TRUE(pumpUntil([&] { return task->pendingApproval().has_value(); }, 10000));
    EXPECT_EQ(task->pendingApproval()->title, "执行命令？");
    EXPECT_TRUE(QFile::exists(doomed)) << "nothing runs before the user allows it";
    // A request must have been pending for a moment before a key may confirm it. 200 ms is still
    // refused and 310 ms is accepted, as the key test among the request tests shows.
    clock.advance(310ms);
    EXPECT_TRUE(manager->confirmPendingByKey(false));
    ASSERT_TRUE(runUntilFinished(task));

    EXPECT_EQ(task->status(), AgentTask::Status::done());
    EXPECT_EQ(task->liveText(), "都办好了");
    EXPECT_FALSE(QFile::exists(doomed));
    // Steps are the short list for the user: one line for each bash or finish call, one for the
    // approval and one for the lesson. The plan and the tool results appear only in the log.
    EXPECT_EQ(stepTexts(task), (QStringList{"bash · echo hi", "bash · " + removal, "已允许: 执行命令",
                                            "finish · 都办好了", "已记住：打招呼用 echo"}));
    EXPECT_EQ(memory.entries(), QStringList{"打招呼用 echo"});
    EXPECT_EQ(historyReloads, 1);
    // The end of the browser session is reported from the event loop, not inside the finishing
    // call, so it has to be pumped for.
    EXPECT_TRUE(pumpUntil([&] { return browser.ended == QStringList{task->id() + " finished"}; }));

    // Log lines are written through the queue. Reading the file before the queue is idle could
    // miss the last entries.
    queue.waitUntilIdle();
    const QList<QJsonObject> lines = fileLines(task->id());
    QStringList fileTypes;
    for (const QJsonObject &line : lines)
        fileTypes.append(line.value("type").toString());
    // The positions in this list are the indexes used with payload below: 2 is the plan, 3 and 4
    // the echo call and its result, 7 and 8 the approval request and its answer, 13 the lesson, 14
    // the final status.
    EXPECT_EQ(fileTypes, (QStringList{"session", "assistant", "plan", "tool_call", "tool_result", "assistant",
                                      "tool_call", "approval_request", "approval", "tool_result", "assistant",
                                      "tool_call", "tool_result", "lesson", "status"}));
    const auto payload = [&](int i) { return lines[i].value("payload").toObject(); };
    EXPECT_EQ(payload(2).value("steps").toArray()[0].toObject().value("text"), "打招呼");
    EXPECT_EQ(payload(3).value("name"), "bash");
    EXPECT_EQ(payload(4).value("output"), "hi");
    EXPECT_EQ(payload(4).value("ok"), true);
    EXPECT_EQ(payload(7).value("title"), "执行命令？");
    EXPECT_EQ(payload(7).value("detail"), removal);
    EXPECT_EQ(payload(7).value("allow_always"), true);
    // The answer repeats the id of its request, so the two entries can be paired when the log is
    // read.
    EXPECT_EQ(payload(8).value("id"), payload(7).value("id"));
    EXPECT_EQ(payload(8).value("granted"), true);
    // The false passed to confirmPendingByKey ends up here: allowed this once, although the card
    // offered to allow it always.
    EXPECT_EQ(payload(8).value("always"), false);
    EXPECT_EQ(payload(13).value("text"), "打招呼用 echo");
    EXPECT_EQ(payload(14), (QJsonObject{{"status", "done"}, {"summary", "都办好了"}}));
}

// A start that is refused still returns a task and adds it to the list, so the reason can be shown
// on a card. It fails at once, gets no loop, and never reaches the server, the history reload or
// the browser.
TEST_F(AgentTaskManagerTest, ARefusedStartKeepsAFailedTaskWithoutALoop)
{
    struct Case {
        bool enabled;
        bool configured;
        std::optional<bool> managed;
        QString reason;
    };
    // The managed flag only chooses the wording when the model is not configured: true asks for a
    // login, while false and an absent value both ask for a provider, a model and a key.
    const QList<Case> cases = {
        {false, true, std::nullopt, "Agent 未开启：请到 设置 › Agent 打开「启用 Agent」"},
        {true, false, true, "官方托管服务需要先登录：点侧栏左下角头像登录后再试"},
        {true, false, false, "Agent 模型未配置：请到 设置 › Agent 选择服务商与模型并填写 API Key"},
        {true, false, std::nullopt, "Agent 模型未配置：请到 设置 › Agent 选择服务商与模型并填写 API Key"},
    };
    for (const Case &c : cases) {
        settings.setValue("agent.enabled", c.enabled);
        // Settings carry over from one case to the next, so the absent case must remove the key.
        // Otherwise the last row would still read the false stored by the row before it.
        if (c.managed)
            settings.setValue("agent.useManaged", *c.managed);
        else
            settings.remove("agent.useManaged");
        agentConfigured = c.configured;
        AgentTask *task = manager->start("目标", std::nullopt);
        SCOPED_TRACE(c.reason.toStdString());
        EXPECT_EQ(manager->tasks().last(), task);
        EXPECT_EQ(task->status(), AgentTask::Status::failed(c.reason));
        // A refused start leaves the finish time empty, unlike a cancelled task, which gets one.
        EXPECT_FALSE(task->finishedAt().has_value());
        EXPECT_EQ(manager->loopOf(task), nullptr);
        EXPECT_EQ(types(task), (QStringList{"session", "status"}));
        EXPECT_EQ(task->log().entries().last().payload, (QJsonObject{{"status", "failed"}, {"reason", c.reason}}));
    }
    // The condition is never true, so this pumps for the whole wait. A request sent late by
    // mistake gets time to arrive before the checks that nothing happened.
    pumpUntil([] { return false; }, 50);
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_EQ(historyReloads, 0);
    EXPECT_TRUE(browser.ended.isEmpty());
    EXPECT_FALSE(manager->hasRunningTask());
}

TEST_F(AgentTaskManagerTest, TurnLimitsFollowTheStoredValue)
{
    // A stored 0 gives the default of 30. Other values below 5, negative ones included, are raised
    // to 5, so -2 and 3 both give 5. From 5 upwards the value is used as it is, with 100 still
    // passing unchanged.
    const QList<QPair<qint64, int>> cases = {{0, 30}, {1, 5}, {3, 5}, {5, 5}, {-2, 5}, {6, 6}, {100, 100}};
    for (const auto &[stored, limit] : cases)
        EXPECT_EQ(AgentTaskManager::turnLimit(stored), limit) << stored;
}

TEST_F(AgentTaskManagerTest, RehearsalOnlyForAStoredBoolFalse)
{
    struct Case {
        std::optional<QVariant> stored;
        QString output;
    };
    // The string "false" is the telling row: QVariant would convert it to the bool false, so a
    // plain toBool would start a rehearsal. Only a value stored as a real bool false does; an
    // absent value, true and the string all run the command and give "hi".
    const QList<Case> cases = {
        {std::nullopt, "hi"},
        {QVariant(true), "hi"},
        {QVariant(QStringLiteral("false")), "hi"},
        {QVariant(false), R"((演练) bash {"command":"echo hi"})"},
    };
    for (const Case &c : cases) {
        if (c.stored)
            settings.setValue("cmd.execute", *c.stored);
        else
            settings.remove("cmd.execute");
        // The rehearsal output repeats the arguments text inside its own line, so the JSON string
        // is spelled out here exactly as the last row above expects it.
        server.script(FakeChatServer::completion(
            {{"role", "assistant"},
             {"tool_calls",
              QJsonArray{QJsonObject{
                  {"id", "c1"},
                  {"type", "function"},
                  {"function", QJsonObject{{"name", "bash"}, {"arguments", R"({"command":"echo hi"})"}}}}}}}));
        reply({call("c2", "finish", {{"summary", "好"}})});
        AgentTask *task = manager->start("说 hi", std::nullopt);
        ASSERT_TRUE(runUntilFinished(task));
        // With one bash call in the first turn the log begins session, assistant, tool_call,
        // tool_result, which puts the result at index 3. The type check below guards that
        // position.
        const AgentEntry result = task->log().entries()[3];
        ASSERT_EQ(result.type, "tool_result");
        EXPECT_EQ(result.payload.value("output").toString(), c.output)
            << (c.stored ? c.stored->toString().toStdString() : "absent");
    }
}

TEST_F(AgentTaskManagerTest, TheFirstMessageCarriesTheFrontAppLineAndTheContextBlock)
{
    struct Case {
        QString frontApp;
        QString block;
        QString message;
    };
    // The front app line is wrapped in parentheses and the context block is added as it is, in
    // that order, each after a blank line. An empty part adds neither text nor separator, so two
    // empty parts leave just the goal.
    const QList<Case> cases = {
        {"", "", "整理桌面"},
        {"当前前台应用: 终端", "", "整理桌面\n\n(当前前台应用: 终端)"},
        {"", "最近: 邮件", "整理桌面\n\n最近: 邮件"},
        {"当前前台应用: 终端", "最近: 邮件", "整理桌面\n\n(当前前台应用: 终端)\n\n最近: 邮件"},
    };
    for (const Case &c : cases) {
        frontAppLine = c.frontApp;
        promptBlock = c.block;
        // A reply with text and no tool call ends the run, and the task counts as done without a
        // finish call.
        reply({}, "好的");
        AgentTask *task = manager->start("整理桌面", std::nullopt);
        ASSERT_TRUE(runUntilFinished(task));
        const QJsonArray messages = server.requests().last().json().value("messages").toArray();
        // The goal message is at index 1, behind one leading message.
        EXPECT_EQ(messages[1].toObject().value("content").toString(), c.message);
        EXPECT_EQ(task->status(), AgentTask::Status::done());
    }
}

// Cancelling while a question is open has to close the question, set the finish time and write
// exactly one status entry, whatever the loop does afterwards.
TEST_F(AgentTaskManagerTest, CancellingEndsTheTaskOnceAndLaterToolCallsFindItEnded)
{
    reply({call("c1", "ask_user", {{"question", "哪个文件？"}})});
    // This second reply is there for a loop that carries on once its question has been answered by
    // the cancellation. Its 2 s delay puts it after the cancel, and its text must not turn the
    // task into a done one.
    server.script(FakeChatServer::Reply{
        .body =
            QJsonDocument(QJsonObject{{"choices", QJsonArray{QJsonObject{{"message", QJsonObject{{"role", "assistant"},
                                                                                                 {"content", "完成"}}},
                                                                         {"finish_reason", "stop"}}}}})
                .toJson(),
        .delay = 2s});
    AgentTask *task = manager->start("找文件", std::nullopt);
    ASSERT_TRUE(pumpUntil([&] { return task->pendingQuestion().has_value(); }));

    manager->cancel(task);
    EXPECT_EQ(task->status(), AgentTask::Status::cancelled());
    EXPECT_TRUE(task->finishedAt().has_value());
    EXPECT_FALSE(task->pendingQuestion().has_value());
    EXPECT_FALSE(manager->hasRunningTask());
    // The loop may still report its run; nothing of it reaches the task.
    clock.advance(3s);
    pumpUntil([] { return false; }, 100);
    clock.advance(3s);
    pumpUntil([] { return false; }, 100);
    EXPECT_EQ(task->status(), AgentTask::Status::cancelled());
    EXPECT_EQ(types(task).count("status"), 1);
    EXPECT_EQ(types(task).last(), "status");
    EXPECT_EQ(task->log().entries().last().payload, (QJsonObject{{"status", "cancelled"}}));
    EXPECT_TRUE(pumpUntil([&] { return browser.ended == QStringList{task->id() + " cancelled"}; }));

    // executeToolCall is static and receives the manager as a pointer. A task that has ended and a
    // manager that is gone both give the same failed outcome, so a late call from the loop runs no
    // command.
    const AgentLoop::ToolOutcome late =
        finish(AgentTaskManager::executeToolCall(manager.get(), task, false, "bash", R"({"command":"echo"})"));
    EXPECT_EQ(late.ok, false);
    EXPECT_EQ(late.output, "任务已结束");
    const AgentLoop::ToolOutcome gone =
        finish(AgentTaskManager::executeToolCall(nullptr, task, false, "bash", R"({"command":"echo"})"));
    EXPECT_EQ(gone.output, "任务已结束");

    // Cancelling or steering a finished task changes nothing.
    const qsizetype entries = task->log().entries().size();
    manager->cancel(task);
    manager->steer(task, "再试一次");
    EXPECT_EQ(task->log().entries().size(), entries);
    EXPECT_EQ(stepTexts(task).count("再试一次"), 0);
}

// Escape answers the approval with no. The run goes on: the model receives the refusal as the
// result of its tool call and can reply to it, here with plain text that ends the task.
TEST_F(AgentTaskManagerTest, ADeclinedApprovalTellsTheModelNotToRepeatIt)
{
    const QString kept = dir.filePath("keep");
    writeFileBytes(kept, "data");
    const QString removal = "rm " + kept;
    reply({call("c1", "bash", {{"command", removal}})});
    reply({}, "那我不删了");
    AgentTask *task = manager->start("删文件", std::nullopt);
    ASSERT_TRUE(pumpUntil([&] { return task->pendingApproval().has_value(); }));
    EXPECT_TRUE(manager->handleEscape());
    ASSERT_TRUE(runUntilFinished(task));
    EXPECT_TRUE(QFile::exists(kept));
    // The refusal travels as a failed tool result, which is where the error prefix in front of the
    // fixed text comes from.
    EXPECT_EQ(lastToolMessage(), QString("[错误] " + AgentTaskManager::kRefusedText));
    EXPECT_TRUE(stepTexts(task).contains("已拒绝: 执行命令"));
}

// Dismissing takes the task off the list and drops its loop, but it is not a status change: the
// task stays done and its log gets no further entry.
TEST_F(AgentTaskManagerTest, DismissingAFinishedTaskRemovesItsLoopAndEndsItsBrowserSession)
{
    reply({}, "好了");
    AgentTask *task = manager->start("看看", std::nullopt);
    ASSERT_TRUE(runUntilFinished(task));
    ASSERT_NE(manager->loopOf(task), nullptr);
    const QStringList logged = types(task);
    // QPointer turns null when the object is destroyed, so the test can tell a task that has left
    // the list from one that is deleted.
    const QPointer<AgentTask> watched(task);
    // The id is copied now because the browser check compares it after the dismissal, when the
    // task is due for deletion.
    const QString id = task->id();

    manager->dismissTask(task);
    EXPECT_TRUE(manager->tasks().isEmpty());
    EXPECT_EQ(manager->loopOf(task), nullptr);
    EXPECT_EQ(task->status(), AgentTask::Status::done());
    EXPECT_EQ(types(task), logged);
    EXPECT_TRUE(pumpUntil([&] { return browser.ended.contains(id + " dismissed"); }));
    EXPECT_FALSE(watched.isNull()) << "the object goes after the list change";
    // Deletion is deferred, so the DeferredDelete events are delivered explicitly here. The raw
    // task pointer must not be used after this line.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watched.isNull());
}

// Quitting cancels the two running tasks and leaves the finished one alone. The history is
// reloaded once for each cancelled task, hence the plus 2, while the shells are killed in a single
// call for the whole manager.
TEST_F(AgentTaskManagerTest, QuittingCancelsRunningTasksOnDiskAndKillsTheShells)
{
    reply({}, "好了");
    AgentTask *finished = manager->start("已完成", std::nullopt);
    ASSERT_TRUE(runUntilFinished(finished));
    AgentTask *first = runningTask("一");
    AgentTask *second = runningTask("二");
    const int reloadsBefore = historyReloads;

    manager->terminate();
    EXPECT_EQ(shellKills, 1);
    EXPECT_EQ(historyReloads, reloadsBefore + 2);
    for (AgentTask *task : {first, second}) {
        EXPECT_EQ(task->status(), AgentTask::Status::cancelled());
        // The file is read with no wait for the queue in this test: the cancelled line has to be
        // on disk by the time terminate returns, because nothing would write it after the program
        // has quit.
        const QList<QJsonObject> lines = fileLines(task->id());
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(lines.last().value("payload").toObject(), (QJsonObject{{"status", "cancelled"}}));
    }
    EXPECT_EQ(finished->status(), AgentTask::Status::done());
    EXPECT_EQ(types(finished).count("status"), 1);
    EXPECT_EQ(manager->runningTaskIds(), QSet<QString>());
}

TEST_F(AgentTaskManagerTest, RunningTaskIdsFollowTheTasks)
{
    AgentTask *task = runningTask();
    EXPECT_EQ(manager->runningTaskIds(), QSet<QString>{task->id()});
    EXPECT_TRUE(manager->hasRunningTask());
    // The return value tells whether a task was cancelled. The second call below finds the same
    // task already ended and returns false.
    EXPECT_TRUE(manager->cancelDisplayedTask());
    EXPECT_TRUE(manager->runningTaskIds().isEmpty());
    EXPECT_FALSE(manager->cancelDisplayedTask()) << "the displayed task has already ended";
}

// The fake board writes each call down as text and does not act on it. Booleans appear as 1 or 0,
// a missing answer as a dash and files by name. The one tasksChanged comes from setTasks, and
// after dismissTask the board still reports a running task.
TEST_F(AgentTaskManagerTest, ThePanelsStandInRecordsWhatTheCardsAsk)
{
    AgentTask *task = runningTask();
    FakeAgentTaskManager board;
    QSignalSpy changed(&board, &AgentTaskBoard::tasksChanged);
    board.setTasks({task});
    board.resolveApproval(task, true, false);
    board.answerQuestion(task, std::nullopt);
    board.provideFiles(task, {QUrl::fromLocalFile("/tmp/a.txt")});
    board.dismissTask(task);
    EXPECT_EQ(changed.size(), 1);
    EXPECT_TRUE(board.hasRunningTask());
    EXPECT_EQ(board.calls, (QStringList{"resolveApproval " + task->id() + " 1 0", "answerQuestion " + task->id() + " -",
                                        "provideFiles " + task->id() + " a.txt", "dismissTask " + task->id()}));
}

TEST_F(AgentTaskManagerTest, TheCoordinatorsCommandLineAndLevelReachThePresentation)
{
    {
        // The capture lives only in this block, and the block runs before a presentation is
        // attached. The error text must then reach the log, and setting a level with nobody to
        // show it must do no harm.
        LogCapture capture;
        manager->setCommand(AssistantCommandPhase::error("没有识别到指令"), std::nullopt, QString());
        manager->setCommandLevel(0.4f);
        EXPECT_TRUE(capture.contains("[Command] 没有识别到指令")) << "without a panel the refusal still is journaled";
    }
    manager->attachPresentation(&focus);
    // Once a presentation is attached, the phase, the dismiss delay, the result text and the level
    // are passed on unchanged.
    manager->setCommand(AssistantCommandPhase::success(), 2.0, "已打开");
    manager->setCommandLevel(0.4f);
    EXPECT_EQ(focus.phase, AssistantCommandPhase::success());
    EXPECT_EQ(focus.dismissAfter, 2.0);
    EXPECT_EQ(focus.result, "已打开");
    EXPECT_FLOAT_EQ(focus.level, 0.4f);
}
