/*
 * Exercises the voice-command side of AssistantPresentation: which phase is current, the texts and
 * times kept with it, the cues it plays and when a success hides itself. A test uses either the
 * fixture's model, whose cues are recorded, or one fresh presentation per table row, so that no
 * state leaks between rows. Both run on the fixture's virtual clock, so a delay passes only when a
 * test advances it. Setters take effect at once and are checked right after the call, while a
 * dismissal needs advance or advanceMs, which also let its timer start and wake.
 */
#include "AssistantModelFixture.h"

#include <QSignalSpy>

namespace {

class AssistantCommandTest : public AssistantModelFixture {};

using namespace std::chrono_literals;

// The title and the waiting text differ so that a check can tell them apart: the title stands in
// for a missing transcript, the waiting text shows after 8 s of working.
const AssistantActivity kOpenURL{QStringLiteral("打开网页：example.com"), QStringLiteral("正在等待网页打开"), false};

} // namespace

// Listening set on top of listening counts as a new command only for the generation. The
// transcript, the change time and the audio level stay, and the single recorded cue belongs to the
// first call.
TEST_F(AssistantCommandTest, ListeningAgainKeepsTheTranscriptAndPlaysNothingButBumpsTheGeneration)
{
    model.setCommand(Phase::listening());
    model.updateCommandTranscript(QStringLiteral("打开 浏览器"));
    model.audio().setLevel(0.7f);
    const QDateTime changedAt = model.commandChangedAt();
    const qint64 generation = model.commandGeneration();
    // Without this second both calls would share one virtual time, and the unchanged
    // commandChangedAt below would prove nothing.
    advance(1s);

    model.setCommand(Phase::listening());
    EXPECT_EQ(model.commandGeneration(), generation + 1);
    EXPECT_EQ(cues, QStringList{"listening"});
    EXPECT_EQ(model.commandTranscript(), "打开 浏览器");
    EXPECT_EQ(model.commandChangedAt(), changedAt);
    EXPECT_FLOAT_EQ(model.audio().level(), 0.7f);
}

// Fills the command fields and the task selection from an earlier command, then checks that
// listening resets them and stamps a new time. Compare the test above, where the previous phase
// was already listening and the transcript survived.
TEST_F(AssistantCommandTest, ListeningAfterAnotherPhaseStartsAFreshCommand)
{
    model.setCommand(Phase::working());
    model.updateCommandTranscript(QStringLiteral("查天气"));
    model.setCommandAction(kOpenURL);
    // No delay is passed, so the success is still on screen after the 2 s below and listening
    // really follows another phase.
    model.setCommand(Phase::success(), std::nullopt, QStringLiteral("晴，25 度"));
    model.setCommandDetailsExpanded(true);
    model.setExpanded(true);
    model.setSelectedTaskID(QStringLiteral("T1"));
    advance(2s);

    model.setCommand(Phase::listening());
    EXPECT_EQ(model.command(), Phase::listening());
    EXPECT_FALSE(model.expanded());
    EXPECT_FALSE(model.selectedTaskID());
    EXPECT_TRUE(model.commandTranscript().isEmpty());
    EXPECT_FALSE(model.commandAction());
    EXPECT_TRUE(model.commandResult().isEmpty());
    EXPECT_FALSE(model.commandDetailsExpanded());
    EXPECT_EQ(model.commandChangedAt(), clock.now());
}

// An error that interrupts a working command keeps the texts that explain it. An error coming out
// of the hidden phase has no command of its own, so what an earlier one left behind must go.
TEST_F(AssistantCommandTest, AnErrorClearsStaleTextsOnlyWhenNoCommandWasOnScreen)
{
    struct Case {
        Phase before;
        bool cleared;
    };
    const Case cases[] = {{Phase::hidden(), true}, {Phase::working(), false}};
    for (const Case &c : cases) {
        AssistantPresentation presentation(clock, AssistantPresentation::PlaySound());
        // Seeds a result before the phase under test. In the working row this result must still be
        // there after both the working and the error phase.
        presentation.setCommand(Phase::success(), std::nullopt, QStringLiteral("晴"));
        presentation.setCommand(c.before);
        // The plain setter is needed here because updateCommandTranscript ignores text while the
        // command is hidden, which would leave the first row with no transcript to clear.
        presentation.setCommandTranscript(QStringLiteral("查天气"));
        presentation.setCommandAction(kOpenURL);
        presentation.setCommand(Phase::error(QStringLiteral("网络断开")));
        EXPECT_EQ(presentation.commandTranscript().isEmpty(), c.cleared) << int(c.before.kind);
        EXPECT_EQ(!presentation.commandAction(), c.cleared) << int(c.before.kind);
        EXPECT_EQ(presentation.commandResult().isEmpty(), c.cleared) << int(c.before.kind);
        EXPECT_EQ(presentation.statusText(clock.now()), "网络断开");
    }
}

