/*
 * Drives the assistant panel's view against the model, manager and clock its fixture supplies, and
 * checks when the bubble mounts, fades and unmounts, what it shows and where it takes input. A
 * test changes the model or a task, or acts on a widget, lets the view catch up through settle()
 * or advanceTo(), then reads the result from the view. The view's two callbacks write into one
 * shared list, so the order of reports can be checked as well. makeView() must run before view is
 * used, and startTimeline() must precede an advanceTo() that counts from a particular change.
 */
#include "AssistantPanelFixture.h"

#include "ui/WidgetTestKit.h"
#include "ui/assistant/AgentFace.h"
#include "ui/assistant/AgentResponseBubble.h"
#include "ui/assistant/AgentTaskPanelView.h"
#include "ui/assistant/AssistantAvatar.h"
#include "ui/assistant/AssistantBubbleScroll.h"
#include "ui/assistant/AssistantCommandBubble.h"
#include "ui/assistant/AssistantPanelWidgets.h"

#include <QScrollBar>

#include <memory>

using namespace std::chrono_literals;

namespace {

class AgentTaskPanelViewTest : public AssistantPanelFixture {
protected:
    // Builds the view at a fixed 352 by 500, on which the geometry test's numbers depend. The list
    // is cleared last, so the reports caused by construction and the first layout don't reach a
    // test's expectations.
    void makeView()
    {
        attach();
        view = std::make_unique<AgentTaskPanelView>(
            &manager, model, environment(),
            [this](double height) { events.append(QStringLiteral("height %1").arg(height)); },
            [this](bool mounted) { events.append(mounted ? QStringLiteral("mount") : QStringLiteral("unmount")); });
        view->resize(352, 500);
        view->show();
        settle();
        events.clear();
    }
    // The filter matches substrings, so "unmount" is kept as well as "mount" while the "height
    // ..." entries drop out.
    QStringList mountEvents() const { return events.filter(QStringLiteral("mount")); }
    // Takes a point on the timeline, not a step: after advanceTo(34), advanceTo(35) moves the
    // clock by 1 ms. A point earlier than the time already reached would give a negative step. The
    // first settle() lets pending work run, and perhaps set its timers, before time moves; the
    // second delivers what came due.
    void advanceTo(qint64 ms)
    {
        settle();
        clock.advance(Clock::Duration(ms) - (clock.elapsed() - m_start));
        settle();
    }
    // Until this is called m_start is zero, and advanceTo() counts from the clock's own zero.
    void startTimeline() { m_start = clock.elapsed(); }

    // As a member of the derived class the view is destroyed before the model, manager, settings
    // and clock it refers to, which belong to the base fixtures.
    std::unique_ptr<AgentTaskPanelView> view;
    QStringList events;

private:
    Clock::Duration m_start{0};
};

} // namespace

TEST_F(AgentTaskPanelViewTest, TheBubbleMountsThenFadesInAndFadesOutThenUnmounts)
{
    makeView();
    EXPECT_FALSE(view->bubbleMounted());
    startTimeline();
    model.setCommand(Phase::listening());
    // Read without settling first: the mount report has to come from within setCommand().
    EXPECT_EQ(mountEvents(), QStringList{QStringLiteral("mount")}) << "reported before the fade begins";
    EXPECT_TRUE(view->bubbleMounted());
    EXPECT_TRUE(view->commandBubble());
    EXPECT_FALSE(view->bubbleVisible());
    // Mounting and fading are separate steps. The bubble stays invisible for 35 ms after the
    // mount, then fades in over 220 ms, so it is complete at 255 and not yet at 254.
    advanceTo(34);
    EXPECT_FALSE(view->bubbleVisible());
    advanceTo(35);
    EXPECT_TRUE(view->bubbleVisible());
    EXPECT_LT(view->bubbleProgress(), 0.2);
    advanceTo(35 + 219);
    EXPECT_LT(view->bubbleProgress(), 1.0);
    advanceTo(35 + 220);
    EXPECT_DOUBLE_EQ(view->bubbleProgress(), 1.0);

    // The pointer holds the bubble; closing keeps the content and releases the hold once it is gone.
    view->setHovering(true);
    ASSERT_TRUE(model.holdingBubble());
    events.clear();
    startTimeline();
    model.setCommand(Phase::hidden());
    EXPECT_FALSE(view->bubbleVisible());
    EXPECT_TRUE(view->commandBubble()) << "a closing bubble keeps what it showed";
    // Closing has two ends: the fade reaches zero at 200 ms, but the unmount and the release of
    // the hold wait until 220 ms. Between the two the bubble is transparent yet still mounted.
    advanceTo(199);
    EXPECT_GT(view->bubbleProgress(), 0.0);
    advanceTo(200);
    EXPECT_DOUBLE_EQ(view->bubbleProgress(), 0.0);
    EXPECT_TRUE(view->bubbleMounted());
    EXPECT_TRUE(model.holdingBubble());
    advanceTo(219);
    EXPECT_TRUE(mountEvents().isEmpty());
    advanceTo(220);
    EXPECT_EQ(mountEvents(), QStringList{QStringLiteral("unmount")});
    EXPECT_FALSE(view->bubbleMounted());
    EXPECT_FALSE(model.holdingBubble());
}

