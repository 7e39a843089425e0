/*
 * Exercises the three things a running task can ask the user for: an approval, files, or an answer
 * to a question. A test begins the request as a coroutine, pumps until the card is pending,
 * answers it by a direct call, a key, the clipboard, the file chooser or the end of the task, and
 * then waits for the coroutine to receive the answer. The pump comes before the answer because an
 * answer with no pending request has nothing to resolve. The last log entry and the last step show
 * what was recorded.
 */
#include "AgentTaskManagerFixture.h"

using namespace std::chrono_literals;

namespace {

class AgentTaskRequestsTest : public AgentTaskManagerFixture {
protected:
    // Renders the last n log entries, one per line, as the type followed by compact JSON.
    // QJsonObject keeps its keys sorted, so the text can be compared exactly. If n exceeds the
    // number of entries, the start is clamped to 0: 2 entries with n = 3 would otherwise begin at
    // -1.
    QString logTail(AgentTask *task, int n = 1) const
    {
        QStringList out;
        const QList<AgentEntry> &entries = task->log().entries();
        for (qsizetype i = std::max<qsizetype>(0, entries.size() - n); i < entries.size(); ++i)
            out.append(entries[i].type + " " +
                       QString::fromUtf8(QJsonDocument(entries[i].payload).toJson(QJsonDocument::Compact)));
        return out.join("\n");
    }
};

} // namespace

// A permanent permission is tied to the title and the detail together, and it is used only for a
// request that itself offers the choice. Each of the cases below changes one of these conditions.
TEST_F(AgentTaskRequestsTest, AllowAlwaysCoversTheSameActionOnlyAndOnlyWhenOffered)
{
    AgentTask *task = runningTask();
    auto first = begin(manager->requestApproval(task, "执行命令？", "rm a", true));
    ASSERT_TRUE(pumpUntil([&] { return task->pendingApproval().has_value(); }));
    // The first flag grants the request and the second makes the grant permanent.
    manager->resolveApproval(task, true, true);
    ASSERT_TRUE(arrives(first));
    // The first star reaches the holder that begin returned, the second the answer delivered into
    // it. For questions the answer is itself an optional, so those checks look one level deeper.
    EXPECT_TRUE(**first);
    EXPECT_EQ(stepTexts(task).last(), "已允许: 执行命令");

    // The same action again passes unasked: no card, no log entry, no step.
    const qsizetype entries = task->log().entries().size();
    const qsizetype steps = task->steps().size();
    // Nobody resolves a card here, so finish can only come back because the remembered permission
    // answers the request.
    EXPECT_TRUE(finish(manager->requestApproval(task, "执行命令？", "rm a", true)));
    EXPECT_EQ(task->log().entries().size(), entries);
    EXPECT_EQ(task->steps().size(), steps);

    // Another command under the same title, and the same one without the choice, are asked again.
    for (const auto &[detail, allowAlways] : QList<QPair<QString, bool>>{{"rm -rf b", true}, {"rm a", false}}) {
        // Both rows must raise a card: "rm -rf b" has a different detail, and "rm a" is known but
        // comes without the choice. Each is refused, so neither adds a permission.
        auto asked = begin(manager->requestApproval(task, "执行命令？", detail, allowAlways));
        ASSERT_TRUE(pumpUntil([&] { return task->pendingApproval().has_value(); })) << detail.toStdString();
        EXPECT_EQ(task->pendingApproval()->detail, detail);
        manager->resolveApproval(task, false, false);
        ASSERT_TRUE(arrives(asked));
        EXPECT_FALSE(**asked);
    }

    // Always on a card that did not offer it remembers nothing, but the log keeps what was passed.
    auto once = begin(manager->requestApproval(task, "点击？", "确定", false));
    ASSERT_TRUE(pumpUntil([&] { return task->pendingApproval().has_value(); }));
    manager->resolveApproval(task, true, true);
    ASSERT_TRUE(arrives(once));
    EXPECT_TRUE(logTail(task).contains(R"("always":true)")) << logTail(task).toStdString();
    // Same title and detail as the request just granted, this time with the choice offered. A card
    // still appears, which proves that the earlier always was not remembered.
    auto again = begin(manager->requestApproval(task, "点击？", "确定", true));
    EXPECT_TRUE(pumpUntil([&] { return task->pendingApproval().has_value(); }));
    manager->resolveApproval(task, true, false);
    EXPECT_TRUE(arrives(again));
}

