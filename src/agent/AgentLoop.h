#pragma once

#include "agent/AgentLoopEvent.h"
#include "agent/AgentPlanStep.h"
#include "agent/AgentRunOutcome.h"
#include "llm/LLMClient.h"
#include "support/AsyncStream.h"
#include "support/CancelToken.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <optional>

class Clock;

// One agent task's conversation with a tool-calling chat model. Each turn sends the whole conversation and the tools;
// the loop answers "plan" and "finish" itself and hands every other call to the executor. The run ends when the model
// calls "finish", answers without tools while no steering text waits, fails for good, is cancelled or uses up its
// turns. The main thread is the loop's executor: every await is a point where steer() and cancel() get in.
class AgentLoop : public QObject {
    Q_OBJECT
public:
    struct ToolOutcome {
        bool ok = false;
        QString output;
    };
    // Carries out one tool call (name, raw argument text); never throws; may wait long for the user.
    using Executor = std::function<QCoro::Task<ToolOutcome>(QString name, QString arguments)>;
    using EventSink = std::function<void(AgentLoopEvent)>;

    static constexpr int kMaxAttempts = 3;
    static constexpr double kRequestTimeoutSeconds = 120;
    static constexpr qsizetype kToolOutputLimit = 8000;

    // maxTurns must be at least 1 (a smaller value runs one turn).
    AgentLoop(LLMClient &client, Clock &clock, QString systemPrompt, QByteArray toolsJSON, LLMClient::Config cfg,
              int maxTurns, Executor executor, QObject *parent = nullptr);
    ~AgentLoop() override;

    // Starts the run on a later turn of the event loop and returns its events at once; the stream ends after
    // runEnd, or without any event when the loop is gone before the run begins. Once per loop.
    AsyncStream<AgentLoopEvent>::Ptr start(const QString &userMessage);
    // Queues a text for the start of the next turn; blank texts are ignored.
    void steer(const QString &text);
    // Ends the run at its next check; a model call or retry wait in progress ends at once. A tool call in progress
    // is not aborted here: its tool sees cancelToken() fire.
    void cancel();

    // Fires when the run is cancelled; the task manager hands it to the tools of this run.
    const CancelToken &cancelToken() const { return m_token; }
    bool isCancelled() const { return m_cancelled || m_token.isCancelled(); }
    const QJsonArray &messages() const { return m_messages; }

    // The turn loop; onEvent runs synchronously for each event, in order. Throws only when the loop is destroyed
    // while it waits.
    QCoro::Task<AgentRunOutcome> run(QString userMessage, EventSink onEvent);
    // One model call with up to two retries, 1 s and then 2 s apart.
    QCoro::Task<QJsonObject> complete(QJsonArray tools);

    // The "plan" tool's steps; empty for anything unreadable.
    static QList<AgentPlanStep> parsePlan(const QString &arguments);
    // Transport failures, HTTP 429 and 5xx, and the hosted proxy's rate limit and unavailability.
    static bool isRetryable(const std::exception_ptr &error);

private:
    struct Gone {};

    static QCoro::Task<void> drive(QPointer<AgentLoop> self, AsyncStream<AgentLoopEvent>::Ptr stream,
                                   QString userMessage);
    // Throws Gone when the loop was destroyed, or is being destroyed, during the last suspension.
    static void ensureAlive(const QPointer<AgentLoop> &self);

    LLMClient &m_client;
    Clock &m_clock;
    const QString m_systemPrompt;
    const QByteArray m_toolsJSON;
    const LLMClient::Config m_cfg;
    const int m_maxTurns;
    const Executor m_executor;
    QJsonArray m_messages;
    QStringList m_steering;
    bool m_cancelled = false;
    std::optional<QCoro::Task<void>> m_runTask;
    CancelToken m_token;
    bool m_gone = false;
};
