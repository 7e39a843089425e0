#pragma once

#include "agent/AssistantFocus.h"

#include <QPointer>

// The presentation's command line and focused task as the test sets them; the coordinator's writes land in the
// same fields.
class FakeAssistantFocus final : public AssistantFocus {
public:
    AssistantCommandPhase command() const override { return phase; }
    AgentTask *focusedTask() const override { return focused; }
    void setCommand(const AssistantCommandPhase &value, std::optional<double> after, const QString &text) override
    {
        phase = value;
        dismissAfter = after;
        result = text;
    }
    void setCommandLevel(float value) override { level = value; }

    AssistantCommandPhase phase;
    std::optional<double> dismissAfter;
    QString result;
    float level = 0;
    QPointer<AgentTask> focused;
};