// A cue belongs to a change of phase, not to a call: success twice gives one "done", and hiding is
// silent. Errors compare by their message too, so 断开 followed by 超时 calls for attention twice.
TEST_F(AssistantCommandTest, EachTransitionPlaysItsCueOnce)
{
    struct Case {
        const char *name;
        QList<Phase> phases;
        QStringList cues;
    };
    const Case cases[] = {
        {"success twice", {Phase::success(), Phase::success()}, {"done"}},
        {"two commands",
         {Phase::working(), Phase::success(), Phase::working(), Phase::success()},
         {"working", "done", "working", "done"}},
        {"same error", {Phase::error("断开"), Phase::error("断开")}, {"attention"}},
        {"another error", {Phase::error("断开"), Phase::error("超时")}, {"attention", "attention"}},
        {"a whole command",
         {Phase::listening(), Phase::working(), Phase::working(), Phase::hidden(), Phase::hidden()},
         {"listening", "working"}},
    };
    for (const Case &c : cases) {
        QStringList played;
        // Each row records into its own list, which outlives the presentation that writes to it
        // because it is declared first.
        AssistantPresentation presentation(clock, [&](Cue cue) { played.append(cueName(cue)); });
        for (const Phase &phase : c.phases)
            presentation.setCommand(phase);
        EXPECT_EQ(played, c.cues) << c.name;
    }
}

// An identical error is not a new event, so its time and cue stay as they were, but the audio
// level still falls to 0. Repeated listening differs in that it keeps the level. A different
// message counts as a new error, with its own time and cue.
TEST_F(AssistantCommandTest, ARepeatedErrorKeepsItsTimeButDropsTheLevel)
{
    model.setCommand(Phase::listening());
    model.setCommand(Phase::error(QStringLiteral("没有识别到指令")));
    const QDateTime first = clock.now();
    advance(1s);
    // Raises the level after the first error, so the zero below can only come from the repeated
    // one.
    model.audio().setLevel(0.8f);

    model.setCommand(Phase::error(QStringLiteral("没有识别到指令")));
    EXPECT_EQ(model.commandChangedAt(), first);
    EXPECT_FLOAT_EQ(model.audio().level(), 0.0f);
    EXPECT_EQ(cues, (QStringList{"listening", "attention"}));

    advance(1s);
    model.setCommand(Phase::error(QStringLiteral("命令执行超时，已取消等待")));
    EXPECT_EQ(model.commandChangedAt(), clock.now());
    EXPECT_EQ(cues, (QStringList{"listening", "attention", "attention"}));
}

// The requested delay in seconds is held between 1.5 s and 3 s: 0.5 becomes 1500 ms, 2.0 stays
// 2000 ms and 10.0 becomes 3000 ms. With no delay given, the success stays.
TEST_F(AssistantCommandTest, ASuccessHidesAfterItsDelayKeptWithinBounds)
{
    struct Case {
        std::optional<double> dismissAfter;
        std::optional<qint64> hidesAtMs;
    };
    const Case cases[] = {{0.5, 1500}, {2.0, 2000}, {10.0, 3000}, {std::nullopt, std::nullopt}};
    for (const Case &c : cases) {
        QStringList played;
        AssistantPresentation presentation(clock, [&](Cue cue) { played.append(cueName(cue)); });
        presentation.setCommand(Phase::working());
        presentation.updateCommandTranscript(QStringLiteral("打开日历"));
        presentation.setCommand(Phase::success(), c.dismissAfter, QStringLiteral("已打开"));
        const QDateTime changedAt = presentation.commandChangedAt();
        const qint64 generation = presentation.commandGeneration();
        // A row that must not hide is watched for a full minute, far beyond the 3 s upper bound.
        const qint64 due = c.hidesAtMs.value_or(60000);
        // Stops 1 ms short and then takes the last one, so a dismissal that is early or late by a
        // single millisecond fails. For the first row that means still shown at 1499 ms and hidden
        // at 1500 ms.
        advanceMs(due - 1);
        EXPECT_EQ(presentation.command(), Phase::success()) << due;
        advanceMs(1);
        EXPECT_EQ(presentation.command(), c.hidesAtMs ? Phase::hidden() : Phase::success()) << due;
        // Hidden by itself: no cue, same generation, and the texts and time stay for the fading bubble.
        EXPECT_EQ(played, (QStringList{"working", "done"}));
        EXPECT_EQ(presentation.commandGeneration(), generation);
        EXPECT_EQ(presentation.commandChangedAt(), changedAt);
        EXPECT_EQ(presentation.commandResult(), "已打开");
        EXPECT_EQ(presentation.commandTranscript(), "打开日历");
    }
}

