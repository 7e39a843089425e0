#pragma once

#include "agent/AssistantCommandPhase.h"
#include "input/AgentPromptQueries.h"
#include "llm/DictationContext.h"
#include "stores/RunningAgentTasks.h"

#include <QString>

#include <optional>

class AgentTask;

// The agent task manager as the coordinator, the keyboard tap and the history see it: starting a goal, the pending
// prompts, the key actions, the running tasks, the external task links. Tasks are named by id here. The defaults
// describe a manager with no task at all, so a test's stand-in overrides only what it plays. Main thread.
class AgentTasks : public AgentPromptQueries, public RunningAgentTasks {
    Q_OBJECT
public:
    explicit AgentTasks(QObject *parent = nullptr)
        : AgentPromptQueries(parent)
    {}

    bool hasTaskAwaitingApproval() const override { return false; }
    bool hasTaskAwaitingAnswer() const override { return false; }
    bool hasTaskAwaitingInput() const override { return false; }
    bool hasKeyboardActionableTask() const override { return false; }
    bool dismissFinishedByKey() override { return false; }
    QSet<QString> runningTaskIds() const override { return {}; }

    // A new task for the goal, shown at once; a refused start gives a failed task. Null where nothing runs tasks.
    virtual AgentTask *start(const QString &goal, const std::optional<DictationContext> &context);
    virtual bool hasRunningTask() const { return false; }
    // The next voice command answers an agent question; the coordinator sets it at every session start.
    virtual bool answeringByVoice() const { return m_answeringByVoice; }
    virtual void setAnsweringByVoice(bool on);
    // The newest task waiting for an approval, and for an answer to a question (task ids).
    virtual std::optional<QString> taskAwaitingApproval() const { return std::nullopt; }
    virtual std::optional<QString> taskAwaitingAnswer() const { return std::nullopt; }
    virtual void resolveApproval(const QString &taskID, bool granted, bool always);
    // A spoken answer; blank or none skips the question.
    virtual void answerQuestion(const QString &taskID, const std::optional<QString> &answer);
    // The assistant panel's voice-command line; dismissAfter hides a success line again (seconds).
    virtual void setCommand(const AssistantCommandPhase &phase, std::optional<double> dismissAfter,
                            const QString &result);
    // The microphone level of the voice command being heard, for the assistant's face.
    virtual void setCommandLevel(float level) { Q_UNUSED(level) }
    // Each answers whether it acted.
    virtual bool handleEscape() { return false; }
    virtual bool confirmPendingByKey(bool always);
    virtual bool cancelDisplayedTask() { return false; }

    // A "quillon://agent?goal=..." link opened from outside (the raw text).
    virtual void handleExternalRequest(const QString &url);

Q_SIGNALS:
    void runningChanged();
    void answeringByVoiceChanged();

private:
    bool m_answeringByVoice = false;
};
