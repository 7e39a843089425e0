// The voice command's session: the audio goes to the omni model, which either calls one tool or answers; the first
// decided outcome (tool call, completed answer, failure or timeout) latches commandHandled and is the only one shown.
#include "dictation/AppController.h"

#include "agent/AgentTasks.h"
#include "device/BleMicrophone.h"
#include "llm/ModelCatalog.h"
#include "speech/QwenOmniRealtimeClient.h"
#include "support/AppError.h"
#include "support/Log.h"
#include "support/Text.h"

#include <QJsonDocument>

namespace {

// Runs one voice command from open session to shown result. A pump task forwards microphone chunks
// to the client, an event task feeds the client's replies to runCommand, and on key release a
// finish task waits for the pump and then ends the input. The state moves from streaming through
// finishing to postProcessing when a tool runs. One timer handle, m_finishTimeout, guards each
// later stage in turn: 50 s for sending, 10 s for recognition, 45 s for the tool. Tasks that
// resume after a wait test their QPointer and token, and the capture generation where a newer
// session could have begun.
const QString kTranscriptionModel = QStringLiteral("qwen3-asr-flash-realtime");
constexpr double kAudioSendTimeout = 50.0;
constexpr double kRecognitionTimeout = 10.0;
constexpr double kExecutionTimeout = 45.0;
// Shortens the log line only; the tool still receives the whole argument JSON.
constexpr qsizetype kLoggedArgumentCharacters = 200;
// Counted in graphemes: "开" gives 1 and is refused, "打开" gives 2 and passes.
constexpr qsizetype kShortestInstruction = 2;
constexpr double kSuccessShownSeconds = 2.0;

AssistantCommandPhase commandPhase(AssistantCommandPhase::Kind kind)
{
    return AssistantCommandPhase{kind, {}};
}

// A sleep that ends early when the token fires; the caller's checks decide what follows either way.
QCoro::Task<void> sleepIgnoringCancel(Clock &clock, double delaySeconds, CancelToken token)
{
    try {
        co_await clock.sleep(durationOfSeconds(delaySeconds), token);
    } catch (const CancelledError &) {
    }
}

} // namespace

// Must run before a command starts: startOmniSession takes the tool list and the prompt from these
// services.
void AppController::attachCommandServices(VoiceCommandServices services)
{
    m_command = std::move(services);
}

// Called by applyCapturedContext once the context is absorbed, since both the tool list and the
// prompt are built from m_context.
void AppController::startOmniSession(AsyncStream<QByteArray>::Ptr chunks)
{
    // The tasks below keep this number, so one that outlives its session cannot act on the next.
    const int generation = m_captureGeneration;
    m_commandAnswer.clear();
    m_commandHandled = false;

    const std::optional<QString> bundleID = m_context ? m_context->frontAppBundleID : std::nullopt;
    const QJsonArray tools = m_command.voiceToolsJSON(bundleID);
    // The names offered to the model are kept so that runVoiceTool can pass on the same set with
    // the call.
    m_commandTools = VoiceCommandServices::toolNames(tools);

    const ModelCatalog::Resolved slot = m_s.catalog.resolve(ModelSlot::command);
    // With the managed service no transcription model is named in the request; with the user's own
    // key the constant above is.
    OmniSessionRequest request{slot.wsEndpoint,
                               slot.apiKey,
                               slot.model,
                               m_command.buildPrompt(m_context),
                               QJsonDocument(tools).toJson(QJsonDocument::Compact),
                               m_s.catalog.usesManagedService() ? std::nullopt
                                                                : std::optional<QString>(kTranscriptionModel)};
    std::shared_ptr<OmniSession> client =
        m_command.makeOmniSession
            ? m_command.makeOmniSession(request)
            : std::make_shared<QwenOmniRealtimeClient>(request.endpoint, request.apiKey, request.model,
                                                       request.instructions, request.toolsJSON,
                                                       request.transcriptionModel, m_c.clock);
    // A previous client is not closed here: its own session's end or reset did that.
    m_omniClient = client;
    // If the key was released during the start, this briefly replaces finishing;
    // finishCommandAudio, called right afterwards, sets finishing again.
    setState(DictationState::streaming);

    QPointer<AppController> self(this);
    // The task shares ownership of the client, so a later change of m_omniClient neither destroys
    // it nor redirects this pump.
    m_audioTask = TaskHandle::start([self, chunks, client, generation](CancelToken token) {
        return pumpOmniAudio(self, chunks, client, generation, token);
    });
    m_eventTask = TaskHandle::start(
        [self, client, generation](CancelToken token) { return runOmniEvents(self, client, generation, token); });
}

