/*
 * Drives the command mode of AppController from the hotkey to the result shown in the panel, with
 * fakes for the realtime session, the tools and the microphones. A first chord opens a session and
 * streams audio to it; a second one ends the input, and the events the test pushes then lead to a
 * tool call, an agent goal, an answer to a waiting task or an error. The fixture hands the
 * controller callbacks that write their arguments into lists, and the tests read those lists
 * afterwards. Time is virtual, so timeouts of 10, 45 and 50 seconds are checked just before and
 * just after they fall due.
 */
#include "DictationFlowFixture.h"
#include "FakeOmniSession.h"

#include "speech/ManagedProxyError.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>

namespace {

using namespace std::chrono_literals;
using State = AppController::DictationState;
using Command = AssistantCommandPhase;
using ToolResult = MacToolRegistry::ToolResult;

const Command kWorking{Command::Kind::working, {}};
const Command kSuccess{Command::Kind::success, {}};

// A voice tool that answers after a while on the test clock; it notes whether its token fired while it ran.
struct ScriptedVoiceTool {
    // One entry per invocation. The token is kept so that a test can compare it with the one the
    // controller holds for the running command.
    struct Call {
        QString name;
        QString argumentsJSON;
        QSet<QString> offered;
        CancelToken token;
    };

    // The parameters are taken by value because the coroutine frame must own them across the
    // sleep. The call is recorded before the first suspension, so a test sees it while the tool is
    // still running.
    QCoro::Task<ToolResult> run(QString name, QString argumentsJSON, QSet<QString> offered, CancelToken cancel)
    {
        calls.append({name, argumentsJSON, offered, cancel});
        // The callback holds a plain pointer to the tool, so the tool must outlive any cancel of
        // this token.
        cancel.onCancel([this] { ++cancelsSeen; });
        // The tool goes on regardless of the cancel, so that a late answer can be checked.
        if (runFor > Clock::Duration(0))
            co_await clock.sleep(runFor);
        co_return ToolResult(result);
    }

    // Has to stay the first member: the fixture builds the tool with {clock}, which fills this
    // aggregate by position and leaves the others at their defaults.
    Clock &clock;
    // Counted in milliseconds, so the default is one second; a test must advance the clock that
    // far before the result appears. Zero skips the sleep and answers at once.
    Clock::Duration runFor{1000};
    ToolResult result{true, QStringLiteral("已打开网页"), false};
    QList<Call> calls;
    int cancelsSeen = 0;
};

// Adds the command services to the dictation fixture. The callbacks capture this, so the object
// must stay at one address; the tests therefore build it in place as a local.
struct CommandFixture : DictationFlowFixture {
    CommandFixture()
    {
        settings.setValue(ModelCatalog::kUseCustomKey, true);
        credentials.set(QStringLiteral("sk-asr"), store.assignment(ModelSlot::dictation)->provider.keyRef);
        // The two entries name their function in different places, one at the top level and one
        // inside a nested object. Both names are expected among the offered tools, so reading only
        // one layout would lose a tool.
        tools = QJsonArray{
            QJsonObject{{"type", "function"}, {"name", "open_url"}},
            QJsonObject{{"type", "function"}, {"function", QJsonObject{{"name", "press_shortcut"}}}},
        };
        VoiceCommandServices services;
        // The fixture keeps a shared reference to the session it hands out, so a test can still
        // push events or read counters after the controller has closed it or moved on.
        services.makeOmniSession = [this](const OmniSessionRequest &request) -> std::shared_ptr<OmniSession> {
            requests.append(request);
            omnis.push_back(std::make_shared<FakeOmniSession>());
            if (sendError)
                omnis.back()->sendError = sendError;
            return omnis.back();
        };
        services.voiceToolsJSON = [this](const std::optional<QString> &bundleID) {
            toolBundles.append(bundleID);
            return tools;
        };
        services.buildPrompt = [](const std::optional<DictationContext> &context) {
            // Puts the front application's name into the prompt, which lets a test see that the
            // context was captured before the session was requested: with Gedit in front the
            // result is "PROMPT Gedit".
            return QStringLiteral("PROMPT ") + (context && context->frontAppName ? *context->frontAppName : "");
        };
        services.runByName = [this](QString name, QString args, QSet<QString> offered, CancelToken cancel) {
            return tool.run(std::move(name), std::move(args), std::move(offered), std::move(cancel));
        };
        services.answerQuestion = [this](const QString &task, const QString &text) { answers.append({task, text}); };
        services.startAgentTask = [this](const QString &goal, const std::optional<DictationContext> &context) {
            goals.append(goal);
            goalContexts.append(context);
        };
        services.setCommandAction = [this](const AssistantActivity &activity, const QDateTime &at) {
            actions.append({activity, at});
        };
        services.updateCommandTranscript = [this](const QString &text) { transcripts.append(text); };
        controller->attachCommandServices(std::move(services));
        drainEvents();
    }

