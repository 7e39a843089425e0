#pragma once

#include "agent/AgentPlanStep.h"
#include "agent/AssistantActivity.h"
#include "stores/AgentSessionLog.h"
#include "support/OneShot.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <memory>
#include <optional>

class Clock;
class StoreIO;

// One agent job, from the goal handed to the task manager until its card is dismissed. The panel draws it from the
// published fields, each with its own change signal (sent after the change); the task manager and the approval, file
// and question flows set them. The task holds no logic of its own beyond creating its session log and appending
// steps. Main thread.
class AgentTask : public QObject {
    Q_OBJECT
public:
    struct Status {
        enum class Kind { running, done, cancelled, failed };
        Kind kind = Kind::running;
        QString message; // failed only

        static Status running() { return {Kind::running, {}}; }
        static Status done() { return {Kind::done, {}}; }
        static Status cancelled() { return {Kind::cancelled, {}}; }
        static Status failed(QString message) { return {Kind::failed, std::move(message)}; }

        bool isRunning() const { return kind == Kind::running; }
        bool operator==(const Status &other) const
        {
            return kind == other.kind && (kind != Kind::failed || message == other.message);
        }
    };

    enum class Phase { thinking, acting };

    struct Step {
        enum class Kind {
            tool, // a tool call of the model
            note, // something the system tells the user
            user, // something the user said or handed to the running task
        };

        QUuid id;
        Kind kind = Kind::note;
        QString text;
        std::optional<QString> callId; // tool steps only
        bool done = false;             // the tool call's result arrived
        bool failed = false;           // ... and reported failure
        std::optional<AssistantActivity> activity;
        QDateTime startedAt;

        bool operator==(const Step &) const = default;
    };

    // A yes/no request waiting for the user.
    struct Approval {
        QUuid id;
        QString title;
        QString detail;
        bool allowAlways = false; // the user may allow this kind of action for the rest of the task
        QDateTime createdAt;
        bool operator==(const Approval &) const = default;
    };

    // A request for files waiting for the user.
    struct InputRequest {
        QUuid id;
        QString purpose;
        QDateTime createdAt;
        bool operator==(const InputRequest &) const = default;
    };

    // A question waiting for the user's answer.
    struct Question {
        QUuid id;
        QString text;
        bool operator==(const Question &) const = default;
    };

    static constexpr qsizetype kMaxSteps = 50;

    // A running task with a fresh id; its session log is created and holds the "session" entry.
    AgentTask(const QString &goal, StoreIO &io, Clock &clock, QObject *parent = nullptr);
    ~AgentTask() override;

    const QString &id() const { return m_id; }
    const QString &goal() const { return m_goal; }
    const QDateTime &startedAt() const { return m_startedAt; }
    AgentSessionLog &log() const { return *m_log; }

    const Status &status() const { return m_status; }
    void setStatus(const Status &status);
    Phase phase() const { return m_phase; }
    void setPhase(Phase phase);
    const QDateTime &phaseStartedAt() const { return m_phaseStartedAt; }
    void setPhaseStartedAt(const QDateTime &time);
    const QList<AgentPlanStep> &plan() const { return m_plan; }
    void setPlan(const QList<AgentPlanStep> &plan);
    const QList<Step> &steps() const { return m_steps; }
    void setSteps(const QList<Step> &steps);
    const QString &liveText() const { return m_liveText; }
    void setLiveText(const QString &text);
    const std::optional<QDateTime> &finishedAt() const { return m_finishedAt; }
    void setFinishedAt(const std::optional<QDateTime> &time);
    int turn() const { return m_turn; }
    void setTurn(int turn);
    const std::optional<Approval> &pendingApproval() const { return m_pendingApproval; }
    void setPendingApproval(const std::optional<Approval> &approval);
    const std::optional<InputRequest> &pendingInput() const { return m_pendingInput; }
    void setPendingInput(const std::optional<InputRequest> &request);
    const std::optional<Question> &pendingQuestion() const { return m_pendingQuestion; }
    void setPendingQuestion(const std::optional<Question> &question);

    // Where the waiting requests resume their tool calls; each is resumed once and then cleared by its flow.
    std::optional<OneShot<bool>> &approvalContinuation() { return m_approvalContinuation; }
    std::optional<OneShot<QList<QUrl>>> &inputContinuation() { return m_inputContinuation; }
    std::optional<OneShot<std::optional<QString>>> &questionContinuation() { return m_questionContinuation; }
    // Approvals the user allowed always for this task.
    QSet<QString> &autoApproved() { return m_autoApproved; }
    // Tool names of the calls in progress, by call id.
    QHash<QString, QString> &toolNamesByCallID() { return m_toolNamesByCallID; }

    // Appends a step stamped now; beyond kMaxSteps the oldest go in one further change.
    void addStep(Step::Kind kind, const QString &text, const std::optional<QString> &callId = std::nullopt,
                 const std::optional<AssistantActivity> &activity = std::nullopt);

Q_SIGNALS:
    void statusChanged();
    void phaseChanged();
    void phaseStartedAtChanged();
    void planChanged();
    void stepsChanged();
    void liveTextChanged();
    void finishedAtChanged();
    void turnChanged();
    void pendingApprovalChanged();
    void pendingInputChanged();
    void pendingQuestionChanged();

private:
    template <typename T> void publish(T &member, const T &value, void (AgentTask::*changed)());

    Clock &m_clock;
    QDateTime m_startedAt;

    Status m_status;
    Phase m_phase = Phase::thinking;
    QDateTime m_phaseStartedAt;
    QList<AgentPlanStep> m_plan;
    QList<Step> m_steps;
    QString m_liveText;
    std::optional<QDateTime> m_finishedAt;
    int m_turn = 0;
    std::optional<Approval> m_pendingApproval;
    std::optional<InputRequest> m_pendingInput;
    std::optional<Question> m_pendingQuestion;

    std::optional<OneShot<bool>> m_approvalContinuation;
    QSet<QString> m_autoApproved;
    std::optional<OneShot<QList<QUrl>>> m_inputContinuation;
    std::optional<OneShot<std::optional<QString>>> m_questionContinuation;
    QHash<QString, QString> m_toolNamesByCallID;

    QString m_id;
    QString m_goal;
    std::unique_ptr<AgentSessionLog> m_log;
};