// Sends one chunk at a time and waits for each, which keeps the audio in order. The end of this
// task is also a signal: commitCommandAudio waits for it before ending the input.
QCoro::Task<void> AppController::pumpOmniAudio(QPointer<AppController> self, AsyncStream<QByteArray>::Ptr chunks,
                                               std::shared_ptr<OmniSession> client, int generation, CancelToken token)
{
    // Nothing is kept for the history: a command records no audio.
    while (true) {
        std::optional<QByteArray> chunk;
        try {
            chunk = co_await chunks->next(token);
        } catch (...) {
            co_return;
        }
        if (!chunk || !self || token.isCancelled())
            co_return;
        try {
            co_await client->send(std::move(*chunk));
        } catch (...) {
            // Described inside the handler, where the current exception is still available.
            const QString description = describeError(std::current_exception());
            // A send may fail after the command was decided or a new session began; such a failure
            // is dropped without a message.
            if (self && !token.isCancelled() && self->m_captureGeneration == generation && !self->m_commandHandled)
                self->failCommand(QStringLiteral("音频发送失败：") + description);
            co_return;
        }
    }
}

QCoro::Task<void> AppController::runOmniEvents(QPointer<AppController> self, std::shared_ptr<OmniSession> client,
                                               int generation, CancelToken token)
{
    // The composition root owns the coordinator for the whole run; the pointer check only guards a test's teardown.
    const AsyncStream<OmniEvent>::Ptr events = client->events();
    try {
        while (true) {
            std::optional<OmniEvent> event = co_await events->next(token);
            // A stream that ends without a completed event decides nothing here; during finishing,
            // the armed timeout then ends the command.
            if (!event)
                co_return;
            if (!self || token.isCancelled() || self->m_captureGeneration != generation)
                co_return;
            self->runCommand(*event);
        }
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // No test of m_commandHandled is needed, as failCommand makes it. A refusal of the user's
        // own key has its own message, preferred over the general description.
        if (self && !token.isCancelled() && self->m_captureGeneration == generation)
            self->failCommand(self->ownKeyRefusal(error).value_or(describeError(error)));
    }
}

void AppController::runCommand(const OmniEvent &event)
{
    switch (event.kind) {
    case OmniEvent::Kind::failed:
        failCommand(event.text);
        return;
    case OmniEvent::Kind::inputTranscript:
        // A transcript event replaces the text so far, while text deltas are appended to the
        // answer.
        m_liveTranscript = LiveTranscript{event.text, {}};
        m_command.updateCommandTranscript(event.text);
        Q_EMIT changed();
        return;
    case OmniEvent::Kind::textDelta:
        m_commandAnswer += event.text;
        return;
    case OmniEvent::Kind::submitted:
        // The input is now with the model, so the shorter recognition limit replaces what is left
        // of the sending limit. Before the key is released there is no finishing state and no
        // limit is armed.
        if (m_state == DictationState::finishing && !m_commandHandled)
            armFinishTimeout(m_omniClient, QStringLiteral("命令识别超时"), kRecognitionTimeout);
        return;
    case OmniEvent::Kind::functionCall:
        if (m_commandHandled)
            return;
        // Latched before the tool starts, so a completed event or a connection failure that
        // follows the call changes nothing.
        m_commandHandled = true;
        Log::line(QStringLiteral("[Command] funcall %@ %@"),
                  {event.name, Text::firstGraphemes(event.argumentsJSON, kLoggedArgumentCharacters)});
        m_finishTimeout.cancel();
        processCommandResult(event.name, event.argumentsJSON);
        return;
    case OmniEvent::Kind::completed:
        break;
    }

    // The completion that follows a tool call stops here; otherwise the spoken words would also
    // start an agent task.
    if (m_commandHandled)
        return;
    m_commandHandled = true;
    m_finishTimeout.cancel();
    // Copied before resetSession, so that nothing below depends on what the reset leaves in the
    // members.
    const QString heard = Text::trimmed(m_liveTranscript.committed);
    const QString answer = Text::trimmed(m_commandAnswer);
    // Looks for the marker anywhere and in either case. With "打开微信" heard and NO_COMMAND answered,
    // the heard words still go on; with nothing heard, the text stays empty, counts 0 graphemes
    // and gives the error.
    const bool noCommand = answer.toUpper().contains(QLatin1String("NO_COMMAND"));
    const bool audible = m_heardSpeech;
    const std::optional<DictationContext> context = m_context;
    resetSession();

    // The user's own words win; the model's text counts only when it is no marker and something audible was said.
    const QString text = !heard.isEmpty() ? heard : (!noCommand && audible ? answer : QString());
    if (Text::graphemeCount(text) < kShortestInstruction) {
        setAssistantCommand(AssistantCommandPhase::error(QStringLiteral("没有识别到指令")));
        return;
    }
    // A waiting question takes the words as its answer, so no second task is started while an
    // agent waits for the user.
    if (const std::optional<QString> task = m_c.agentTasks.taskAwaitingAnswer()) {
        Log::line(QStringLiteral("[Command] 语音回答 agent 提问: %@"), {text});
        m_command.answerQuestion(*task, text);
    } else {
        Log::line(QStringLiteral("[Command] 无 funcall → agent goal=%@"), {text});
        m_command.startAgentTask(text, context);
    }
    setAssistantCommand(AssistantCommandPhase::hidden());
}

