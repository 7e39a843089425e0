/*
 * Runs one agent task as a conversation between a chat model and a tool executor. start() launches
 * drive(), which runs the turns in run() and passes their events into the returned stream. In each
 * turn the waiting steering texts join m_messages, complete() asks the model, and the tool calls
 * in its reply are carried out in order, their results being added for the next turn. The run ends
 * on a finish call, a reply without calls, a failure, a cancellation or the turn limit. The loop
 * can be destroyed during any await, so ensureAlive() must come before members are used again.
 */
#include "agent/AgentLoop.h"

#include "agent/tools/AgentTools.h"
#include "speech/ManagedProxyError.h"
#include "support/AppError.h"
#include "support/Clock.h"
#include "support/Json.h"
#include "support/TaskHandle.h"
#include "support/Text.h"

#include <QJsonDocument>
#include <QUuid>

#include <algorithm>
#include <chrono>

namespace {

// Braced JSON initialisers stay out of the coroutines: GCC 12 mishandles initializer lists in coroutine bodies.
QJsonObject message(const QString &role, const QString &content)
{
    return {{QStringLiteral("role"), role}, {QStringLiteral("content"), content}};
}

QJsonArray firstMessages(const QString &systemPrompt, const QString &userMessage)
{
    QJsonArray messages;
    messages.append(message(QStringLiteral("system"), systemPrompt));
    messages.append(message(QStringLiteral("user"), userMessage));
    return messages;
}

QJsonObject toolMessage(const QString &callId, const QString &content)
{
    return {{QStringLiteral("role"), QStringLiteral("tool")},
            {QStringLiteral("tool_call_id"), callId},
            {QStringLiteral("content"), content}};
}

QJsonObject chatRequestBody(const QJsonArray &messages, const QJsonArray &tools)
{
    return {{QStringLiteral("messages"), messages},
            {QStringLiteral("tools"), tools},
            {QStringLiteral("tool_choice"), QStringLiteral("auto")},
            {QStringLiteral("temperature"), 0.2},
            {QStringLiteral("max_tokens"), 4096}};
}

// The value when it is an array holding only objects; anything else counts as no array at all.
std::optional<QJsonArray> arrayOfObjects(const QJsonValue &value)
{
    if (!value.isArray())
        return std::nullopt;
    const QJsonArray array = value.toArray();
    // One item of another type rejects the whole array, while an empty array passes and is
    // returned as such.
    if (!std::all_of(array.begin(), array.end(), [](const QJsonValue &item) { return item.isObject(); }))
        return std::nullopt;
    return array;
}

QJsonObject parseArguments(const QString &text)
{
    // Text that is not a JSON object gives an empty object, so bad arguments from the model read
    // as missing fields and not as an error.
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// Blank once tabs and space separators are trimmed; line breaks count as content.
bool isBlankExceptLineBreaks(const QString &text)
{
    return std::all_of(text.begin(), text.end(),
                       [](QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; });
}

bool isCancellation(const std::exception_ptr &error)
{
    // An exception_ptr cannot be inspected directly; rethrowing it is how its type is found.
    try {
        std::rethrow_exception(error);
    } catch (const CancelledError &) {
        return true;
    } catch (...) {
    }
    return false;
}

} // namespace

AgentLoop::AgentLoop(LLMClient &client, Clock &clock, QString systemPrompt, QByteArray toolsJSON, LLMClient::Config cfg,
                     int maxTurns, Executor executor, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_clock(clock)
    , m_systemPrompt(std::move(systemPrompt))
    , m_toolsJSON(std::move(toolsJSON))
    , m_cfg(std::move(cfg))
    , m_maxTurns(maxTurns)
    , m_executor(std::move(executor))
{}

AgentLoop::~AgentLoop()
{
    // A run outliving its loop has nobody to report to: its model call and retry wait end now, and as they may resume
    // inside this destructor, they must already see the loop as gone.
    m_gone = true;
    // The guarded pointers are cleared later, in the QObject destructor, so code resumed by this
    // call still finds them set. m_gone is what stops it.
    m_token.cancel();
}

AsyncStream<AgentLoopEvent>::Ptr AgentLoop::start(const QString &userMessage)
{
    auto stream = AsyncStream<AgentLoopEvent>::create();
    // While a run is held, a further start() gets a stream that is already finished and carries no
    // events, and its message is not used.
    if (m_runTask) {
        stream->finish();
        return stream;
    }
    m_runTask.emplace(drive(QPointer<AgentLoop>(this), stream, userMessage));
    return stream;
}

// Works through the guarded pointer and its own share of the stream, so the stream is finished
// even when the loop is gone. An outcome or an unexpected exception ends in a RunEnd event; Gone
// ends the stream without one.
QCoro::Task<void> AgentLoop::drive(QPointer<AgentLoop> self, AsyncStream<AgentLoopEvent>::Ptr stream,
                                   QString userMessage)
{
    // The caller finishes first: a steering text given right after start() enters before the first turn.
    co_await yieldToEventLoop();
    if (self) {
        // Named before the await: GCC 12 destroys temporaries of a co_await expression twice.
        EventSink sink = [stream](AgentLoopEvent event) { stream->push(std::move(event)); };
        try {
            QCoro::Task<AgentRunOutcome> running = self->run(userMessage, std::move(sink));
            const AgentRunOutcome outcome = co_await std::move(running);
            stream->push(AgentLoopEvent::RunEnd{outcome});
        } catch (const Gone &) {
        } catch (...) {
            stream->push(AgentLoopEvent::RunEnd{AgentRunOutcome::failed(describeError(std::current_exception()))});
        }
    }
    stream->finish();
}

// Leaves the coroutine by exception when the loop is destroyed or being destroyed. It takes the
// pointer as an argument because the caller's own this may no longer be valid.
void AgentLoop::ensureAlive(const QPointer<AgentLoop> &self)
{
    if (!self || self->m_gone)
        throw Gone{};
}

void AgentLoop::steer(const QString &text)
{
    // Text that trims to nothing is dropped. The rest waits in m_steering until the next turn
    // begins, so it does not alter a request already sent.
    const QString trimmed = Text::trimmed(text);
    if (!trimmed.isEmpty())
        m_steering.append(trimmed);
}

void AgentLoop::cancel()
{
    // The flag is set even when no run exists yet; the token, which reaches into a model call or
    // retry wait under way, is cancelled once there is one.
    m_cancelled = true;
    if (m_runTask)
        m_token.cancel();
}

QCoro::Task<AgentRunOutcome> AgentLoop::run(QString userMessage, EventSink onEvent)
{
    const QPointer<AgentLoop> self(this);
    m_messages = firstMessages(m_systemPrompt, userMessage);
    // A tools text that is not an array of objects counts as an empty list, and the run goes on
    // without tools.
    const QJsonArray tools = arrayOfObjects(QJsonDocument::fromJson(m_toolsJSON).array()).value_or(QJsonArray());
    QString lastText;

    for (int turn = 1;; ++turn) {
        if (isCancelled())
            co_return AgentRunOutcome::cancelled();
        // The list is taken out before it is walked, so a steer() call made from an event handler
        // goes into a fresh list for the next turn and does not change the one being iterated.
        for (const QString &text : std::exchange(m_steering, {})) {
            m_messages.append(message(QStringLiteral("user"), text));
            onEvent(AgentLoopEvent::UserInjected{text});
        }
        onEvent(AgentLoopEvent::TurnStart{turn});

        QJsonObject reply;
        std::exception_ptr failure;
        try {
            reply = co_await complete(tools);
        } catch (const Gone &) {
            // Passed on at once, since the loop no longer exists and no member may be read.
            throw;
        } catch (...) {
            failure = std::current_exception();
        }
        ensureAlive(self);
        if (failure) {
            // A cancellation can surface as CancelledError or as some other failure of the
            // interrupted call; both are reported as cancelled and not as failed.
            if (isCancellation(failure) || isCancelled())
                co_return AgentRunOutcome::cancelled();
            co_return AgentRunOutcome::failed(describeError(failure));
        }
        // A reply that arrives after cancellation is dropped before it reaches the conversation or
        // the events.
        if (isCancelled())
            co_return AgentRunOutcome::cancelled();

        // The reply is added whole, tool calls included, because the tool messages that follow
        // refer to those calls by id.
        m_messages.append(reply);
        const QString text = Text::trimmed(Json::stringOr(reply.value(QStringLiteral("content")), QString()));
        // Remembers the latest non-empty text across turns, so a run whose final reply is empty
        // can still return what was said earlier.
        if (!text.isEmpty())
            lastText = text;
        onEvent(AgentLoopEvent::Assistant{text});

        const QJsonArray calls = arrayOfObjects(reply.value(QStringLiteral("tool_calls"))).value_or(QJsonArray());
        if (calls.isEmpty()) {
            onEvent(AgentLoopEvent::TurnEnd{turn});
            // Steering that arrived while the model was answering keeps the run going: the next
            // turn takes it in instead of stopping here.
            if (m_steering.isEmpty())
                co_return AgentRunOutcome::stopped(lastText);
        } else {
            for (const QJsonValue &value : calls) {
                // Tested before each call, so cancelling during a batch of tools leaves the
                // remaining ones unrun.
                if (isCancelled())
                    co_return AgentRunOutcome::cancelled();
                const QJsonObject call = value.toObject();
                const QJsonObject function = call.value(QStringLiteral("function")).toObject();
                const QString id = Json::stringOr(call.value(QStringLiteral("id")),
                                                  QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
                const QString name = Json::stringOr(function.value(QStringLiteral("name")), QString());
                const QString arguments =
                    Json::stringOr(function.value(QStringLiteral("arguments")), QStringLiteral("{}"));

                // Ends the run at once: calls listed after it are not carried out, and no tool
                // message is added because no further request follows. An empty summary falls back
                // to the last text of the model.
                if (name == QLatin1String("finish")) {
                    const QJsonObject args = parseArguments(arguments);
                    const QString summary =
                        Text::trimmed(Json::stringOr(args.value(QStringLiteral("summary")), QString()));
                    onEvent(AgentLoopEvent::ToolStart{id, name, arguments});
                    onEvent(AgentLoopEvent::ToolEnd{id, true, summary});
                    const QJsonValue lesson = args.value(QStringLiteral("lesson"));
                    if (lesson.isString() && !isBlankExceptLineBreaks(lesson.toString()))
                        onEvent(AgentLoopEvent::Learned{lesson.toString()});
                    onEvent(AgentLoopEvent::TurnEnd{turn});
                    co_return AgentRunOutcome::finished(summary.isEmpty() ? lastText : summary);
                }

                // Answered here without the executor and without ToolStart or ToolEnd. The model
                // still needs a tool message for the call, even when no usable step was found and
                // the count is 0.
                if (name == QLatin1String("plan")) {
                    const QList<AgentPlanStep> steps = parsePlan(arguments);
                    onEvent(AgentLoopEvent::Plan{steps});
                    m_messages.append(toolMessage(id, QStringLiteral("计划已更新 (%1 步)").arg(steps.size())));
                    continue;
                }

                onEvent(AgentLoopEvent::ToolStart{id, name, arguments});
                ToolOutcome outcome;
                try {
                    // Tools run one after another; the next call starts after this one has
                    // returned.
                    outcome = co_await m_executor(name, arguments);
                } catch (...) {
                    // The executor promises not to throw; should one, the model hears of it like any failed tool.
                    outcome.ok = false;
                    outcome.output = describeError(std::current_exception());
                }
                ensureAlive(self);
                if (isCancelled())
                    co_return AgentRunOutcome::cancelled();
                // The same shortened text goes to the listener and to the model. The error mark is
                // added afterwards, so shortening cannot remove it, and it goes to the model alone
                // because the event carries ok separately.
                const QString output = AgentTools::truncateMiddle(outcome.output, kToolOutputLimit);
                onEvent(AgentLoopEvent::ToolEnd{id, outcome.ok, output});
                m_messages.append(toolMessage(id, outcome.ok ? output : QStringLiteral("[错误] ") + output));
            }
            onEvent(AgentLoopEvent::TurnEnd{turn});
        }

        // Tested after the turn, so with a limit of 3 the turns 1, 2 and 3 run in full and a
        // fourth does not start. Steering still waiting at that point does not extend the limit.
        if (turn >= m_maxTurns)
            co_return AgentRunOutcome::maxTurns();
    }
}

QCoro::Task<QJsonObject> AgentLoop::complete(QJsonArray tools)
{
    const QPointer<AgentLoop> self(this);
    // Built once before the attempts, so every retry sends the same conversation, and steering
    // given meanwhile waits for the next turn.
    QJsonObject body = chatRequestBody(m_messages, tools);
    LLMClient::applyThinking(m_cfg.thinking, m_cfg.kind, body);
    // Held here: the loop may go while a call or a wait is under way.
    LLMClient &client = m_client;
    Clock &clock = m_clock;
    const LLMClient::Config cfg = m_cfg;
    const CancelToken token = m_token;

    for (int attempt = 0;; ++attempt) {
        std::exception_ptr failure;
        try {
            co_return co_await client.chat(body, cfg, false, kRequestTimeoutSeconds, token);
        } catch (...) {
            failure = std::current_exception();
        }
        ensureAlive(self);
        // A failure that is not retryable, cancellation included, is rethrown at once, as is that
        // of the last attempt.
        if (attempt == kMaxAttempts - 1 || !isRetryable(failure))
            std::rethrow_exception(failure);
        // The pause grows by a second each time: 1 s after the first failure, 2 s after the
        // second.
        co_await clock.sleep(std::chrono::seconds(attempt + 1), token);
        ensureAlive(self);
    }
}

QList<AgentPlanStep> AgentLoop::parsePlan(const QString &arguments)
{
    const QJsonObject object = parseArguments(arguments);
    const std::optional<QJsonArray> items = arrayOfObjects(object.value(QStringLiteral("steps")));
    // A missing list, or one with an item that is not an object, gives an empty plan; below, a
    // step without text is skipped and the others are kept.
    if (!items)
        return {};
    QList<AgentPlanStep> steps;
    for (const QJsonValue &value : *items) {
        const QJsonObject item = value.toObject();
        const QJsonValue text = item.value(QStringLiteral("text"));
        if (!text.isString() || text.toString().isEmpty())
            continue;
        steps.append(
            {text.toString(), Json::stringOr(item.value(QStringLiteral("status")), QStringLiteral("pending"))});
    }
    return steps;
}

bool AgentLoop::isRetryable(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const LLMError &e) {
        if (e.kind() == LLMError::Kind::network)
            return true;
        // Too many requests and server errors may pass with time, so 429 and 503 are tried again,
        // while 400 or 404 would fail the same way.
        return e.kind() == LLMError::Kind::http && (e.status() == 429 || e.status() > 499);
    } catch (const ManagedProxyError &e) {
        return e.kind() == ManagedProxyError::Kind::rateLimited ||
               e.kind() == ManagedProxyError::Kind::serviceUnavailable;
    } catch (...) {
    }
    return false;
}

#include "moc_AgentLoop.cpp"