    // The command chord: a start while idle, a stop while listening.
    void chord()
    {
        controller->handleHotkeyToggle(DictationMode::command);
        settle();
    }
    // Lets every woken task run, without moving virtual time.
    static void settle()
    {
        // Several rounds, because a task resumed in one drain may wake another that only a later
        // drain reaches.
        for (int i = 0; i < 4; ++i)
            drainEvents();
    }
    // Started, spoken to and stopped: the audio is committed to an open session.
    void startSpeakAndStop(const QByteArray &audio = QByteArray(3200, 'a'))
    {
        chord();
        // A fatal assertion needs a function returning void, and it leaves only this helper, not
        // the calling test.
        ASSERT_EQ(omnis.size(), 1u);
        audioInput.inject(audio);
        // Marks the recording as audible. Without it, a text answer from the model is not accepted
        // as the user's words.
        controller->applyInputLevel(0.5f);
        drainEvents();
        chord();
    }
    // Uses at(), so asking for a session that was not opened throws instead of reading out of
    // bounds.
    FakeOmniSession &omni(int i = 0) { return *omnis.at(size_t(i)); }
    // Queues the whole list on the first session before any task runs, so events given together
    // arrive in one turn. Use separate calls where the controller should react in between.
    void push(std::initializer_list<OmniEvent> events)
    {
        for (const OmniEvent &event : events)
            omni().push(event);
        settle();
    }
    // Falls back to a default command when nothing has been shown yet, so a comparison fails
    // normally instead of reading an empty list.
    Command lastCommand() const { return agent.commands.isEmpty() ? Command() : agent.commands.last(); }