// Ends the recording on one of two paths: with a client the audio is finished now, without one the
// release is only noted in m_commandStopPending.
void AppController::stopCommandCapture()
{
    cancelWatchdogs();
    stopCapture();
    m_signals.setLevel(0.0f);
    setState(DictationState::finishing);
    setAssistantCommand(commandPhase(AssistantCommandPhase::Kind::working));
    if (m_omniClient) {
        finishCommandAudio();
        return;
    }
    // The start task has not opened the session yet; it finishes the audio as soon as it does.
    m_commandStopPending = true;
    // No client exists to pass, so finishTimeoutFired looks up m_omniClient when it fires. Once
    // the session opens, finishCommandAudio replaces this limit with a fresh 50 s.
    armFinishTimeout(nullptr, QStringLiteral("音频准备或发送超时，请重试"), kAudioSendTimeout);
}

void AppController::finishCommandAudio()
{
    // Both the key release and the late session start can lead here; a finish task already held
    // makes the second call do nothing.
    if (m_commandFinishTask.isValid() || !m_omniClient)
        return;
    setState(DictationState::finishing);
    setAssistantCommand(commandPhase(AssistantCommandPhase::Kind::working));
    armFinishTimeout(m_omniClient, QStringLiteral("音频发送超时，请重试"), kAudioSendTimeout);
    QPointer<AppController> self(this);
    // The pump's handle and the client are copied now, so the task waits for and ends this session
    // even if the members change.
    m_commandFinishTask = TaskHandle::start(
        [self, audioTask = m_audioTask, client = m_omniClient, generation = m_captureGeneration](CancelToken token) {
            return commitCommandAudio(self, audioTask, client, generation, token);
        });
}

QCoro::Task<void> AppController::commitCommandAudio(QPointer<AppController> self, TaskHandle audioTask,
                                                    std::shared_ptr<OmniSession> client, int generation,
                                                    CancelToken token)
{
    // Every captured chunk goes to the client before the input is ended.
    if (audioTask.isValid()) {
        // This wait has no limit of its own: if a send hangs, the timeout armed in
        // finishCommandAudio ends the command.
        const auto pump = audioTask.completion();
        co_await pump->wait();
    }
    // Much can change during the wait: a failed send or the timeout may have decided the command,
    // or another session may have taken over. Ending the input then would act on the wrong
    // session.
    if (!self || token.isCancelled() || self->m_captureGeneration != generation ||
        self->m_state != DictationState::finishing || self->m_commandHandled || self->m_omniClient != client)
        co_return;
    // Stricter than linkReportIsSound, which lets a dictation lose just under 0.2 s: here one
    // missing sample refuses the command. With no report at all the command goes on.
    if (self->m_sessionUsesBLE) {
        // An utterance the device did not finish, or with audio lost on the way, would be heard wrongly.
        if (const std::optional<LinkReport> report = self->m_c.bleMic.lastLinkReport();
            report && (!report->completed || report->missingSamples() != 0)) {
            self->failCommand(report->userMessage());
            co_return;
        }
    }
    co_await client->finish();
}

void AppController::armFinishTimeout(std::shared_ptr<OmniSession> client, const QString &message, double delaySeconds)
{
    // One handle serves all limits, so arming a new one always ends the one before it.
    m_finishTimeout.cancel();
    const int generation = m_captureGeneration;
    QPointer<AppController> self(this);
    m_finishTimeout = TaskHandle::start(
        [self, &clock = m_c.clock, client, message, delaySeconds, generation](CancelToken token) -> QCoro::Task<void> {
            co_await sleepIgnoringCancel(clock, delaySeconds, token);
            if (self)
                self->finishTimeoutFired(client, message, generation, token);
        });
}