// Two separate holds keep a success on screen past its 2 s: the held bubble and the open details.
// They overlap here, and ending the first must not hide the bubble while the second is in force.
TEST_F(AssistantCommandTest, AHeldBubbleOrOpenDetailsPostponeTheDismissal)
{
    model.setCommand(Phase::success(), 2.0, QStringLiteral("好了"));
    model.setHoldingBubble(true);
    advanceMs(1000);
    model.setCommandDetailsExpanded(true);
    // Virtual time is now 6 s, well past the due time, so from here on only the holds keep the
    // success visible.
    advanceMs(5000);
    EXPECT_EQ(model.command(), Phase::success());

    model.setHoldingBubble(false);
    advanceMs(2000);
    EXPECT_EQ(model.command(), Phase::success()) << "the details are still open";

    model.setCommandDetailsExpanded(false);
    const QDateTime released = clock.now();
    QDateTime hiddenAt;
    // Notes the virtual time of the hide itself, since the clock reads 250 ms after the release by
    // the time the checks run.
    QObject::connect(&model, &AssistantPresentation::commandChanged, &model, [&] { hiddenAt = clock.now(); });
    advanceMs(250);
    // Must come before the timing check: had nothing hidden, hiddenAt would be invalid, msecsTo
    // would return 0 and the limit would be met anyway.
    EXPECT_EQ(model.command(), Phase::hidden());
    // The hide may lag the release by up to 250 ms; it need not come in the same turn.
    EXPECT_LE(released.msecsTo(hiddenAt), 250);
}

// A dismissal belongs to the success that started it. Whatever phase comes next must not be hidden
// by it, whether it was still waiting for its time or was overdue and held back.
TEST_F(AssistantCommandTest, ANewPhaseCancelsAPendingOrHeldDismissal)
{
    // Pending: a working phase replaces the success before it hides.
    model.setCommand(Phase::success(), 0.5);
    // Leaves 500 ms of the 1500 ms delay, so the dismissal is still pending when working arrives.
    advanceMs(1000);
    model.setCommand(Phase::working());
    advanceMs(10000);
    EXPECT_EQ(model.command(), Phase::working());

    // Held past its time, then superseded, then released.
    model.setCommand(Phase::success(), 0.5);
    model.setHoldingBubble(true);
    advanceMs(4000);
    // The new phase is again a success, so comparing phases alone could not tell the two apart. It
    // has no delay, so it must stay even after the hold ends with the old dismissal long overdue.
    model.setCommand(Phase::success(), std::nullopt, QStringLiteral("第二条"));
    model.setHoldingBubble(false);
    advanceMs(10000);
    EXPECT_EQ(model.command(), Phase::success());
    EXPECT_EQ(model.commandResult(), "第二条");
}

// Covers the tie in which the new phase is set at the very instant the timer fires, too late to
// stop it from waking.
TEST_F(AssistantCommandTest, ANewPhaseAtTheMomentTheDismissalWakesWins)
{
    // The 0.5 s is raised to the 1.5 s minimum, which makes the dismissal fall due together with
    // the callback scheduled below.
    model.setCommand(Phase::success(), 0.5);
    // Scheduled before the dismissal's sleep starts, so it runs first at 1.5 s: the woken dismissal sees its token.
    clock.schedule(1500ms, [this] { model.setCommand(Phase::working()); });
    advanceMs(1500);
    EXPECT_EQ(model.command(), Phase::working());
    // The extra 5 s show that the superseded dismissal was dropped and not merely put off.
    advanceMs(5000);
    EXPECT_EQ(model.command(), Phase::working());
}