TEST_F(AgentTaskPanelViewTest, ReopeningWhileClosingKeepsTheBubbleMounted)
{
    makeView();
    model.setCommand(Phase::listening());
    advanceTo(300);
    startTimeline();
    model.setCommand(Phase::hidden());
    // 100 ms is well inside the 220 ms that closing takes, so the pending unmount has to be
    // dropped when the command comes back.
    advanceTo(100);
    model.setCommand(Phase::listening());
    // 300 ms after the reopening, past the 255 ms a full opening takes, and also past the point at
    // which the abandoned close would have unmounted the bubble.
    advanceTo(400);
    // Reopening reports a second mount without an unmount in between, so a receiver of these
    // reports must accept two mounts in a row.
    EXPECT_EQ(mountEvents(), (QStringList{QStringLiteral("mount"), QStringLiteral("mount")}));
    EXPECT_TRUE(view->bubbleMounted());
    EXPECT_DOUBLE_EQ(view->bubbleProgress(), 1.0);
}

TEST_F(AgentTaskPanelViewTest, ReduceMotionOpensAndClosesAtOnce)
{
    // The environment hands this over as a function that reads the member, so the view sees its
    // current value and not a copy.
    reduceMotion = true;
    makeView();
    model.setCommand(Phase::listening());
    EXPECT_TRUE(view->bubbleVisible());
    EXPECT_DOUBLE_EQ(view->bubbleProgress(), 1.0);
    model.setCommand(Phase::hidden());
    // The clock is not moved in this test, so both reports and the full progress must arrive
    // without any delay.
    EXPECT_EQ(mountEvents(), (QStringList{QStringLiteral("mount"), QStringLiteral("unmount")}));
    EXPECT_FALSE(view->bubbleMounted());
}

TEST_F(AgentTaskPanelViewTest, AnOpenBubbleFollowsTheFocusAndAClosingOneDoesNot)
{
    AgentTask *first = addTask(QStringLiteral("整理下载文件夹"));
    // The task exists before the view does, so this also covers a view that starts with its bubble
    // open.
    makeView();
    ASSERT_TRUE(view->card());
    EXPECT_EQ(view->card()->task(), first);

    AgentTask *second = addTask(QStringLiteral("订机票"));
    second->setPendingApproval(approval());
    settle();
    EXPECT_EQ(view->displayedTask(), second) << "an open bubble switches at once";
    EXPECT_EQ(view->card()->task(), second);

    model.setCommand(Phase::listening());
    settle();
    EXPECT_TRUE(view->commandBubble()) << "the voice command takes the open bubble";
    model.setCommand(Phase::hidden());
    settle();
    EXPECT_TRUE(view->card());

    // Folding a done task closes the bubble; the bubble keeps its card while the task list changes under it.
    first->setStatus(Status::cancelled());
    second->setPendingApproval(std::nullopt);
    second->setStatus(Status::done());
    settle();
    advanceTo(300);
    model.toggleBubble();
    settle();
    ASSERT_FALSE(model.showsBubble());
    // The list is emptied while the bubble is still closing. The view must hold on to the
    // displayed task itself instead of asking the model again, or the card would change or vanish
    // during the fade.
    manager.setTasks({});
    settle();
    EXPECT_EQ(view->displayedTask(), second) << "the closing bubble keeps its task";
    ASSERT_TRUE(view->card());
    EXPECT_EQ(view->card()->task(), second);
    // Both points here count from the clock's zero, so this is 300 ms after the previous one and
    // past the 220 ms a close takes.
    advanceTo(600);
    EXPECT_FALSE(view->bubbleMounted());
}

