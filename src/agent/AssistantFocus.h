#pragma once

#include "agent/AssistantCommandPhase.h"

#include <QString>

#include <optional>

class AgentTask;

// What the task manager uses of the assistant panel's presentation: the voice-command line, which its key actions
// read and the coordinator writes through it, and the task the panel shows. Main thread.
class AssistantFocus {
public:
    virtual ~AssistantFocus() = default;
    virtual AssistantCommandPhase command() const = 0;
    // Null without tasks.
    virtual AgentTask *focusedTask() const = 0;
    // dismissAfter hides a success line again (seconds).
    virtual void setCommand(const AssistantCommandPhase &phase, std::optional<double> dismissAfter,
                            const QString &result) = 0;
    // The microphone level the face follows while a command is heard.
    virtual void setCommandLevel(float level) = 0;
};