// The same call does two jobs. With a file request open it delivers the files to the waiting
// coroutine and logs them; without one it hands them to the running task as a follow-up step.
TEST_F(AgentTaskRequestsTest, FilesDroppedOnACardAnswerTheRequestOrFollowUp)
{
    AgentTask *task = runningTask();
    const QList<QUrl> files{QUrl::fromLocalFile("/tmp/a/报告.pdf"), QUrl::fromLocalFile("/tmp/b/数据.csv")};
    auto requested = begin(manager->requestInput(task, "要报告"));
    ASSERT_TRUE(pumpUntil([&] { return task->pendingInput().has_value(); }));
    // The entry has to begin with its id, which sorts ahead of its other keys. The value is left
    // out of the comparison since it is not known in advance.
    EXPECT_TRUE(logTail(task).startsWith(R"(input_request {"id":")")) << logTail(task).toStdString();
    manager->provideFiles(task, files);
    ASSERT_TRUE(arrives(requested));
    EXPECT_EQ(**requested, files);
    EXPECT_EQ(logTail(task), R"(input {"files":["/tmp/a/报告.pdf","/tmp/b/数据.csv"]})");
    // The step shows file names only, while the log entry above keeps the full paths:
    // /tmp/a/报告.pdf is shown as 报告.pdf.
    EXPECT_EQ(stepTexts(task).last(), "投喂: 报告.pdf, 数据.csv");

    // Without a request the files become a follow-up for the running task.
    const qsizetype entries = task->log().entries().size();
    manager->provideFiles(task, files);
    EXPECT_EQ(task->log().entries().size(), entries);
    // The follow-up text is the one the tools produce for these files, so the expected value is
    // built by the same function and not spelled out.
    EXPECT_EQ(stepTexts(task).last(), tools.describeProvidedFiles(files, task->id()));
    EXPECT_EQ(grants.requests.last().taskID, task->id());
    // An empty list with no request open is no follow-up either, and it leaves the log as it was.
    manager->provideFiles(task, {});
    EXPECT_EQ(task->log().entries().size(), entries);
}

// Skipping is an answer too: the coroutine gets an empty result, and both a log entry and a step
// record that the user passed.
TEST_F(AgentTaskRequestsTest, EscapeAndBlankAnswersSkipAndAreLogged)
{
    AgentTask *task = runningTask();
    auto files = begin(manager->requestInput(task, "要文件"));
    ASSERT_TRUE(pumpUntil([&] { return task->pendingInput().has_value(); }));
    // Escape on a file request delivers an empty list. The coroutine is resumed by it and does not
    // keep waiting.
    EXPECT_TRUE(manager->handleEscape());
    ASSERT_TRUE(arrives(files));
    EXPECT_TRUE((*files)->isEmpty());
    EXPECT_EQ(logTail(task), R"(input {"files":[]})");
    EXPECT_EQ(stepTexts(task).last(), "跳过了投喂");

    // Blank text and no text at all count as the same skip. Both reach the coroutine as an empty
    // optional and the log as an empty string.
    for (const std::optional<QString> &spoken : {std::optional<QString>(" \n "), std::optional<QString>()}) {
        auto answer = begin(manager->requestQuestion(task, "哪一个？"));
        ASSERT_TRUE(pumpUntil([&] { return task->pendingQuestion().has_value(); }));
        EXPECT_TRUE(logTail(task).contains(R"("question":"哪一个？")"));
        // This overload takes the id of the task; the call further down passes the task itself.
        manager->answerQuestion(task->id(), spoken);
        ASSERT_TRUE(arrives(answer));
        EXPECT_FALSE((*answer)->has_value());
        EXPECT_TRUE(logTail(task).contains(R"("answer":"")")) << logTail(task).toStdString();
        EXPECT_EQ(stepTexts(task).last(), "跳过了提问");
    }

    auto answered = begin(manager->requestQuestion(task, "哪一个？"));
    ASSERT_TRUE(pumpUntil([&] { return task->pendingQuestion().has_value(); }));
    // Surrounding white space is trimmed before the answer is delivered, so "  第二个 \n" arrives as
    // "第二个" and the step shows the same text, marked as coming from the user.
    manager->answerQuestion(task, "  第二个 \n");
    ASSERT_TRUE(arrives(answered));
    EXPECT_EQ(**answered, std::optional<QString>("第二个"));
    EXPECT_EQ(stepTexts(task).last(), "第二个");
    EXPECT_EQ(task->steps().last().kind, AgentTask::Step::Kind::user);
}

// Files on the clipboard win over text, text is turned into a file first, and a clipboard with
// nothing usable leaves the request open so the user can try again.
TEST_F(AgentTaskRequestsTest, TheClipboardHandsOverFilesBeforeTextAndNeverNothing)
{
    AgentTask *task = runningTask();
    // Opens a file request and waits for its card. It uses EXPECT because the ASSERT macros can
    // only be used in functions that return void, and this one returns the pending request.
    auto request = [&] {
        auto pending = begin(manager->requestInput(task, "要资料"));
        EXPECT_TRUE(pumpUntil([&] { return task->pendingInput().has_value(); }));
        return pending;
    };

    auto withFiles = request();
    // Text and a file are offered together; only the file may be delivered.
    clipboard = {QStringLiteral("文字"), {QUrl::fromLocalFile("/tmp/复制的.txt")}};
    manager->provideClipboard(task);
    ASSERT_TRUE(arrives(withFiles));
    EXPECT_EQ(**withFiles, (QList<QUrl>{QUrl::fromLocalFile("/tmp/复制的.txt")}));

    auto withText = request();
    // The outer white space goes and the line break between the two points stays, as the
    // comparison of the file's bytes below confirms.
    clipboard = {QStringLiteral("  \n要点一\n要点二 \n"), {}};
    manager->provideClipboard(task);
    ASSERT_TRUE(arrives(withText));
    // The file name holds the clock's time in whole seconds. The test clock is not advanced in
    // between, so the path can be worked out after the call.
    const QString expectedPath =
        io.directory() + "/clipboard/clip-" + QString::number(clock.now().toSecsSinceEpoch()) + ".txt";
    EXPECT_EQ(**withText, (QList<QUrl>{QUrl::fromLocalFile(expectedPath)}));
    EXPECT_EQ(readFileBytes(expectedPath), QString("要点一\n要点二").toUtf8());

    // This one request stays open through all the failures below, since none of them may answer
    // it.
    auto empty = request();
    for (const std::optional<QString> &text : {std::optional<QString>(), std::optional<QString>(" \t\n")}) {
        clipboard = {text, {}};
        manager->provideClipboard(task);
        EXPECT_EQ(stepTexts(task).last(), "剪贴板是空的");
        EXPECT_TRUE(task->pendingInput().has_value());
    }

    // A clipboard folder that cannot be made leaves the request waiting with the reason.
    writeFileBytes(io.directory() + "/clipboard-blocker", "");
    QDir(io.directory() + "/clipboard").removeRecursively();
    ASSERT_TRUE(QFile::rename(io.directory() + "/clipboard-blocker", io.directory() + "/clipboard"));
    clipboard = {QStringLiteral("正文"), {}};
    manager->provideClipboard(task);
    EXPECT_TRUE(stepTexts(task).last().startsWith("剪贴板内容写入失败: ")) << stepTexts(task).last().toStdString();
    EXPECT_TRUE(task->pendingInput().has_value());
    // Answers the request that is still open, so that its coroutine ends before the test does.
    manager->completeInput(task, {});
    EXPECT_TRUE(arrives(empty));
}

// Opening the chooser takes the focus away from the window the user was in, so that window is
// activated again afterwards, whether or not files were chosen.
TEST_F(AgentTaskRequestsTest, TheFileChooserAnswersOnlyWhenFilesWereChosen)
{
    AgentTask *task = runningTask();
    // The window that is in front before the chooser opens; its number has to come back in the
    // activations.
    frontmost.window = 42;
    auto files = begin(manager->requestInput(task, "要合同"));
    ASSERT_TRUE(pumpUntil([&] { return task->pendingInput().has_value(); }));

    // No result has been set on the chooser yet, which stands for the user cancelling it.
    manager->chooseFiles(task);
    ASSERT_EQ(chooser.asked.size(), 1);
    EXPECT_EQ(chooser.asked[0].acceptLabel, "投喂给 Agent");
    EXPECT_EQ(chooser.asked[0].message, "要合同");
    EXPECT_TRUE(chooser.asked[0].multiple);
    EXPECT_TRUE(pumpUntil([&] { return frontmost.activations == QList<quint64>{42}; }));
    EXPECT_TRUE(task->pendingInput().has_value()) << "a cancelled chooser changes nothing";

    chooser.result = QList<QUrl>{QUrl::fromLocalFile("/tmp/合同.pdf")};
    manager->chooseFiles(task);
    ASSERT_TRUE(arrives(files));
    EXPECT_EQ(**files, *chooser.result);
    // One activation for each time the chooser was opened: the cancelled round and the one that
    // delivered the file.
    EXPECT_EQ(frontmost.activations, (QList<quint64>{42, 42}));
}

// A task that ends must not leave a coroutine waiting. Each kind of request gets its negative
// answer: false, an empty list or no text.
TEST_F(AgentTaskRequestsTest, ClosingOrCancellingAnswersEveryWaitingRequestWithoutLogging)
{
    AgentTask *task = runningTask();
    // One request of each kind can be pending on a task at the same time. The question is begun
    // last, so pumping until it shows covers the two before it.
    auto approval = begin(manager->requestApproval(task, "执行命令？", "rm a", true));
    auto files = begin(manager->requestInput(task, "要文件"));
    auto answer = begin(manager->requestQuestion(task, "哪个？"));
    ASSERT_TRUE(pumpUntil([&] { return task->pendingQuestion().has_value(); }));
    const QStringList before = types(task);

    manager->cancel(task);
    ASSERT_TRUE(arrives(approval) && arrives(files) && arrives(answer));
    EXPECT_FALSE(**approval);
    EXPECT_TRUE((*files)->isEmpty());
    EXPECT_FALSE((*answer)->has_value());
    // Cancelling adds the status entry and nothing else. The forced answers are not logged,
    // because the user did not give them.
    EXPECT_EQ(types(task), before + QStringList{"status"});
    EXPECT_FALSE(task->pendingApproval() || task->pendingInput() || task->pendingQuestion());

    // Requests after the end are answered at once, and answering nothing does nothing.
    EXPECT_FALSE(finish(manager->requestApproval(task, "执行命令？", "ls", false)));
    EXPECT_TRUE(finish(manager->requestInput(task, "x")).isEmpty());
    EXPECT_FALSE(finish(manager->requestQuestion(task, "y")).has_value());
    manager->resolveApproval(task, true, false);
    manager->answerQuestion(task, "z");
    EXPECT_EQ(types(task), before + QStringList{"status"});

    // Closing a card with an approval on it answers no and writes nothing.
    AgentTask *closed = runningTask("关掉");
    auto closing = begin(manager->requestApproval(closed, "执行命令？", "ls", true));
    ASSERT_TRUE(pumpUntil([&] { return closed->pendingApproval().has_value(); }));
    const QStringList logged = types(closed);
    // The task is still running when its card is closed, yet neither an approval nor a status
    // entry is written.
    manager->dismissTask(closed);
    ASSERT_TRUE(arrives(closing));
    EXPECT_FALSE(**closing);
    EXPECT_EQ(types(closed), logged);
}

// A task holds one pending request of each kind. A newer approval takes the place of the older
// one, which is answered no so that its coroutine does not wait for ever.
TEST_F(AgentTaskRequestsTest, ASecondRequestOfAKindAnswersTheFirstNo)
{
    AgentTask *task = runningTask();
    auto first = begin(manager->requestApproval(task, "一？", "a", false));
    ASSERT_TRUE(pumpUntil([&] { return task->pendingApproval().has_value(); }));
    auto second = begin(manager->requestApproval(task, "二？", "b", false));
    // Nothing has been resolved by hand at this point; the arrival of the second request alone
    // answers the first.
    ASSERT_TRUE(arrives(first));
    EXPECT_FALSE(**first);
    EXPECT_EQ(task->pendingApproval()->title, "二？");
    manager->resolveApproval(task, true, false);
    ASSERT_TRUE(arrives(second));
    EXPECT_TRUE(**second);
}

// A key counts only when the request is old enough, the panel shows its task, and no command phase
// occupies the panel. This keeps a key pressed for something else from approving a card that has
// just popped up.
TEST_F(AgentTaskRequestsTest, KeysConfirmOnlyAnOldEnoughRequestOfTheShownTask)
{
    manager->attachPresentation(&focus);
    AgentTask *task = runningTask();
    focus.focused = task;
    auto approval = begin(manager->requestApproval(task, "执行命令？", "rm a", true));
    ASSERT_TRUE(pumpUntil([&] { return task->pendingApproval().has_value(); }));

    // 200 ms is too early. The next 110 ms bring the age to 310 ms, so the limit lies somewhere
    // between the two.
    clock.advance(200ms);
    EXPECT_EQ(manager->keyboardActionableTask(), nullptr);
    EXPECT_FALSE(manager->confirmPendingByKey(false));
    clock.advance(110ms);
    EXPECT_EQ(manager->keyboardActionableTask(), task);
    // The request is old enough and its task is shown, so the phase alone makes these four
    // attempts fail. Setting it to hidden afterwards lets the key through again.
    for (const AssistantCommandPhase &phase :
         {AssistantCommandPhase::listening(), AssistantCommandPhase{AssistantCommandPhase::Kind::working, {}},
          AssistantCommandPhase{AssistantCommandPhase::Kind::success, {}}, AssistantCommandPhase::error("错")}) {
        focus.phase = phase;
        EXPECT_FALSE(manager->confirmPendingByKey(false));
    }
    focus.phase = AssistantCommandPhase::hidden();
    AgentTask *other = runningTask("另一个");
    focus.focused = other;
    EXPECT_FALSE(manager->confirmPendingByKey(false)) << "the panel shows another task";
    focus.focused = task;
    // The argument asks for a permanent permission, which the log entry below must show.
    EXPECT_TRUE(manager->confirmPendingByKey(true));
    ASSERT_TRUE(arrives(approval));
    EXPECT_TRUE(**approval);
    EXPECT_TRUE(logTail(task).contains(R"("always":true)"));

    // A file request of the shown task takes the clipboard on Return.
    auto files = begin(manager->requestInput(task, "要文件"));
    ASSERT_TRUE(pumpUntil([&] { return task->pendingInput().has_value(); }));
    clipboard = {QStringLiteral("文字"), {}};
    // Age is counted for each request, so the new file request has to wait its own 310 ms even
    // though the task has been shown for longer.
    clock.advance(310ms);
    focus.focused = other;
    EXPECT_FALSE(manager->confirmPendingByKey(false));
    focus.focused = task;
    // Here the key delivers the clipboard text as a file, with no approval involved.
    EXPECT_TRUE(manager->confirmPendingByKey(false));
    EXPECT_TRUE(arrives(files));
}

// Each press of Escape handles one thing. Approvals come first, then questions, then file
// requests, and only when no request is left does it close a finished card. It returns false when
// there is nothing to act on, and it never stops a running task.
TEST_F(AgentTaskRequestsTest, EscapeWorksThroughApprovalsThenQuestionsThenFilesThenCards)
{
    // With no tasks at all, each of these queries and key actions has to report that there is
    // nothing to do.
    EXPECT_FALSE(manager->handleEscape());
    EXPECT_FALSE(manager->dismissFinishedByKey());
    EXPECT_FALSE(manager->cancelDisplayedTask());
    EXPECT_EQ(manager->keyboardActionableTask(), nullptr);
    EXPECT_FALSE(manager->taskAwaitingApproval().has_value());

    reply({}, "完成");
    AgentTask *finished = manager->start("早已完成", std::nullopt);
    ASSERT_TRUE(runUntilFinished(finished));
    AgentTask *older = runningTask("旧");
    AgentTask *newer = runningTask("新");
    // The approval is on the older task and the question on the newer one, so the first Escape
    // shows that the kind of request decides and not the age of the task.
    auto approval = begin(manager->requestApproval(older, "执行命令？", "rm a", true));
    auto answer = begin(manager->requestQuestion(newer, "哪个？"));
    ASSERT_TRUE(pumpUntil([&] { return older->pendingApproval() && newer->pendingQuestion(); }));
    EXPECT_EQ(manager->taskAwaitingApproval(), older->id());
    EXPECT_EQ(manager->taskAwaitingAnswer(), newer->id());

    EXPECT_TRUE(manager->handleEscape());
    ASSERT_TRUE(arrives(approval));
    EXPECT_FALSE(**approval);
    EXPECT_TRUE(newer->pendingQuestion().has_value());
    EXPECT_TRUE(manager->handleEscape());
    ASSERT_TRUE(arrives(answer));
    EXPECT_FALSE((*answer)->has_value());

    // No request left: Escape closes the finished card, skipping the running ones.
    EXPECT_TRUE(manager->handleEscape());
    EXPECT_EQ(manager->tasks(), (QList<AgentTask *>{older, newer}));
    EXPECT_FALSE(manager->handleEscape()) << "only running tasks remain";
    EXPECT_TRUE(older->status().isRunning());

    // Cancelling turns the older task into an ended one, the only card that may now be closed. The
    // newer task, last in the list, keeps running and stays.
    manager->cancel(older);
    EXPECT_TRUE(manager->dismissFinishedByKey()) << "the running newest task is skipped";
    EXPECT_EQ(manager->tasks(), QList<AgentTask *>{newer});
}

TEST_F(AgentTaskRequestsTest, PendingChangesAreAnnouncedToTheKeyboardTap)
{
    AgentTask *task = runningTask();
    int announced = 0;
    // Listens to the signal declared in AgentPromptQueries, the type through which others ask the
    // manager about pending requests.
    QObject::connect(manager.get(), &AgentPromptQueries::pendingRequestsChanged, [&] { ++announced; });
    auto answer = begin(manager->requestQuestion(task, "哪个？"));
    ASSERT_TRUE(pumpUntil([&] { return manager->hasTaskAwaitingAnswer(); }));
    // Only a lower bound is checked, because opening one request may announce more than one
    // change.
    EXPECT_GE(announced, 1);
    const int raised = announced;
    manager->answerQuestion(task, "这个");
    // Checked without pumping in between: the signal has to be raised inside the answering call,
    // and the query below must already give the new state.
    EXPECT_GT(announced, raised);
    EXPECT_FALSE(manager->hasTaskAwaitingAnswer());
    EXPECT_TRUE(arrives(answer));
}
