/*
 * Builds a response card around a task, drives it through the task, the manager and the shared
 * model, and checks what the card then shows. The fixture's manager records the calls it receives
 * as text lines, so a button or menu press is checked by comparing those lines. State flows both
 * ways: task changes appear in the card's sections, while opening details or the full result on
 * the card sets flags on the model. card() has to run before the other helpers, because they read
 * the card it stores.
 */
#include "AssistantPanelFixture.h"

#include "ui/WidgetTestKit.h"
#include "ui/assistant/AgentResponseBubble.h"
#include "ui/assistant/AssistantPanelWidgets.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPushButton>

#include <functional>
#include <memory>

namespace {

// The expected lists below name their sections in this same relative order, and QStringList
// equality depends on order, so moving an entry here can affect those comparisons.
const QStringList kSections{QStringLiteral("agentCardHeader"),      QStringLiteral("agentCardWorking"),
                            QStringLiteral("agentCardReply"),       QStringLiteral("agentCardVoiceEcho"),
                            QStringLiteral("agentCardStopPoint"),   QStringLiteral("agentCardApproval"),
                            QStringLiteral("agentCardFileRequest"), QStringLiteral("agentCardFullResult"),
                            QStringLiteral("agentCardDetails"),     QStringLiteral("agentCardHints")};

// The count is in pieces, not code units: 72 copies of the accented letter below give a string of
// length 144. A count of zero or less gives an empty string.
QString repeated(const QString &piece, int times)
{
    QString text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// "é" written as e and a combining accent: one character, two code units.
const QString kAccented = QStringLiteral("e\u0301");

// Keeps one card at a time in m_card. The helpers dereference it without a check, so a test calls
// card() first and stops using them after a reset.
class AgentResponseBubbleTest : public AssistantPanelFixture {
protected:
    // Replaces the stored card, so a reference returned earlier dangles after the next call. The
    // new card is constructed before the old one is destroyed, which means both exist for a moment
    // unless the caller resets m_card first.
    AgentResponseBubble &card(AgentTask *task)
    {
        // A test may call card() repeatedly, as the state table does, so the model is attached
        // only while it has no manager.
        if (!model.manager())
            attach();
        m_card = std::make_unique<AgentResponseBubble>(task, &manager, model, environment());
        // A fixed size keeps the drag positions used below, (10, 10) and (5, 5), within the card's
        // bounds.
        m_card->resize(272, 400);
        return *m_card;
    }
    QStringList sections() const { return shownSections(m_card.get(), kSections); }
    template <typename T = QAbstractButton> T *child(const QString &name) const
    {
        return WidgetTestKit::requireChild<T>(m_card.get(), name);
    }
    // Turns each row with the given object name into one comparable line: symbol, space, title
    // and, for a stopped step, a suffix, as in "minus 步骤7 已停止". Each row must contain a
    // SymbolLabel named stepSymbol, since the result of that lookup is dereferenced directly.
    QStringList titles(const QString &rowName) const
    {
        QStringList out;
        for (const QWidget *row : m_card->findChildren<QWidget *>(rowName)) {
            QString line = row->findChild<SymbolLabel *>(QStringLiteral("stepSymbol"))->symbol() + u' ' +
                           labelText(row, QStringLiteral("stepTitle"));
            // The existence of the label is what counts here; its visibility is not looked at.
            if (row->findChild<QLabel *>(QStringLiteral("stepStopped")))
                line += QStringLiteral(" 已停止");
            out.append(line);
        }
        return out;
    }
    // Plays a whole drag on the card, enter and then drop, and hands back whether the drop was
    // accepted. The highlight is expected after the enter whatever the URLs are, so a list with
    // nothing but web links is still highlighted and is refused at the drop.
    void drop(const QList<QUrl> &urls, bool *accepted)
    {
        // Both events keep a pointer to this object, so it has to outlive them.
        QMimeData mime;
        mime.setUrls(urls);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        // sendEvent delivers synchronously, so the highlight can be checked on the next line
        // without running the event loop.
        QCoreApplication::sendEvent(m_card.get(), &enter);
        EXPECT_TRUE(m_card->dropTargeted());
        EXPECT_EQ(labelText(m_card.get(), QStringLiteral("agentCardDropHint")), QStringLiteral("松手投喂"));
        QDropEvent event(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(m_card.get(), &event);
        *accepted = event.isAccepted();
        // The highlight must go after a refused drop as well as an accepted one.
        EXPECT_FALSE(m_card->dropTargeted());
    }

    std::unique_ptr<AgentResponseBubble> m_card;
};

} // namespace

// Runs a table of task states, each with a new task and a new card. The card is built before the
// state is set, so the table checks that a live card follows its task; the block at the end covers
// a card built after the failure.
TEST_F(AgentResponseBubbleTest, EachTaskStateHasItsSentenceAndSections)
{
    struct Case {
        const char *name;
        std::function<void(AgentTask *)> setUp;
        // No value means the card has no reply at all, as while running. That differs from a
        // finished task with an empty result, which still gets a fixed sentence.
        std::optional<QString> reply;
        QStringList sections;
    };
    // 80 characters exceed the 72 that a preview keeps, so the reply is cut and the full-result
    // section appears. The lambda below captures this string by reference, so it must live as long
    // as the table is used.
    const QString longResult = repeated(QStringLiteral("长"), 80);
    const QList<Case> cases{
        {"running", [](AgentTask *) {}, std::nullopt, {"agentCardHeader", "agentCardWorking"}},
        {"approval and question: the approval wins",
         [this](AgentTask *t) {
             // Both are pending at the same time. Although the question is set first, the reply
             // and the sections must come from the approval.
             t->setPendingQuestion(question());
             t->setPendingApproval(approval());
         },
         QStringLiteral("这一步需要你确认：\n删除文件"),
         {"agentCardHeader", "agentCardReply", "agentCardApproval", "agentCardHints"}},
        {"question",
         [](AgentTask *t) { t->setPendingQuestion(question()); },
         QStringLiteral("用哪个?"),
         {"agentCardHeader", "agentCardReply", "agentCardHints"}},
        {"file request",
         [this](AgentTask *t) { t->setPendingInput(input()); },
         QStringLiteral("简历"),
         {"agentCardHeader", "agentCardReply", "agentCardFileRequest", "agentCardHints"}},
        {"done, empty result",
         [](AgentTask *t) { t->setStatus(Status::done()); },
         QStringLiteral("好了，已经处理完了。"),
         {"agentCardHeader", "agentCardReply"}},
        {"done, short result",
         [](AgentTask *t) {
             // The live text supplies the reply of a finished task; the case above sets none and
             // gets the stock sentence.
             t->setLiveText(QStringLiteral("三个文件已归档"));
             t->setStatus(Status::done());
         },
         QStringLiteral("三个文件已归档"),
         {"agentCardHeader", "agentCardReply"}},
        {"done, long result",
         [&](AgentTask *t) {
             t->setLiveText(longResult);
             t->setStatus(Status::done());
         },
         repeated(QStringLiteral("长"), 72) + QStringLiteral("…"),
         {"agentCardHeader", "agentCardReply", "agentCardFullResult"}},
        {"cancelled",
         [](AgentTask *t) { t->setStatus(Status::cancelled()); },
         QStringLiteral("好，停下了。"),
         {"agentCardHeader", "agentCardReply"}},
        {"failed after a step",
         [](AgentTask *t) {
             // This step is what gives the card a stop point. The next failure has the same
             // message but no steps, and its list lacks that section.
             t->setSteps({activityStep(QStringLiteral("打开网页"), true, true)});
             t->setStatus(Status::failed(QStringLiteral("网络断了")));
         },
         QStringLiteral("这次没能完成。\n网络断了"),
         {"agentCardHeader", "agentCardReply", "agentCardStopPoint"}},
        {"failed without a step",
         [](AgentTask *t) { t->setStatus(Status::failed(QStringLiteral("网络断了"))); },
         QStringLiteral("这次没能完成。\n网络断了"),
         {"agentCardHeader", "agentCardReply"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AgentTask *task = addTask();
        card(task);
        c.setUp(task);
        EXPECT_EQ(m_card->replyText(), c.reply);
        EXPECT_EQ(sections(), c.sections);
        // A card without a reply has no reply section, so the label is compared only when a text
        // is expected.
        if (c.reply) {
            EXPECT_EQ(labelText(m_card.get(), QStringLiteral("agentCardReply")), *c.reply);
        }
        // The card goes first because it was built with a pointer to the task; emptying the
        // manager's list afterwards lets the next case start with its own task alone.
        m_card.reset();
        manager.setTasks({});
    }
    // The stop point names the step reached: the title 打开网页 is shown behind the prefix 停在：.
    AgentTask *failed = addTask();
    failed->setSteps({activityStep(QStringLiteral("打开网页"), true, true)});
    failed->setStatus(Status::failed(QStringLiteral("网络断了")));
    card(failed);
    EXPECT_EQ(labelText(m_card.get(), QStringLiteral("agentCardStopPoint")), QStringLiteral("停在：打开网页"));
}

// The limit counts characters as a reader sees them. With the two-unit accented letter, a cut at
// 72 code units would leave 36 letters, and a cut at an odd position would separate a letter from
// its accent.
TEST_F(AgentResponseBubbleTest, APreviewCutsAfter72CharactersAndTheFullResultOpens)
{
    AgentTask *task = addTask();
    task->setLiveText(repeated(kAccented, 72));
    task->setStatus(Status::done());
    card(task);
    EXPECT_EQ(m_card->replyText(), repeated(kAccented, 72)) << "72 characters (144 code units) stay whole";
    EXPECT_FALSE(sections().contains(QStringLiteral("agentCardFullResult")));

    // The text grows on a task that is already done, so the existing card has to refresh its
    // preview: 73 characters become 72 and an ellipsis.
    task->setLiveText(repeated(kAccented, 73));
    EXPECT_EQ(m_card->replyText(), repeated(kAccented, 72) + QStringLiteral("…"));
    auto *toggle = child<PlainTextButton>(QStringLiteral("agentCardFullResultToggle"));
    EXPECT_EQ(toggle->text(), QStringLiteral("展开全文"));
    // isHidden() reads the widget's own flag, so the answer does not depend on whether the card is
    // on screen.
    EXPECT_TRUE(child<QLabel>(QStringLiteral("agentCardFullResultText"))->isHidden());

    // Opening swaps the preview for the full text: the reply has no value, its section disappears,
    // and the model is told that something is being read.
    toggle->click();
    EXPECT_TRUE(model.readingDetails());
    EXPECT_EQ(m_card->replyText(), std::nullopt);
    EXPECT_FALSE(sections().contains(QStringLiteral("agentCardReply")));
    EXPECT_EQ(toggle->text(), QStringLiteral("收起全文"));
    EXPECT_EQ(labelText(m_card.get(), QStringLiteral("agentCardFullResultText")), repeated(kAccented, 73));

    toggle->click();
    EXPECT_FALSE(model.readingDetails());
    EXPECT_EQ(toggle->text(), QStringLiteral("展开全文"));
}

// Presses the approval and file buttons on one card and checks that each call carries the card's
// task id, in the order of the clicks.
TEST_F(AgentResponseBubbleTest, ButtonsCallTheManagerWithTheCardsTask)
{
    AgentTask *task = addTask();
    AgentTask::Approval bare = approval();
    bare.detail.clear();
    task->setPendingApproval(bare);
    card(task);
    EXPECT_TRUE(child<QLabel>(QStringLiteral("agentCardApprovalDetail"))->isHidden())
        << "an empty detail: buttons only";
    // The approval stays pending on the task between these clicks, so both buttons can be pressed
    // in turn.
    child<QPushButton>(QStringLiteral("agentCardAllowButton"))->click();
    child<QPushButton>(QStringLiteral("agentCardDenyButton"))->click();

    // A new approval with a detail must fill the same card's label again after the empty one hid
    // it.
    task->setPendingApproval(approval());
    EXPECT_EQ(labelText(m_card.get(), QStringLiteral("agentCardApprovalDetail")), QStringLiteral("rm a.txt"));
    // Clearing the approval leaves the file request as the one thing pending, which makes the card
    // change its buttons.
    task->setPendingApproval(std::nullopt);
    task->setPendingInput(input());
    // The same label reads 松手投喂 while a drag is over the card; this is its text at rest.
    EXPECT_EQ(labelText(m_card.get(), QStringLiteral("agentCardDropHint")), QStringLiteral("也可将文件拖到这里"));
    child<QPushButton>(QStringLiteral("agentCardChooseFilesButton"))->click();
    child<QPushButton>(QStringLiteral("agentCardClipboardButton"))->click();

    const QString id = task->id();
    // The value after the task id is 1 for the allow button and 0 for the deny button.
    EXPECT_EQ(
        manager.calls,
        (QStringList{QStringLiteral("resolveApproval %1 1 0").arg(id), QStringLiteral("resolveApproval %1 0 0").arg(id),
                     QStringLiteral("chooseFiles %1").arg(id), QStringLiteral("provideClipboard %1").arg(id)}));
}

// Follows one card's menu as tasks are added, wait, finish and are switched. A single task gets no
// list, since there is nothing to switch to.
TEST_F(AgentResponseBubbleTest, TheMenuListsTasksOnlyWhenThereAreTwo)
{
    // Qt reads a single ampersand in an action's text as a shortcut mark, so the goal has to be
    // doubled to && in the menu.
    AgentTask *first = addTask(QStringLiteral("整理 & 归档"));
    card(first);
    EXPECT_EQ(menuLines(m_card->actionsMenu()),
              (QStringList{QStringLiteral("查看详情"), QStringLiteral("-"), QStringLiteral("停止")}));

    AgentTask *second = addTask(QStringLiteral("订机票"));
    settle();
    EXPECT_EQ(menuLines(m_card->actionsMenu()),
              (QStringList{QStringLiteral("查看详情"), QStringLiteral("-"), QStringLiteral("整理 && 归档"),
                           QStringLiteral("订机票"), QStringLiteral("-"), QStringLiteral("停止")}))
        << "a goal's ampersand is no shortcut mark";

    // With a question pending, menuLines gives both task entries in parentheses, while the details
    // and stop entries stay as they were.
    first->setPendingQuestion(question());
    EXPECT_EQ(menuLines(m_card->actionsMenu()),
              (QStringList{QStringLiteral("查看详情"), QStringLiteral("-"), QStringLiteral("(整理 && 归档)"),
                           QStringLiteral("(订机票)"), QStringLiteral("-"), QStringLiteral("停止")}))
        << "no switching away while the card's task waits";

    menuAction(m_card->actionsMenu(), QStringLiteral("停止"))->trigger();
    settle();
    EXPECT_EQ(manager.calls, QStringList{QStringLiteral("cancel %1").arg(first->id())});

    menuAction(m_card->actionsMenu(), QStringLiteral("查看详情"))->trigger();
    settle();
    EXPECT_TRUE(model.expanded());
    EXPECT_EQ(menuLines(m_card->actionsMenu()).first(), QStringLiteral("收起详情"));

    // Picking another task also folds an open full result.
    first->setPendingQuestion(std::nullopt);
    // The question is cleared above so that switching is possible again, and 80 characters give
    // the card a full result to open.
    first->setLiveText(repeated(QStringLiteral("长"), 80));
    first->setStatus(Status::done());
    m_card->setResultExpanded(true);
    ASSERT_TRUE(model.readingDetails());
    // A finished task has nothing left to stop, so the last entry changes from 停止 to 收起.
    EXPECT_EQ(menuLines(m_card->actionsMenu()).last(), QStringLiteral("收起"));
    // Separators count as actions: 0 is the details entry, 1 a separator, 2 the first task and 3
    // the second.
    m_card->actionsMenu()->actions().at(3)->trigger();
    settle();
    EXPECT_EQ(model.selectedTaskID(), second->id());
    EXPECT_FALSE(m_card->resultExpanded());
    EXPECT_FALSE(model.readingDetails());

    // Picking the second task changed the model's selection, but this card was never given another
    // task, so the dismissal still names the first.
    menuAction(m_card->actionsMenu(), QStringLiteral("收起"))->trigger();
    settle();
    EXPECT_EQ(manager.calls.last(), QStringLiteral("dismissTask %1").arg(first->id()));
}

// Checks which steps and plan lines the opened details choose, and how both change once the task
// is cancelled.
TEST_F(AgentResponseBubbleTest, DetailsListTheRecentStepsAndTheNextPlanLines)
{
    AgentTask *task = addTask(QStringLiteral("整理下载文件夹"));
    QList<AgentTask::Step> steps;
    // Step 3 alone gets the third flag and shows an exclamation mark, step 7 alone is unfinished
    // and shows a filled circle, and the others show a check mark.
    for (int i = 1; i <= 7; ++i)
        steps.append(activityStep(QStringLiteral("步骤%1").arg(i), i < 7, i == 3));
    AgentTask::Step note;
    note.id = QUuid::createUuid();
    note.text = QStringLiteral("旁注");
    // Index 2 places the note between steps 2 and 3, so the five rows expected below, steps 3 to
    // 7, all come after it.
    steps.insert(2, note);
    task->setSteps(steps);
    // The done and doing lines are skipped and the first three pending ones, 甲, 丙 and 丁, are
    // listed, leaving out 戊 and 己. The spaces and line break inside 丁 collapse to single spaces.
    task->setPlan({{QStringLiteral("已做"), QStringLiteral("done")},
                   {QStringLiteral("甲"), QStringLiteral("pending")},
                   {QStringLiteral("乙"), QStringLiteral("doing")},
                   {QStringLiteral("丙"), QStringLiteral("pending")},
                   {QStringLiteral("丁   的\n说明"), QStringLiteral("pending")},
                   {QStringLiteral("戊"), QStringLiteral("pending")},
                   {QStringLiteral("己"), QStringLiteral("pending")}});
    card(task);
    EXPECT_TRUE(child<QWidget>(QStringLiteral("agentCardDetails"))->isHidden());
    child<PlainTextButton>(QStringLiteral("agentCardGoalButton"))->click();
    ASSERT_TRUE(model.expanded());
    EXPECT_EQ(labelText(m_card.get(), QStringLiteral("agentCardDetailGoal")), QStringLiteral("整理下载文件夹"));
    EXPECT_EQ(titles(QStringLiteral("agentCardDetailStep")),
              (QStringList{QStringLiteral("exclamationmark.circle 步骤3"), QStringLiteral("checkmark 步骤4"),
                           QStringLiteral("checkmark 步骤5"), QStringLiteral("checkmark 步骤6"),
                           QStringLiteral("circle.fill 步骤7")}));
    QStringList plan;
    for (const QLabel *line : m_card->findChildren<QLabel *>(QStringLiteral("agentCardPlanLine")))
        plan.append(line->text());
    EXPECT_EQ(plan, (QStringList{QStringLiteral("待执行 · 甲"), QStringLiteral("待执行 · 丙"),
                                 QStringLiteral("待执行 · 丁 的 说明")}));
    EXPECT_TRUE(m_card->findChild<QWidget *>(QStringLiteral("agentCardProgressLine")))
        << "open details show the progress sentence in place of the key actions";

    // Stopped: the unfinished step stands still.
    task->setStatus(Status::cancelled());
    // Cancelling turns the filled circle of step 7 into a minus with the stopped suffix.
    EXPECT_EQ(titles(QStringLiteral("agentCardDetailStep")).last(), QStringLiteral("minus 步骤7 已停止"));
    plan.clear();
    for (const QLabel *line : m_card->findChildren<QLabel *>(QStringLiteral("agentCardPlanLine")))
        plan.append(line->text());
    // The same plan line switches its prefix from 待执行 to 未执行, because a cancelled task will not
    // get to it.
    EXPECT_EQ(plan.first(), QStringLiteral("未执行 · 甲"));

    child<PlainTextButton>(QStringLiteral("agentCardFoldDetails"))->click();
    EXPECT_FALSE(model.expanded());
    EXPECT_TRUE(child<QWidget>(QStringLiteral("agentCardDetails"))->isHidden());
}

// Of three steps the last two are shown. The first and last share the title 甲, and the exclamation
// mark shows that the later one is meant.
TEST_F(AgentResponseBubbleTest, TheWorkingLineShowsTheLastTwoKeyActions)
{
    AgentTask *task = addTask();
    task->setSteps({activityStep(QStringLiteral("甲")), activityStep(QStringLiteral("乙"), false),
                    activityStep(QStringLiteral("甲"), true, true)});
    card(task);
    EXPECT_EQ(labelText(m_card.get(), QStringLiteral("agentCardWorkingText")), QStringLiteral("正在处理…"));
    EXPECT_EQ(titles(QStringLiteral("agentCardKeyStep")),
              (QStringList{QStringLiteral("circle.fill 乙"), QStringLiteral("exclamationmark.circle 甲")}));
    // The progress line belongs to the open details, which this card has folded.
    EXPECT_FALSE(m_card->findChild<QWidget *>(QStringLiteral("agentCardProgressLine")));
}

// The echo needs both a voice answer in progress and some transcript. Listening alone shows
// nothing, and ending the voice answer removes the echo although the transcript was not cleared.
TEST_F(AgentResponseBubbleTest, TheSpokenAnswerEchoesOnlyWithATranscript)
{
    AgentTask *task = addTask();
    task->setPendingQuestion(question());
    card(task);
    manager.setAnsweringByVoice(true);
    model.setCommand(Phase::listening());
    EXPECT_FALSE(sections().contains(QStringLiteral("agentCardVoiceEcho")));
    model.updateCommandTranscript(QStringLiteral("第二个"));
    EXPECT_TRUE(sections().contains(QStringLiteral("agentCardVoiceEcho")));
    EXPECT_EQ(labelText(m_card.get(), QStringLiteral("agentCardVoiceEcho")), QStringLiteral("你说：第二个"));
    manager.setAnsweringByVoice(false);
    EXPECT_FALSE(sections().contains(QStringLiteral("agentCardVoiceEcho")));
}

TEST_F(AgentResponseBubbleTest, DroppedFilesGoToTheTaskAndLinksAloneAreRefused)
{
    AgentTask *task = addTask();
    task->setPendingInput(input());
    card(task);
    bool accepted = false;
    // The web link between the two files is dropped, while the files keep their order: the manager
    // is called once with a.txt,b.pdf.
    drop({QUrl::fromLocalFile(QStringLiteral("/tmp/a.txt")), QUrl(QStringLiteral("https://example.com/page")),
          QUrl::fromLocalFile(QStringLiteral("/tmp/b.pdf"))},
         &accepted);
    EXPECT_TRUE(accepted);
    EXPECT_EQ(manager.calls, QStringList{QStringLiteral("provideFiles %1 a.txt,b.pdf").arg(task->id())});

    drop({QUrl(QStringLiteral("https://example.com/page"))}, &accepted);
    EXPECT_FALSE(accepted);
    // The count is still 1, so the refused drop did not reach the manager.
    EXPECT_EQ(manager.calls.size(), 1);

    // A drag without links is not taken at all; one that leaves clears the highlight.
    QMimeData text;
    text.setText(QStringLiteral("文字"));
    QDragEnterEvent plain(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_card.get(), &plain);
    EXPECT_FALSE(plain.isAccepted());
    EXPECT_FALSE(m_card->dropTargeted());
}

// Folding state belongs to the task being shown: after setTask the open result, the open details
// and the reading flag must all be off for the new task.
TEST_F(AgentResponseBubbleTest, AnotherTaskInTheSameCardStartsFolded)
{
    AgentTask *first = addTask();
    first->setLiveText(repeated(QStringLiteral("长"), 80));
    first->setStatus(Status::done());
    AgentTask *second = addTask(QStringLiteral("订机票"));
    card(first);
    m_card->setResultExpanded(true);
    model.setExpanded(true);
    m_card->setTask(second);
    EXPECT_FALSE(m_card->resultExpanded());
    EXPECT_FALSE(model.expanded());
    EXPECT_FALSE(model.readingDetails());
    EXPECT_EQ(child<PlainTextButton>(QStringLiteral("agentCardGoalButton"))->text(), QStringLiteral("你说 · 订机票"));

    // Leaving the view ends the reading.
    m_card->setResultExpanded(false);
    model.setReadingDetails(true);
    m_card.reset();
    EXPECT_FALSE(model.readingDetails());
}
