#pragma once

#include "agent/AssistantCommandPhase.h"

class AgentTask;

// What the task manager's key actions read of the assistant panel's presentation: the voice-command line and the
// task the panel shows. Main thread.
class AssistantFocus {
public:
    virtual ~AssistantFocus() = default;
    virtual AssistantCommandPhase command() const = 0;
    // Null without tasks.
    virtual AgentTask *focusedTask() const = 0;
};