TEST_F(AgentTaskPanelViewTest, HoverHoldsOnlyAnOpenBubble)
{
    AgentTask *task = addTask();
    task->setStatus(Status::done());
    makeView();
    model.toggleBubble(); // folds the result
    settle();
    ASSERT_FALSE(model.showsBubble());
    // The revision serves as a change detector: if it stays equal, the ignored hover did not touch
    // the model at all.
    const qint64 revision = model.revision();
    view->setHovering(true);
    EXPECT_FALSE(model.holdingBubble()) << "entering while only the face shows changes nothing";
    EXPECT_EQ(model.revision(), revision);

    model.toggleBubble();
    settle();
    ASSERT_TRUE(model.showsBubble());
    // Here the hover arrives through the face button instead of a direct setHovering() call, so
    // pointing at the face holds the open bubble too.
    WidgetTestKit::hover(view->faceButton());
    settle();
    EXPECT_TRUE(model.holdingBubble());
    EXPECT_GT(model.revision(), revision);
    view->setHovering(false);
    EXPECT_FALSE(model.holdingBubble());
}

// The badge needs both conditions, a finished task and a folded bubble; either one alone leaves it
// off, and opening the result again removes it.
TEST_F(AgentTaskPanelViewTest, TheDoneBadgeShowsForAFoldedResult)
{
    AgentTask *task = addTask();
    makeView();
    EXPECT_FALSE(view->avatar()->showsDoneBadge());
    task->setStatus(Status::done());
    settle();
    EXPECT_FALSE(view->avatar()->showsDoneBadge()) << "the result is still open";
    view->faceButton()->click();
    settle();
    EXPECT_TRUE(view->avatar()->showsDoneBadge());
    view->faceButton()->click();
    settle();
    EXPECT_FALSE(view->avatar()->showsDoneBadge());
}

TEST_F(AgentTaskPanelViewTest, TheFaceCarriesTheStateAndTheGoalAsPlainText)
{
    makeView();
    EXPECT_EQ(view->faceButton()->accessibleName(), QStringLiteral("助理已收起"));
    EXPECT_EQ(view->faceButton()->accessibleDescription(), QStringLiteral("查看对话详情"));
    AgentTask *task = addTask(QStringLiteral("<b>加粗</b> & 发送"));
    settle();
    EXPECT_EQ(view->faceButton()->accessibleName(), model.stateLabel());
    // The goal is escaped and then wrapped in a qt tag. The wrapper makes Qt treat the tooltip as
    // rich text, and the escaping makes the user's own tags appear as typed characters.
    EXPECT_EQ(view->faceButton()->toolTip(), QStringLiteral("<qt>&lt;b&gt;加粗&lt;/b&gt; &amp; 发送</qt>"));
    EXPECT_EQ(view->avatar()->face()->expression(), model.avatarExpression());

    // A click asks the model: a running task's card opens its details.
    view->faceButton()->click();
    EXPECT_TRUE(model.expanded());
    Q_UNUSED(task)
}

TEST_F(AgentTaskPanelViewTest, TheFaceMenuSwitchesSoundAndStopsOrClosesTheTask)
{
    makeView();
    // An empty stored value means the key is removed, which is a different case from a stored
    // false. Square brackets in the expected lines mark a checked item.
    struct Case {
        std::optional<QVariant> stored;
        QStringList lines;
    };
    // Sound counts as on unless a real false is stored: a missing key and the string "off" both
    // leave the item checked. The false case must stay last, because the trigger after the loop
    // starts from it and turns sound on.
    for (const Case &c : QList<Case>{{std::nullopt, {QStringLiteral("[声音反馈]")}},
                                     {QVariant(QStringLiteral("off")), {QStringLiteral("[声音反馈]")}},
                                     {QVariant(true), {QStringLiteral("[声音反馈]")}},
                                     {QVariant(false), {QStringLiteral("声音反馈")}}}) {
        if (c.stored)
            settings.setValue(QStringLiteral("agent.soundEnabled"), *c.stored);
        else
            settings.remove(QStringLiteral("agent.soundEnabled"));
        EXPECT_EQ(menuLines(view->faceMenu()), c.lines);
    }
    menuAction(view->faceMenu(), QStringLiteral("声音反馈"))->trigger();
    EXPECT_EQ(settings.boolValue(QStringLiteral("agent.soundEnabled")), true);

    AgentTask *task = addTask();
    settle();
    EXPECT_EQ(menuLines(view->faceMenu()), (QStringList{QStringLiteral("[声音反馈]"), QStringLiteral("停止任务")}));
    menuAction(view->faceMenu(), QStringLiteral("停止任务"))->trigger();
    settle();
    // The status is set by hand to reach the failed state, in which the menu offers to close the
    // task.
    task->setStatus(Status::failed(QStringLiteral("坏了")));
    settle();
    menuAction(view->faceMenu(), QStringLiteral("关闭"))->trigger();
    settle();
    // The whole list is compared, so switching the sound must not have reached the manager, and
    // the stop must come before the dismissal.
    EXPECT_EQ(manager.calls, (QStringList{QStringLiteral("cancel %1").arg(task->id()),
                                          QStringLiteral("dismissTask %1").arg(task->id())}));
}