void AppController::finishTimeoutFired(const std::shared_ptr<OmniSession> &client, const QString &message,
                                       int generation, const CancelToken &token)
{
    // A cancelled sleep also arrives here, because sleepIgnoringCancel swallows the cancel; the
    // token test is what turns it away.
    if (token.isCancelled() || m_captureGeneration != generation || m_state != DictationState::finishing ||
        m_commandHandled)
        return;
    // Latched before the close and the reset, so an event or error they cause cannot replace the
    // timeout message.
    m_commandHandled = true;
    // Taken before resetSession; the closing task holds its own reference, so the client lives
    // until close has run.
    if (std::shared_ptr<OmniSession> toClose = client ? client : m_omniClient) {
        TaskHandle::start([toClose](CancelToken) -> QCoro::Task<void> {
            toClose->close();
            co_return;
        });
    }
    resetSession();
    setAssistantCommand(AssistantCommandPhase::error(message));
}

void AppController::failCommand(const QString &message)
{
    // The first failure wins: when a broken connection fails both the pump and the event stream,
    // the second call returns here.
    if (m_state == DictationState::idle || m_commandHandled)
        return;
    m_commandHandled = true;
    resetSession();
    setAssistantCommand(AssistantCommandPhase::error(QStringLiteral("命令识别失败: ") + message));
}

void AppController::processCommandResult(const QString &name, const QString &argumentsJSON)
{
    setState(DictationState::postProcessing);
    m_command.setCommandAction(AssistantActivity::forToolCall(name, argumentsJSON, std::nullopt), m_c.clock.now());
    setAssistantCommand(commandPhase(AssistantCommandPhase::Kind::working));
    // Armed before the tool starts, so the wait for it is bounded from the beginning.
    armCommandTimeout();
    QPointer<AppController> self(this);
    m_commandTask = TaskHandle::start([self, name, argumentsJSON, offered = m_commandTools](CancelToken token) {
        return runVoiceTool(self, name, argumentsJSON, offered, token);
    });
}

void AppController::armCommandTimeout()
{
    // Shares the handle of the finish timeout, so a recognition limit cannot run on beside the
    // execution limit.
    m_finishTimeout.cancel();
    QPointer<AppController> self(this);
    m_finishTimeout = TaskHandle::start([self, &clock = m_c.clock](CancelToken token) -> QCoro::Task<void> {
        co_await sleepIgnoringCancel(clock, kExecutionTimeout, token);
        if (self)
            self->commandTimeoutFired(token);
    });
}

void AppController::commandTimeoutFired(const CancelToken &token)
{
    // No generation check: no new session can start while a tool runs, and every end of the command cancels this.
    if (token.isCancelled() || m_state != DictationState::postProcessing)
        return;
    // Cancelled before the reset: a tool that still returns finds its token cancelled in
    // runVoiceTool, and its late result is not shown over the timeout message.
    m_commandTask.cancel();
    resetSession();
    setAssistantCommand(AssistantCommandPhase::error(QStringLiteral("命令执行超时，已取消等待")));
}

// The strings and the set are taken by value, because the coroutine outlives the call that started
// it.
QCoro::Task<void> AppController::runVoiceTool(QPointer<AppController> self, QString name, QString argumentsJSON,
                                              QSet<QString> offered, CancelToken token)
{
    if (!self)
        co_return;
    // The tool gets the command's token: the timeout and every other cancel of the command also stop the tool.
    const MacToolRegistry::ToolResult result =
        co_await self->m_command.runByName(name, argumentsJSON, std::move(offered), token);
    if (!self || token.isCancelled())
        co_return;
    self->reportCommandResult(name, result);
}

void AppController::reportCommandResult(const QString &name, const MacToolRegistry::ToolResult &result)
{
    // The result has arrived in time, so the execution limit must not fire after it.
    m_finishTimeout.cancel();
    resetSession();
    if (!result.ok) {
        Log::line(QStringLiteral("[Command] %@ 失败: %@"), {name, result.output});
        // The tool's own output is the message, shown without the recognition failure prefix that
        // failCommand adds.
        setAssistantCommand(AssistantCommandPhase::error(result.output));
        return;
    }
    Log::line(QStringLiteral("[Command] %@ 完成: %@"), {name, result.output});
    setAssistantCommand(commandPhase(AssistantCommandPhase::Kind::success), kSuccessShownSeconds, result.output);
}
