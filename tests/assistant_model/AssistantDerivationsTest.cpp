/*
 * Checks what the presentation derives from a command and a task without storing it: face
 * expression, state label, key actions and the sentence shown while waiting. The tests are tables
 * whose rows describe a task, and a loop builds that task and compares the derived value. The
 * first test goes through a presentation attached to a fake manager; the others call static
 * functions on a bare task. The clock stands still throughout, so elapsed times come from computed
 * timestamps.
 */
#include "AssistantModelFixture.h"

namespace {

class AssistantDerivationsTest : public AssistantModelFixture {
protected:
    // Builds a tool step that carries an activity, with the step and its activity sharing one
    // title. It starts at the clock's current time, which the waiting test relies on when it
    // computes ages. The defaults give a finished key action that succeeded.
    AgentTask::Step activityStep(const QString &title, bool keyAction = true, bool done = true, bool failed = false,
                                 const QString &waiting = QStringLiteral("正在等待操作返回"))
    {
        return AgentTask::Step{QUuid::createUuid(),
                               AgentTask::Step::Kind::tool,
                               title,
                               QStringLiteral("call"),
                               done,
                               failed,
                               AssistantActivity{title, waiting, keyAction},
                               clock.now()};
    }
    // Reads each step's activity without checking for one, so pass only lists already filtered
    // down to activity steps; a note has none.
    static QStringList titles(const QList<AgentTask::Step> &steps)
    {
        QStringList out;
        for (const AgentTask::Step &step : steps)
            out.append(step.activity->title);
        return out;
    }
};

using Expression = AgentFaceExpression;

} // namespace

// A visible command decides alone, even over a task with an approval. Without one, a running task
// is read in the order approval, question, file request, then its phase. A failed task shows its
// failure even with a question pending, and a done task looks happy until its result is folded.
TEST_F(AssistantDerivationsTest, TheFaceAndTheLabelFollowTheCommandThenTheFocusedTask)
{
    struct Case {
        const char *name;
        Phase command;
        std::optional<Status> status; // none: no task
        AgentTask::Phase phase;
        bool approval;
        bool question;
        bool input;
        bool folded;
        Expression expression;
        QString label;
    };
    using P = AgentTask::Phase;
    const Case cases[] = {
        {"listening", Phase::listening(), Status::done(), P::thinking, true, false, false, false, Expression::listening,
         "正在收音"},
        {"working", Phase::working(), Status::running(), P::thinking, false, false, false, false, Expression::acting,
         "正在执行"},
        {"success", Phase::success(), Status::failed("x"), P::thinking, false, false, false, false, Expression::happy,
         "已完成"},
        {"error", Phase::error("麦克风不可用"), std::nullopt, P::thinking, false, false, false, false, Expression::sad,
         "麦克风不可用"},
        {"nothing", Phase::hidden(), std::nullopt, P::thinking, false, false, false, false, Expression::hidden,
         "助理已收起"},
        {"approval and question", Phase::hidden(), Status::running(), P::acting, true, true, false, false,
         Expression::wide, "需要你确认"},
        {"question", Phase::hidden(), Status::running(), P::acting, false, true, true, false, Expression::curious,
         "想问你一下"},
        {"files", Phase::hidden(), Status::running(), P::acting, false, false, true, false, Expression::notify,
         "需要一份文件"},
        {"acting", Phase::hidden(), Status::running(), P::acting, false, false, false, false, Expression::acting,
         "正在执行"},
        {"thinking", Phase::hidden(), Status::running(), P::thinking, false, false, false, false, Expression::thinking,
         "正在思考"},
        {"cancelled", Phase::hidden(), Status::cancelled(), P::thinking, false, false, false, false, Expression::sleep,
         "已停止"},
        {"failed", Phase::hidden(), Status::failed("x"), P::thinking, false, false, false, false, Expression::sad,
         "需要处理"},
        {"failed asking", Phase::hidden(), Status::failed("x"), P::thinking, false, true, false, false, Expression::sad,
         "需要处理"},
        {"done folded", Phase::hidden(), Status::done(), P::thinking, false, false, false, true, Expression::idle,
         "已完成"},
        {"done", Phase::hidden(), Status::done(), P::thinking, false, false, false, false, Expression::happy, "已完成"},
    };
    for (const Case &c : cases) {
        FakeAgentTaskManager board;
        // A row without a status leaves the board empty, which is how "nothing" reaches the hidden
        // face.
        if (c.status) {
            AgentTask *task = makeTask();
            task->setStatus(*c.status);
            task->setPhase(c.phase);
            if (c.approval)
                task->setPendingApproval(approval());
            if (c.question)
                task->setPendingQuestion(question());
            if (c.input)
                task->setPendingInput(input());
            board.setTasks({task});
        }
        AssistantPresentation presentation(clock, AssistantPresentation::PlaySound());
        presentation.attach(&board);
        // Folding comes before the row's command is set, because toggling while a command shows
        // would open that command's details instead of folding the done result.
        if (c.folded)
            presentation.toggleBubble();
        presentation.setCommand(c.command);
        EXPECT_EQ(presentation.avatarExpression(), c.expression) << c.name;
        EXPECT_EQ(presentation.stateLabel(), c.label) << c.name;
    }
}