TEST_F(AgentTaskPanelViewTest, ContentHeightAndInputRegionFollowTheBubble)
{
    makeView();
    EXPECT_EQ(view->contentHeight(), 10 + 72 + 14);
    // The face keeps 12 px from the right edge and 14 px from the bottom, which puts its top left
    // corner at (268, 414).
    const QRect face(352 - 12 - 72, 500 - 14 - 72, 72, 72);
    EXPECT_EQ(view->inputRegion(), QRegion(face));

    addTask();
    settle();
    ASSERT_TRUE(view->bubbleMounted());
    const QRect bubble = view->bubble()->geometry();
    // QRect::right() and bottom() name the last pixel inside, hence the + 1. The widget's geometry
    // includes a shadow margin on its sides, which is taken off first: the visible bubble ends at
    // x = 312, is 300 wide and reaches y = 420, 6 px below the face's top.
    EXPECT_EQ(bubble.right() + 1 - AgentTaskPanelView::kShadowMargin, 352 - 12 - 28);
    EXPECT_EQ(bubble.width() - 2 * AgentTaskPanelView::kShadowMargin, 300);
    EXPECT_EQ(bubble.bottom() + 1 - AgentTaskPanelView::kShadowMargin, face.top() + 6);
    EXPECT_GT(view->contentHeight(), 96);
    EXPECT_TRUE(events.contains(QStringLiteral("height %1").arg(view->contentHeight())));
    EXPECT_TRUE(view->inputRegion().contains(bubble.center()));
    EXPECT_TRUE(view->inputRegion().contains(face.center()));
    // This is the point (20, 481): below the bubble's 420 and left of the face's 268. A region
    // made from one rectangle around both would wrongly include it.
    EXPECT_FALSE(view->inputRegion().contains(QPoint(20, face.bottom() - 4))) << "left of the face, below the bubble";
}

