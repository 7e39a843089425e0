#pragma once

#include "agent/AssistantFocus.h"

#include <QPointer>

// The presentation's command line and focused task as the test sets them.
class FakeAssistantFocus final : public AssistantFocus {
public:
    AssistantCommandPhase command() const override { return phase; }
    AgentTask *focusedTask() const override { return focused; }

    AssistantCommandPhase phase;
    QPointer<AgentTask> focused;
};
