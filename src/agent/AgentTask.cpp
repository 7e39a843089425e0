/*
 * Stores what a task's card shows and announces changes to it. Each setter goes through one helper
 * that assigns first and then emits that field's signal, so a slot reading the getter sees the new
 * value. Steps are the exception: they are appended in place and trimmed to a fixed limit.
 * Progress is never derived here, and callers decide the order in which fields change.
 */
#include "agent/AgentTask.h"

#include "support/Clock.h"

// Members initialise in their declaration order, and the log is declared after the id and the
// clock. Keep it so, because opening the log reads m_id.
AgentTask::AgentTask(const QString &goal, StoreIO &io, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_startedAt(clock.now())
    , m_phaseStartedAt(clock.now())
    , m_id(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper())
    , m_goal(goal)
    , m_log(AgentSessionLog::open(io, clock, m_id, goal))
{}

AgentTask::~AgentTask() = default;

// Every assignment notifies, equal values too: the panel redraws on each one.
template <typename T> void AgentTask::publish(T &member, const T &value, void (AgentTask::*changed)())
{
    member = value;
    Q_EMIT(this->*changed)();
}

void AgentTask::setStatus(const Status &value)
{
    publish(m_status, value, &AgentTask::statusChanged);
}

void AgentTask::setPhase(Phase value)
{
    publish(m_phase, value, &AgentTask::phaseChanged);
}

void AgentTask::setPhaseStartedAt(const QDateTime &value)
{
    publish(m_phaseStartedAt, value, &AgentTask::phaseStartedAtChanged);
}

void AgentTask::setPlan(const QList<AgentPlanStep> &value)
{
    publish(m_plan, value, &AgentTask::planChanged);
}

void AgentTask::setSteps(const QList<Step> &value)
{
    publish(m_steps, value, &AgentTask::stepsChanged);
}

void AgentTask::setLiveText(const QString &value)
{
    publish(m_liveText, value, &AgentTask::liveTextChanged);
}

void AgentTask::setFinishedAt(const std::optional<QDateTime> &value)
{
    publish(m_finishedAt, value, &AgentTask::finishedAtChanged);
}

void AgentTask::setTurn(int value)
{
    publish(m_turn, value, &AgentTask::turnChanged);
}

void AgentTask::setPendingApproval(const std::optional<Approval> &value)
{
    publish(m_pendingApproval, value, &AgentTask::pendingApprovalChanged);
}

void AgentTask::setPendingInput(const std::optional<InputRequest> &value)
{
    publish(m_pendingInput, value, &AgentTask::pendingInputChanged);
}

void AgentTask::setPendingQuestion(const std::optional<Question> &value)
{
    publish(m_pendingQuestion, value, &AgentTask::pendingQuestionChanged);
}

void AgentTask::addStep(Step::Kind kind, const QString &text, const std::optional<QString> &callId,
                        const std::optional<AssistantActivity> &activity)
{
    Step step;
    step.id = QUuid::createUuid();
    step.kind = kind;
    step.text = text;
    step.callId = callId;
    step.activity = activity;
    step.startedAt = m_clock.now();
    m_steps.append(step);
    Q_EMIT stepsChanged();
    // With 50 steps stored, an append first signals a list of 51, then the oldest goes and a
    // second signal shows 50 again. Slots must cope with the brief extra row.
    if (m_steps.size() > kMaxSteps) {
        m_steps.remove(0, m_steps.size() - kMaxSteps);
        Q_EMIT stepsChanged();
    }
}

#include "moc_AgentTask.cpp"