    QJsonArray tools;
    std::optional<QString> sendError;
    std::deque<std::shared_ptr<FakeOmniSession>> omnis;
    QList<OmniSessionRequest> requests;
    QList<std::optional<QString>> toolBundles;
    ScriptedVoiceTool tool{clock};
    QList<QPair<QString, QString>> answers;
    QStringList goals;
    QList<std::optional<DictationContext>> goalContexts;
    QList<QPair<AssistantActivity, QDateTime>> actions;
    QStringList transcripts;
};

// Holds no state on purpose: the tests create a CommandFixture themselves, and the table tests
// need a fresh one for each case.
class VoiceCommandSessionTest : public ::testing::Test {};

TEST_F(VoiceCommandSessionTest, SessionIsOpenedWithTheCommandSlotToolsAndPrompt)
{
    CommandFixture f;
    f.chord();
    ASSERT_EQ(f.requests.size(), 1);
    const OmniSessionRequest &request = f.requests.first();
    const ModelCatalog::Resolved slot = f.catalog.resolve(ModelSlot::command);
    EXPECT_EQ(request.apiKey, slot.apiKey);
    EXPECT_EQ(request.model, slot.model);
    EXPECT_EQ(request.endpoint, slot.wsEndpoint);
    EXPECT_EQ(request.instructions, QStringLiteral("PROMPT Gedit"));
    // The tools travel as compact JSON bytes, so both the content and the formatting have to
    // match.
    EXPECT_EQ(request.toolsJSON, QJsonDocument(f.tools).toJson(QJsonDocument::Compact));
    EXPECT_EQ(request.transcriptionModel, QStringLiteral("qwen3-asr-flash-realtime"));
    EXPECT_EQ(f.omni().eventsCalls, 1);
    EXPECT_EQ(f.controller->state(), State::streaming);

    // The words heard so far are published and shown in the panel.
    f.push({OmniEvent::makeInputTranscript(QStringLiteral("打开"))});
    EXPECT_EQ(f.controller->liveTranscript(), (LiveTranscript{QStringLiteral("打开"), {}}));
    EXPECT_EQ(f.transcripts, QStringList{QStringLiteral("打开")});
}

TEST_F(VoiceCommandSessionTest, ThePresentationInFrontGivesTheCommandItsStatusLine)
{
    const PresentControl::Status showing{QStringLiteral("LibreOffice Impress"), QStringLiteral("季度汇报"), true};
    // Runs once with a presentation showing and once with no status, in which case the context
    // must hold no status line rather than an empty one.
    for (const std::optional<PresentControl::Status> &answer :
         {std::optional(showing), std::optional<PresentControl::Status>()}) {
        CommandFixture f;
        f.presentControl.statusAnswer = answer;
        f.chord();
        ASSERT_EQ(f.requests.size(), 1);
        // Asked about the front application of the start.
        ASSERT_EQ(f.presentControl.statusQueries.size(), 1);
        EXPECT_EQ(f.presentControl.statusQueries.first().first, f.frontmost.app->bundleID);
        EXPECT_EQ(f.presentControl.statusQueries.first().second, 4242);
        ASSERT_TRUE(f.controller->context());
        EXPECT_EQ(f.controller->context()->presentStatus,
                  answer ? std::optional(PresentControl::promptStatus(*answer)) : std::nullopt);
    }
}

// Follows a function call from the event to the panel. The ok flag alone picks success or error;
// the tool's text becomes the result on success and the error message on failure.
TEST_F(VoiceCommandSessionTest, FunctionCallRunsTheToolAndShowsItsOutcomeOnce)
{
    struct Case {
        const char *name;
        ToolResult result;
        Command shown;
    };
    // An output that reads differently but comes with ok set, so it must be shown as a plain
    // success.
    const QString rehearsal = QStringLiteral("(演练) open_url { url=https://example.com }");
    const Case cases[] = {
        {"tool succeeds", {true, QStringLiteral("已打开网页"), false}, kSuccess},
        {"rehearsal", {true, rehearsal, false}, kSuccess},
        {"tool fails", {false, QStringLiteral("打不开网页"), false}, Command::error(QStringLiteral("打不开网页"))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CommandFixture f;
        f.tool.result = c.result;
        f.startSpeakAndStop();
        EXPECT_EQ(f.lastCommand(), kWorking);
        EXPECT_EQ(f.controller->state(), State::finishing);
        EXPECT_EQ(f.omni().calls.last(), QStringLiteral("finish"));

        // Makes arguments of 330 characters: 28 before the run of x, 300 in it and 2 after. That
        // is longer than the 200 characters the log keeps, while the tool must still receive all
        // of them.
        const QString args =
            QStringLiteral("{\"url\":\"https://example.com/") + QString(300, QLatin1Char('x')) + QStringLiteral("\"}");
        f.push({OmniEvent::makeSubmitted()});
        f.advanceSeconds(3);
        // The call and the response's end arrive in one turn: the call decides.
        f.push({OmniEvent::makeFunctionCall(QStringLiteral("open_url"), args, QStringLiteral("call-1")),
                OmniEvent::makeCompleted()});
        EXPECT_TRUE(f.log.contains(QStringLiteral("[Command] funcall open_url ") + args.left(200)));
        EXPECT_TRUE(f.controller->commandHandled());
        EXPECT_EQ(f.controller->state(), State::postProcessing);
        EXPECT_EQ(f.lastCommand(), kWorking);
        ASSERT_EQ(f.actions.size(), 1);
        EXPECT_EQ(f.actions.first().first, AssistantActivity::forToolCall(QStringLiteral("open_url"), args, {}));
        ASSERT_EQ(f.tool.calls.size(), 1);
        EXPECT_EQ(f.tool.calls.first().argumentsJSON, args);
        EXPECT_EQ(f.tool.calls.first().offered,
                  (QSet<QString>{QStringLiteral("open_url"), QStringLiteral("press_shortcut")}));
        // The tool must get the controller's own task token, otherwise cancelling the command
        // would not reach it.
        EXPECT_EQ(f.tool.calls.first().token, f.probe().commandTaskToken());

        // Exactly the tool's default running time, so its answer arrives now.
        f.advanceSeconds(1);
        EXPECT_EQ(f.controller->state(), State::idle);
        EXPECT_EQ(f.lastCommand(), c.shown);
        if (c.result.ok) {
            EXPECT_EQ(f.agent.dismissDelays.last(), 2.0);
            EXPECT_EQ(f.agent.results.last(), c.result.output);
        }
        // Neither the recognition timer nor the completed response shows anything more.
        const qsizetype shown = f.agent.commands.size();
        // Goes past the 10 s recognition limit that began with the submitted event. The function
        // call must have disarmed it, or a timeout error would replace the result.
        f.advanceSeconds(15);
        EXPECT_EQ(f.agent.commands.size(), shown);
        EXPECT_TRUE(f.goals.isEmpty());
        EXPECT_EQ(f.tool.cancelsSeen, 0);
        EXPECT_TRUE(f.records().isEmpty());
    }
}

TEST_F(VoiceCommandSessionTest, CompletedResponseBecomesAGoalAnAnswerOrNothing)
{
    struct Case {
        const char *name;
        QString transcript; // empty: none arrives
        QString answer;
        bool audible;
        std::optional<QString> waitingTask;
        QString goal;    // empty: none
        QString answer_; // the answer given to the waiting task; empty: none
    };
    const QString nothing = QStringLiteral("没有识别到指令");
    // Covers the choice of text and its filters. A transcript is trimmed and beats the model's
    // answer, even when that answer is the no-command marker. The marker counts in any letter
    // case. Length is measured in graphemes: the thumbs-up with a skin tone takes four UTF-16
    // units but is one character to the reader, so it is refused like any single character.
    const Case cases[] = {
        {"transcript wins over the marker",
         QStringLiteral(" 打开日历 "),
         QStringLiteral("NO_COMMAND"),
         true,
         {},
         QStringLiteral("打开日历"),
         {}},
        {"answer counts when audible",
         {},
         QStringLiteral("  帮我订会议室\n"),
         true,
         {},
         QStringLiteral("帮我订会议室"),
         {}},
        {"answer without audible level", {}, QStringLiteral("帮我订会议室"), false, {}, {}, {}},
        {"marker in lower case", {}, QStringLiteral("no_command"), true, {}, {}, {}},
        {"one character", QStringLiteral("好"), {}, true, {}, {}, {}},
        {"one grapheme of several code units", QStringLiteral("👍🏽"), {}, true, {}, {}, {}},
        {"a task waits for an answer",
         QStringLiteral("明天上午"),
         {},
         true,
         QStringLiteral("task-7"),
         {},
         QStringLiteral("明天上午")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CommandFixture f;
        // With a task waiting, the spoken words go to that task as its answer and must not also
        // start a new goal.
        f.agent.awaitingAnswer = c.waitingTask;
        f.chord();
        ASSERT_EQ(f.omnis.size(), 1u);
        f.audioInput.inject(QByteArray(3200, 'a'));
        if (c.audible)
            f.controller->applyInputLevel(0.5f);
        CommandFixture::settle();
        f.chord();
        if (!c.transcript.isEmpty())
            f.push({OmniEvent::makeInputTranscript(c.transcript)});
        // The answer arrives in pieces.
        const qsizetype half = c.answer.size() / 2;
        // Cuts the answer in two, for example NO_CO and MMAND, so the marker can only be
        // recognised once the pieces have been joined.
        f.push({OmniEvent::makeTextDelta(c.answer.left(half)), OmniEvent::makeTextDelta(c.answer.mid(half)),
                OmniEvent::makeSubmitted(), OmniEvent::makeCompleted()});

        EXPECT_EQ(f.controller->state(), State::idle);
        EXPECT_TRUE(f.tool.calls.isEmpty());
        if (!c.goal.isEmpty()) {
            EXPECT_EQ(f.goals, QStringList{c.goal});
            ASSERT_EQ(f.goalContexts.size(), 1);
            // The goal carries the context captured at the start, so the agent knows which
            // application the user was in.
            ASSERT_TRUE(f.goalContexts.first());
            EXPECT_EQ(f.goalContexts.first()->frontAppName, QStringLiteral("Gedit"));
            EXPECT_TRUE(f.log.contains(QStringLiteral("[Command] 无 funcall → agent goal=") + c.goal));
            EXPECT_EQ(f.lastCommand(), Command::hidden());
        } else if (!c.answer_.isEmpty()) {
            EXPECT_EQ(f.answers, (QList<QPair<QString, QString>>{{*c.waitingTask, c.answer_}}));
            EXPECT_TRUE(f.goals.isEmpty());
            EXPECT_TRUE(f.log.contains(QStringLiteral("[Command] 语音回答 agent 提问: ") + c.answer_));
            EXPECT_EQ(f.lastCommand(), Command::hidden());
        } else {
            EXPECT_TRUE(f.goals.isEmpty());
            EXPECT_TRUE(f.answers.isEmpty());
            // Silence, the marker and too short a text all end with the same message, so the user
            // is told that no command was heard.
            EXPECT_EQ(f.lastCommand(), Command::error(nothing));
        }
        EXPECT_FALSE(f.agent.answeringByVoice());
        EXPECT_TRUE(f.records().isEmpty());
    }
}

TEST_F(VoiceCommandSessionTest, StopBeforeTheSessionOpensCommitsOnceItOpens)
{
    CommandFixture f;
    // An open stream holds the start back before it requests a session; finishing it lets the
    // start go on. That gives the test a window in which to stop too early.
    f.focus.hold = AsyncStream<int>::create();
    QList<State> states;
    QObject::connect(f.controller.get(), &AppController::stateChanged, [&states](State s) { states.append(s); });
    f.chord();
    EXPECT_TRUE(f.omnis.empty());
    // Two blocks of 3200 and 1600 bytes recorded with no session to take them. They must be
    // buffered, and the session must later receive 4800 bytes.
    f.audioInput.inject(QByteArray(3200, 'a'));
    f.audioInput.inject(QByteArray(1600, 'b'));
    CommandFixture::settle();
    f.chord();
    EXPECT_EQ(f.lastCommand(), kWorking);
    EXPECT_TRUE(f.controller->commandStopPending());
    EXPECT_EQ(f.controller->state(), State::finishing);

    // Forgets the earlier transitions, so the list holds only what opening the session causes:
    // first streaming, then at once finishing, because the stop was already pending.
    states.clear();
    f.focus.hold->finish();
    CommandFixture::settle();
    ASSERT_EQ(f.omnis.size(), 1u);
    ASSERT_GE(states.size(), 2);
    EXPECT_EQ(states.mid(0, 2), (QList<State>{State::streaming, State::finishing}));
    EXPECT_FALSE(f.controller->commandStopPending());
    // Every captured byte reached the session before its input was ended.
    EXPECT_EQ(f.omni().sentBytes, 4800);
    EXPECT_EQ(f.omni().calls.last(), QStringLiteral("finish"));
    EXPECT_EQ(f.omni().finishes(), 1);

    // The session is open: its own 50 s timer now runs.
    f.advanceSeconds(49.9);
    EXPECT_EQ(f.lastCommand(), kWorking);
    f.advanceSeconds(0.2);
    // This text differs from the one shown when no session ever opened, which proves that the
    // session's own timer fired and not the one for the pending stop.
    EXPECT_EQ(f.lastCommand(), Command::error(QStringLiteral("音频发送超时，请重试")));
}

TEST_F(VoiceCommandSessionTest, NoSessionWithinFiftySecondsOfTheStop)
{
    CommandFixture f;
    f.focus.hold = AsyncStream<int>::create();
    f.chord();
    // The second chord is the stop. No session exists yet, so the 50 s limit counts from here.
    f.chord();
    f.advanceSeconds(49.9);
    EXPECT_EQ(f.lastCommand(), kWorking);
    f.advanceSeconds(0.2);
    EXPECT_EQ(f.lastCommand(), Command::error(QStringLiteral("音频准备或发送超时，请重试")));
    EXPECT_EQ(f.controller->state(), State::idle);
    // The start task that finishes later opens nothing.
    f.focus.hold->finish();
    // The released start must notice that its command has already ended; otherwise it would open a
    // session that nobody closes.
    CommandFixture::settle();
    EXPECT_TRUE(f.omnis.empty());
}

TEST_F(VoiceCommandSessionTest, AudioSendAndRecognitionTimeouts)
{
    {
        SCOPED_TRACE("no submitted within 50 s");
        CommandFixture f;
        f.startSpeakAndStop();
        f.advanceSeconds(49.9);
        EXPECT_EQ(f.lastCommand(), kWorking);
        f.advanceSeconds(0.2);
        EXPECT_EQ(f.lastCommand(), Command::error(QStringLiteral("音频发送超时，请重试")));
        EXPECT_EQ(f.controller->state(), State::idle);
        // A timeout has to close the session as well as report the error. At least one close is
        // required, as closing more than once is allowed.
        EXPECT_GE(f.omni().closes, 1);
        // The stream's later end changes nothing.
        f.push({OmniEvent::makeFailed(QStringLiteral("晚到的错误"))});
        EXPECT_EQ(f.lastCommand(), Command::error(QStringLiteral("音频发送超时，请重试")));
    }
    {
        SCOPED_TRACE("submitted at 3 s re-arms for 10 s");
        CommandFixture f;
        f.startSpeakAndStop();
        f.advanceSeconds(3);
        f.push({OmniEvent::makeSubmitted()});
        // Now 12.9 s after the stop but only 9.9 s after the submitted event, so the limit must
        // count from that event.
        f.advanceSeconds(9.9);
        EXPECT_EQ(f.lastCommand(), kWorking);
        f.advanceSeconds(0.2);
        EXPECT_EQ(f.lastCommand(), Command::error(QStringLiteral("命令识别超时")));
        EXPECT_GE(f.omni().closes, 1);
        // The audio-send timer it replaced stays quiet.
        f.advanceSeconds(50);
        // By now 63.1 s have passed since the stop, beyond the original 50 s limit, and still only
        // one timeout was shown.
        EXPECT_EQ(f.agent.commands.count(Command::error(QStringLiteral("命令识别超时"))), 1);
        EXPECT_EQ(f.agent.commands.last(), Command::error(QStringLiteral("命令识别超时")));
    }
}

// The limit for a tool is 45 s. One case answers just inside it, the other at 60 s, long after the
// command was given up.
TEST_F(VoiceCommandSessionTest, ToolRunningTooLongIsCancelledAndItsLateResultDropped)
{
    struct Case {
        const char *name;
        double runsFor;
        Command shown;
    };
    const Case cases[] = {
        {"answers at 44 s", 44, kSuccess},
        {"still runs at 45 s", 60, Command::error(QStringLiteral("命令执行超时，已取消等待"))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CommandFixture f;
        f.tool.runFor = Clock::Duration(qint64(c.runsFor * 1000));
        f.startSpeakAndStop();
        f.push({OmniEvent::makeFunctionCall(QStringLiteral("open_url"), QStringLiteral("{}"), {})});
        f.advanceSeconds(44.9);
        // At 44.9 s the quick tool has already answered and the slow one is still within its
        // limit.
        EXPECT_EQ(f.lastCommand(), c.runsFor < 45 ? kSuccess : kWorking);
        // Reaches 64.9 s, past both the limit and the slow tool's answer at 60 s. That late
        // success must not replace the timeout error.
        f.advanceSeconds(20);
        EXPECT_EQ(f.lastCommand(), c.shown);
        EXPECT_EQ(f.agent.commands.count(c.shown), 1);
        EXPECT_EQ(f.tool.cancelsSeen, c.runsFor < 45 ? 0 : 1);
        EXPECT_EQ(f.controller->state(), State::idle);
    }
}

TEST_F(VoiceCommandSessionTest, FailuresEndTheCommandOnce)
{
    struct Case {
        const char *name;
        // Brings about one kind of failure on an open session that is still listening. The
        // function must let the tasks run before it returns, since the checks follow directly.
        std::function<void(CommandFixture &)> fail;
        QString message;
    };
    const Case cases[] = {
        {"server error", [](CommandFixture &f) { f.push({OmniEvent::makeFailed(QStringLiteral("服务繁忙"))}); },
         QStringLiteral("命令识别失败: 服务繁忙")},
        {"stream fails",
         [](CommandFixture &f) {
             f.omni().fail(QStringLiteral("连接被拒绝"));
             CommandFixture::settle();
         },
         QStringLiteral("命令识别失败: 连接被拒绝")},
        {"send fails",
         [](CommandFixture &f) {
             // The error is set on a session that is already open, so it takes effect only when
             // the next audio block is sent.
             f.omni().sendError = QStringLiteral("连接已断开");
             f.audioInput.inject(QByteArray(3200, 'a'));
             CommandFixture::settle();
         },
         QStringLiteral("命令识别失败: 音频发送失败：连接已断开")},
        {"own key refused",
         [](CommandFixture &f) {
             // Ends the event stream with a typed exception instead of plain text. The fixture has
             // the user's own key switched on, so status 401 must be worded as a refusal of that
             // key.
             f.omni().stream->finish(std::make_exception_ptr(*ManagedProxyError::fromStatus(401)));
             CommandFixture::settle();
         },
         QStringLiteral("命令识别失败: 服务商拒绝了你的 API Key，请在「设置 › 高级」里检查或更换")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CommandFixture f;
        f.chord();
        ASSERT_EQ(f.omnis.size(), 1u);
        c.fail(f);
        EXPECT_EQ(f.lastCommand(), Command::error(c.message));
        EXPECT_EQ(f.controller->state(), State::idle);
        EXPECT_TRUE(f.controller->commandHandled());
        // A second failure shows nothing.
        const qsizetype shown = f.agent.commands.size();
        // Tries the three ways a failure can come in again: a direct call, a late event and a
        // broken stream. The 60 s that follow also pass the 50 s limit.
        f.controller->failCommand(QStringLiteral("第二个错误"));
        f.omni().push(OmniEvent::makeFailed(QStringLiteral("第二个错误")));
        f.omni().fail(QStringLiteral("又失败了"));
        f.advanceSeconds(60);
        EXPECT_EQ(f.agent.commands.size(), shown);
    }
}

TEST_F(VoiceCommandSessionTest, ANewerSessionSilencesTheOldOne)
{
    struct Case {
        const char *name;
        // Brings the old session to the point where the task or timer under test is pending. It
        // must not let that task complete, or nothing would be left to go stale.
        std::function<void(CommandFixture &)> before; // the old session, before a newer one begins
        std::function<void(CommandFixture &)> after;  // what the old session's tasks then see
    };
    const Case cases[] = {
        {"event task and stream failure", [](CommandFixture &) {},
         [](CommandFixture &f) {
             f.push({OmniEvent::makeFailed(QStringLiteral("旧错误")), OmniEvent::makeCompleted()});
             f.omni().fail(QStringLiteral("旧连接失败"));
             CommandFixture::settle();
         }},
        {"pump's send failure", [](CommandFixture &f) { f.omni().sendError = QStringLiteral("旧断开"); },
         [](CommandFixture &f) {
             f.audioInput.inject(QByteArray(3200, 'a'));
             CommandFixture::settle();
         }},
        {"finish task and 50 s timer",
         [](CommandFixture &f) {
             // The stop and the newer session in one turn: the finish task wakes in the newer one.
             f.controller->handleHotkeyToggle(DictationMode::command);
         },
         [](CommandFixture &f) { f.advanceSeconds(60); }},
        {"10 s timer",
         [](CommandFixture &f) {
             f.chord();
             f.push({OmniEvent::makeSubmitted()});
         },
         [](CommandFixture &f) { f.advanceSeconds(15); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CommandFixture f;
        f.chord();
        ASSERT_EQ(f.omnis.size(), 1u);
        c.before(f);
        const State state = f.controller->state();
        const int finishes = f.omni().finishes();
        // The newer session begins in the same state as the old one, so the state alone cannot
        // tell them apart. The old tasks have to check which session they belong to.
        f.probe().begin(state);
        const qsizetype shown = f.agent.commands.size();
        c.after(f);
        EXPECT_EQ(f.agent.commands.size(), shown);
        EXPECT_EQ(f.controller->state(), state);
        // The newer command must remain open: a stale task that marked it handled would swallow
        // its real result.
        EXPECT_FALSE(f.controller->commandHandled());
        EXPECT_EQ(f.omni().finishes(), finishes);
    }
}

// A recording from the Bluetooth microphone may lack samples, and a command understood from part
// of the speech could do the wrong thing. The link report therefore decides at the stop whether
// the input is committed.
TEST_F(VoiceCommandSessionTest, BluetoothAudioIsCommittedOnlyWhenComplete)
{
    struct Case {
        const char *name;
        LinkReport report;
        bool commits;
    };
    // Each refused case differs from the complete one in a single field. One missing sample out of
    // 32000 is enough to refuse, so there is no tolerance.
    const Case cases[] = {
        {"complete", {32000, 32000, 0, true, 0}, true},
        {"one lost sample", {32000, 32000, 1, true, 0}, false},
        {"one sample never arrived", {32000, 31999, 0, true, 0}, false},
        {"not completed", {32000, 32000, 0, false, 0}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CommandFixture f;
        f.bleMic.streaming = true;
        f.bleMic.report = c.report;
        // Mode and source are set by hand and the start is called directly, because the chord
        // helper does not choose the Bluetooth source. Both must be set before the start.
        f.controller->setMode(DictationMode::command);
        f.controller->setSessionUsesBLE(true);
        f.controller->startDictation();
        CommandFixture::settle();
        ASSERT_EQ(f.omnis.size(), 1u);
        f.bleMic.audio->push(QByteArray(3200, 'a'));
        CommandFixture::settle();
        f.controller->stopDictation();
        f.settle();
        // The audio is streamed as it arrives, so the session has it in the refused cases too.
        // What the refusal withholds is the finish that would commit it.
        EXPECT_EQ(f.omni().sentBytes, 3200);
        if (c.commits) {
            EXPECT_EQ(f.omni().finishes(), 1);
            EXPECT_EQ(f.lastCommand(), kWorking);
        } else {
            EXPECT_EQ(f.omni().finishes(), 0);
            EXPECT_EQ(f.lastCommand(), Command::error(QStringLiteral("命令识别失败: ") + c.report.userMessage()));
            EXPECT_EQ(f.controller->state(), State::idle);
        }
    }
}

} // namespace