// Recognised text is accepted while listening or working and ignored in the other phases. Accepted
// text is trimmed at both ends only, so "  打开 日历\n" becomes "打开 日历" with its inner space. Text
// that is blank after trimming leaves the previous transcript alone.
TEST_F(AssistantCommandTest, TheTranscriptFollowsOnlyWhileTheCommandIsHeardOrWorked)
{
    struct Case {
        Phase phase;
        QString text;
        QString expected;
    };
    const Case cases[] = {
        {Phase::listening(), QStringLiteral("  打开 日历\n"), QStringLiteral("打开 日历")},
        {Phase::working(), QStringLiteral("打开日历吧"), QStringLiteral("打开日历吧")},
        {Phase::working(), QStringLiteral(" \n\t "), QStringLiteral("之前")},
        {Phase::success(), QStringLiteral("打开日历吧"), QStringLiteral("之前")},
        {Phase::error(QStringLiteral("失败")), QStringLiteral("打开日历吧"), QStringLiteral("之前")},
        {Phase::hidden(), QStringLiteral("打开日历吧"), QStringLiteral("之前")},
    };
    for (const Case &c : cases) {
        AssistantPresentation presentation(clock, AssistantPresentation::PlaySound());
        presentation.setCommand(Phase::listening());
        // The known starting value 之前 tells an ignored update apart from one that emptied the
        // transcript.
        presentation.updateCommandTranscript(QStringLiteral("之前"));
        presentation.setCommand(c.phase);
        presentation.updateCommandTranscript(c.text);
        EXPECT_EQ(presentation.commandTranscript(), c.expected) << c.text.toStdString();
    }
}

// Working changes to a waiting text at exactly 8000 ms, while 7900 ms still shows the ordinary
// one. The text is the action's own if there is one, otherwise the one about the speech service.
// Listening has no such limit, as its row at 9000 ms shows.
TEST_F(AssistantCommandTest, TheStatusLineWaitsEightSecondsBeforeItsWaitingTexts)
{
    struct Case {
        Phase phase;
        std::optional<AssistantActivity> action;
        qint64 elapsedMs;
        QString result;
        QString status;
    };
    const Case cases[] = {
        {Phase::hidden(), {}, 0, {}, ""},
        {Phase::listening(), {}, 9000, {}, "收音中"},
        {Phase::working(), {}, 7900, {}, "正在识别指令"},
        {Phase::working(), {}, 8000, {}, "正在等待语音服务响应"},
        {Phase::working(), kOpenURL, 7900, {}, "执行中"},
        {Phase::working(), kOpenURL, 8000, {}, "正在等待网页打开"},
        {Phase::success(), {}, 0, {}, "已完成"},
        {Phase::success(), {}, 0, "晴", "晴"},
        {Phase::error("命令识别失败: 断开"), {}, 0, {}, "命令识别失败: 断开"},
    };
    for (const Case &c : cases) {
        AssistantPresentation presentation(clock, AssistantPresentation::PlaySound());
        // Set before the phase, so these rows also rely on working keeping an action that is
        // already there.
        presentation.setCommandAction(c.action);
        presentation.setCommand(c.phase, std::nullopt, c.result);
        // The elapsed time is passed in as an argument; the clock itself stands still, so no timer
        // takes part.
        EXPECT_EQ(presentation.statusText(clock.now().addMSecs(c.elapsedMs)), c.status) << c.elapsedMs;
    }
}

// The 8 s are counted from commandChangedAt. An action that starts 9 s into the phase would show
// its waiting text straight away, so the caller stamps the time again and the action gets its own
// 8 s.
TEST_F(AssistantCommandTest, AnActionStartedLateRestampsTheStatusClock)
{
    model.setCommand(Phase::working());
    advance(9s);
    EXPECT_EQ(model.statusText(clock.now()), "正在等待语音服务响应");

    model.setCommandAction(kOpenURL);
    model.setCommandChangedAt(clock.now());
    EXPECT_EQ(model.statusText(clock.now().addMSecs(7900)), "执行中");
    EXPECT_EQ(model.statusText(clock.now().addMSecs(8000)), "正在等待网页打开");
}

// The first non-empty source wins: transcript, then the action's title, then a fixed text for the
// phase. An error's message does not become the title, since the status line carries it.
TEST_F(AssistantCommandTest, TheTitleFallsBackFromTranscriptToActionToThePhase)
{
    struct Case {
        Phase phase;
        QString transcript;
        std::optional<AssistantActivity> action;
        QString title;
    };
    const Case cases[] = {
        {Phase::working(), "打开日历", kOpenURL, "打开日历"},
        {Phase::working(), "", kOpenURL, "打开网页：example.com"},
        {Phase::listening(), "", {}, "正在听…"},
        {Phase::working(), "", {}, "语音指令"},
        {Phase::error("x"), "", {}, "语音指令"},
    };
    for (const Case &c : cases) {
        AssistantPresentation presentation(clock, AssistantPresentation::PlaySound());
        // The phase goes first because entering listening, or an error from hidden, clears the
        // transcript and action that the next two calls set.
        presentation.setCommand(c.phase);
        presentation.setCommandTranscript(c.transcript);
        presentation.setCommandAction(c.action);
        EXPECT_EQ(presentation.commandTitle(), c.title);
    }
}

