#pragma once

#include "agent/AssistantCommandPhase.h"
#include "input/AgentPromptQueries.h"
#include "stores/RunningAgentTasks.h"

#include <QString>

#include <optional>

// The agent's task manager as the rest of the application sees it: pending prompts for the keyboard, running tasks
// for the history, the external task links. Until the agent core exists no task ever runs, nothing is pending and a
// goal is only logged, never reported as started. Main thread.
class AgentTasks : public AgentPromptQueries, public RunningAgentTasks {
    Q_OBJECT
public:
    using AgentPromptQueries::AgentPromptQueries;

    bool hasTaskAwaitingApproval() const override { return false; }
    bool hasTaskAwaitingAnswer() const override { return false; }
    bool hasTaskAwaitingInput() const override { return false; }
    bool hasKeyboardActionableTask() const override { return false; }
    void dismissFinishedByKey() override {}
    QSet<QString> runningTaskIds() const override { return {}; }

    virtual bool hasRunningTask() const { return false; }
    // The next voice command answers an agent question; the coordinator sets it at every session start.
    virtual bool answeringByVoice() const { return m_answeringByVoice; }
    virtual void setAnsweringByVoice(bool on) { m_answeringByVoice = on; }
    // The newest task waiting for an approval, and for an answer to a question (task ids).
    virtual std::optional<QString> taskAwaitingApproval() const { return std::nullopt; }
    virtual std::optional<QString> taskAwaitingAnswer() const { return std::nullopt; }
    virtual void resolveApproval(const QString &taskID, bool granted, bool always);
    // The assistant panel's voice-command line; dismissAfter hides a success line again (seconds).
    virtual void setCommand(const AssistantCommandPhase &phase, std::optional<double> dismissAfter,
                            const QString &result);
    // Each answers whether it acted.
    virtual bool handleEscape() { return false; }
    virtual bool confirmPendingByKey(bool shift);
    virtual bool cancelDisplayedTask() { return false; }

    // A "quillon://agent?goal=..." link opened from outside (the raw text).
    virtual void handleExternalRequest(const QString &url);

Q_SIGNALS:
    void runningChanged();

private:
    bool m_answeringByVoice = false;
};