// Key actions are listed oldest first, without repeated titles and at most two. For A, B, A the
// later A counts, so the list is B, A and not A, B; for A, B, C the oldest drops out.
TEST_F(AssistantDerivationsTest, KeyActionsKeepTheLastTwoTitlesAtTheirLatestPlace)
{
    struct Case {
        QStringList titles;
        QStringList keyActions;
    };
    const Case cases[] = {
        {{"A", "B", "A"}, {"B", "A"}},
        {{"A", "B", "C"}, {"B", "C"}},
        {{"A"}, {"A"}},
        {{}, {}},
    };
    for (const Case &c : cases) {
        AgentTask *task = makeTask();
        QList<AgentTask::Step> steps;
        steps.append(
            AgentTask::Step{QUuid::createUuid(), AgentTask::Step::Kind::note, "开始", {}, false, false, {}, {}});
        for (const QString &title : c.titles) {
            // Every key action is followed by a step that is not one. These must not appear among
            // the key actions, yet they count as activity and supply the last activity title.
            steps.append(activityStep(title));
            steps.append(activityStep(title + "（只读）", false));
        }
        task->setSteps(steps);
        EXPECT_EQ(titles(AssistantPresentation::keyActionSteps(*task)), c.keyActions)
            << c.titles.join(',').toStdString();
        // Two activity steps per title; the opening note is left out, so a row without titles
        // gives 0 and no last title.
        EXPECT_EQ(AssistantPresentation::activitySteps(*task).size(), 2 * c.titles.size());
        EXPECT_EQ(AssistantPresentation::lastActivityTitle(*task),
                  c.titles.isEmpty() ? std::nullopt : std::optional<QString>(c.titles.last() + "（只读）"));
    }
}

// A running step comes first: below 8 s it is narrated, from 8 s on its waiting text picks the
// sentence. With none running, a phase of 8 s or more blames the model. Otherwise the last step
// decides, by whether it failed or finished, and a task with no activity gets the opening reply.
TEST_F(AssistantDerivationsTest, TheWaitingSentenceSaysWhatTheTaskWaitsFor)
{
    struct Case {
        const char *name;
        QList<AgentTask::Step> steps;
        qint64 sinceStepMs;
        qint64 sincePhaseMs;
        QString sentence;
    };
    const AgentTask::Step note{QUuid::createUuid(), AgentTask::Step::Kind::note, "开始", {}, false, false, {}, {}};
    const QString openTitle = QStringLiteral("打开网页：example.com");
    // In "newest running wins" the running step is followed by a failed one and the phase is 9 s
    // old, yet the running step is still narrated. Rows that call narration() check which title is
    // chosen, not its wording.
    const Case cases[] = {
        {"running, 7.9 s",
         {activityStep(openTitle, true, false, false, "正在等待网页打开")},
         7900,
         0,
         AssistantActivity::narration(openTitle)},
        {"running, 8.0 s",
         {activityStep(openTitle, true, false, false, "正在等待网页打开")},
         8000,
         0,
         "还在等网页打开，稍等一下。"},
        {"local operation",
         {activityStep("运行命令", false, false, false, "正在等待本机操作完成")},
         8000,
         0,
         "这一步还在运行，我在等它完成。"},
        {"tool return",
         {activityStep("查看屏幕内容", false, false, false, "正在等待操作返回")},
         9000,
         0,
         "这一步还没返回结果，我继续等一下。"},
        {"newest running wins",
         {activityStep("查看屏幕内容", false, false), activityStep("运行命令", false, true, true)},
         7000,
         9000,
         AssistantActivity::narration("查看屏幕内容")},
        {"all done, model slow",
         {activityStep("运行命令", false, true, true)},
         9000,
         8000,
         "还在等模型回复，稍等一下。"},
        {"no step", {note}, 0, 7900, "收到，我先看看怎么处理。"},
        {"no step, model slow", {}, 0, 8000, "还在等模型回复，稍等一下。"},
        {"last failed", {activityStep("运行命令", false, true, true)}, 9000, 100, "这一步没完成，我再看看。"},
        {"last done",
         {activityStep("运行命令", false, true, true), activityStep("查看屏幕内容", false, true)},
         9000,
         100,
         "我在确认接下来怎么做。"},
    };
    for (const Case &c : cases) {
        AgentTask *task = makeTask();
        task->setSteps(c.steps);
        // The steps started at the clock's time.
        const QDateTime now = clock.now().addMSecs(c.sinceStepMs);
        // Counts back from the same moment, so step and phase ages are independent: with 9000 and
        // 8000 the phase began 1 s after the step.
        task->setPhaseStartedAt(now.addMSecs(-c.sincePhaseMs));
        EXPECT_EQ(AssistantPresentation::waitingSentence(*task, now), c.sentence) << c.name;
    }
}