TEST_F(AgentTaskPanelViewTest, TheCommandBubbleFollowsThePhase)
{
    makeView();
    model.setCommand(Phase::listening());
    advanceTo(300);
    AssistantCommandBubble *bubble = view->commandBubble();
    ASSERT_TRUE(bubble);
    // These pointers are kept through the phase changes below, so the bubble has to update its
    // children in place and not rebuild them.
    auto *headline = WidgetTestKit::requireChild<PlainTextButton>(bubble, QStringLiteral("commandHeadline"));
    auto *status = WidgetTestKit::requireChild<PanelLabel>(bubble, QStringLiteral("commandStatus"));
    auto *listening = WidgetTestKit::requireChild<QLabel>(bubble, QStringLiteral("commandListening"));
    EXPECT_TRUE(status->isHidden()) << "no status line while listening";
    EXPECT_TRUE(listening->isHidden()) << "nothing heard yet";
    EXPECT_EQ(headline->text(), QStringLiteral("正在听…"));

    const QString said = QStringLiteral("把今天下载的所有图片按日期整理到一个新的文件夹里然后压缩发给我");
    model.updateCommandTranscript(said);
    EXPECT_FALSE(listening->isHidden());
    EXPECT_EQ(headline->elideMode(), Qt::ElideLeft);
    // Narrowed so that the transcript cannot fit and the elision becomes visible.
    headline->resize(120, headline->height());
    EXPECT_TRUE(headline->displayedText().startsWith(QStringLiteral("…")));
    EXPECT_TRUE(headline->displayedText().endsWith(QStringLiteral("发给我"))) << "the newest words stay";

    model.setCommand(
        Phase::error(QStringLiteral("语音服务没有响应，请检查网络后再试一次。这段说明很长很长，需要完整显示出来")));
    settle();
    EXPECT_FALSE(status->isHidden());
    EXPECT_EQ(status->text(), model.statusText(clock.now()));
    // Zero means no limit on the lines.
    EXPECT_EQ(status->maxLines(), 0) << "an error shows its whole message";
    auto *close = WidgetTestKit::requireChild<PlainTextButton>(bubble, QStringLiteral("commandClose"));
    EXPECT_FALSE(close->isHidden());

    model.setCommand(Phase::success(), 2.0, QStringLiteral("已打开"));
    settle();
    EXPECT_TRUE(close->isHidden());
    EXPECT_EQ(status->maxLines(), 2);
    EXPECT_EQ(headline->elideMode(), Qt::ElideRight);
    auto *full = WidgetTestKit::requireChild<QLabel>(bubble, QStringLiteral("commandFullTitle"));
    EXPECT_TRUE(full->isHidden());
    // The headline works as a toggle: the first click shows the full title and lifts the two-line
    // limit, the second restores both.
    headline->click();
    EXPECT_TRUE(model.commandDetailsExpanded());
    EXPECT_FALSE(full->isHidden());
    EXPECT_EQ(full->text(), model.commandTitle());
    EXPECT_EQ(status->maxLines(), 0);
    headline->click();
    EXPECT_TRUE(full->isHidden());
    EXPECT_EQ(status->maxLines(), 2);

    // Success hid the close button, so an error is needed to bring it back before it can be
    // clicked.
    model.setCommand(Phase::error(QStringLiteral("出错了")));
    settle();
    close->click();
    EXPECT_EQ(model.command(), Phase::hidden());
}

TEST_F(AgentTaskPanelViewTest, TheStatusLineRedrawsEverySecond)
{
    makeView();
    model.setCommand(Phase::working());
    settle();
    auto *status = WidgetTestKit::requireChild<QLabel>(view->commandBubble(), QStringLiteral("commandStatus"));
    EXPECT_EQ(status->text(), QStringLiteral("正在识别指令"));
    // Two times are involved: the text is chosen from the time of day, set 8 s ahead here, while
    // the redraw comes from the elapsed time that advanceTo() moves.
    clock.setNow(clock.now().addSecs(8));
    advanceTo(1000);
    EXPECT_EQ(status->text(), QStringLiteral("正在等待语音服务响应"));
}

TEST_F(AgentTaskPanelViewTest, BubblesThatFitShowNoScrollBar)
{
    // The approval and file-request bubbles are short: their scroll container shows no bar, native or other.
    struct Case {
        const char *name;
        std::function<void(AgentTask *)> wait;
    };
    const QList<Case> cases{
        {"approval", [this](AgentTask *t) { t->setPendingApproval(approval()); }},
        {"file request",
         [](AgentTask *t) {
             t->setPendingInput(AgentTask::InputRequest{QUuid::createUuid(), QStringLiteral("需要一张发票的照片"),
                                                        QDateTime::currentDateTime()});
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AgentTask *task = addTask(QStringLiteral("把这周的发票整理好发给财务"));
        // The task enters its waiting state before the view is built, so the bubble is laid out
        // with this content from the start.
        c.wait(task);
        makeView();
        settle();
        auto *scroll = view->findChild<AssistantBubbleScroll *>();
        ASSERT_TRUE(scroll);
        // A precondition, not the result: with content at the maximum height or above, the checks
        // below would say nothing about bubbles that fit.
        ASSERT_LT(scroll->contentHeight(), AssistantBubbleScroll::kMaxHeight) << "the content fits";
        EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
        EXPECT_EQ(scroll->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        WidgetTestKit::saveArtifact(WidgetTestKit::grabImage(view.get()),
                                    QStringLiteral("assistant-bubble-") + QString::fromUtf8(c.name).replace(' ', '-'));
        // The view goes first, so it is no longer there when its task is removed, and the next
        // case starts with a new one.
        view.reset();
        manager.setTasks({});
    }
}