// Answering needs both the voice flag and a question on the focused task, whatever the phase. It
// takes the bubble from the command, except for an error, which must stay visible. The quick style
// needs a visible command without the voice flag, so listening by voice with no question shows the
// command but keeps the agent style.
TEST_F(AssistantCommandTest, AnsweringAQuestionByVoiceHandsTheBubbleAndFaceToTheTask)
{
    struct Case {
        Phase phase;
        bool byVoice;
        bool focusedQuestion;
        bool answering;
        bool showsCommand;
        AgentFaceStyle style;
    };
    const Case cases[] = {
        {Phase::hidden(), false, false, false, false, AgentFaceStyle::agent},
        {Phase::hidden(), true, true, true, false, AgentFaceStyle::agent},
        {Phase::listening(), false, true, false, true, AgentFaceStyle::quick},
        {Phase::listening(), true, false, false, true, AgentFaceStyle::agent},
        {Phase::listening(), true, true, true, false, AgentFaceStyle::agent},
        {Phase::working(), true, true, true, false, AgentFaceStyle::agent},
        {Phase::success(), true, true, true, false, AgentFaceStyle::agent},
        {Phase::success(), false, false, false, true, AgentFaceStyle::quick},
        {Phase::error("x"), true, true, true, true, AgentFaceStyle::agent},
    };
    for (const Case &c : cases) {
        // Declared before the presentation that attaches to it, so it is destroyed after it.
        FakeAgentTaskManager board;
        AgentTask *task = makeTask();
        if (c.focusedQuestion)
            task->setPendingQuestion(question());
        board.setTasks({task});
        board.setAnsweringByVoice(c.byVoice);
        AssistantPresentation presentation(clock, AssistantPresentation::PlaySound());
        presentation.attach(&board);
        presentation.setCommand(c.phase);
        const std::string name =
            std::to_string(int(c.phase.kind)) + (c.byVoice ? " by voice" : "") + (c.focusedQuestion ? " question" : "");
        EXPECT_EQ(presentation.isAnsweringQuestion(), c.answering) << name;
        EXPECT_EQ(presentation.showsCommand(), c.showsCommand) << name;
        EXPECT_EQ(presentation.avatarStyle(), c.style) << name;
    }
}

// The fixture's model starts unattached, and this test leaves it so: the questions about the task
// must have an answer without a manager to ask.
TEST_F(AssistantCommandTest, WithoutAManagerNobodyIsAnsweringAndTheStyleFollowsTheCommand)
{
    model.setCommand(Phase::working());
    EXPECT_FALSE(model.isAnsweringQuestion());
    EXPECT_TRUE(model.showsCommand());
    EXPECT_EQ(model.avatarStyle(), AgentFaceStyle::quick);
}

TEST_F(AssistantCommandTest, EveryPublishedChangeIsAnnouncedOnce)
{
    // Moves away from the construction time, so that the stamp taken by listening can count as a
    // change.
    advance(1s);
    QSignalSpy changed(&model, &AssistantPresentation::changed);
    QSignalSpy commandChanged(&model, &AssistantPresentation::commandChanged);
    QSignalSpy transcriptChanged(&model, &AssistantPresentation::commandTranscriptChanged);
    model.setCommand(Phase::listening());
    EXPECT_EQ(commandChanged.size(), 1);
    // Taken as a baseline because the exact number of general signals for a phase change is left
    // open; only a minimum of two is required.
    const qsizetype afterListening = changed.size();
    EXPECT_GE(afterListening, 2) << "the phase and its change time";
    model.updateCommandTranscript(QStringLiteral("打开"));
    model.updateCommandTranscript(QStringLiteral("打开"));
    EXPECT_EQ(transcriptChanged.size(), 1);
    // The two equal updates add one general signal between them: the first pairs it with
    // commandTranscriptChanged, the second changes nothing and stays silent.
    EXPECT_EQ(changed.size(), afterListening + 1);
}
