#pragma once

#include "agent/AgentPlanStep.h"
#include "agent/AgentRunOutcome.h"

#include <QList>
#include <QString>

#include <variant>

// The cases of what the agent loop reports while it runs.
namespace AgentLoopEventCase {

// A turn begins (from 1), after queued steering texts entered the conversation.
struct TurnStart {
    int turn = 0;
    bool operator==(const TurnStart &) const = default;
};
// Every model reply: its "content" trimmed, empty when it had none.
struct Assistant {
    QString text;
    bool operator==(const Assistant &) const = default;
};
// Before a tool call is carried out (never for "plan"); args is the raw argument text.
struct ToolStart {
    QString id;
    QString name;
    QString args;
    bool operator==(const ToolStart &) const = default;
};
// After the call: the output already cut to 8000 characters; for "finish" ok and the trimmed summary.
struct ToolEnd {
    QString id;
    bool ok = false;
    QString output;
    bool operator==(const ToolEnd &) const = default;
};
struct Plan {
    QList<AgentPlanStep> steps;
    bool operator==(const Plan &) const = default;
};
// The lesson a "finish" call carried, unchanged.
struct Learned {
    QString text;
    bool operator==(const Learned &) const = default;
};
// A steering text entered the conversation.
struct UserInjected {
    QString text;
    bool operator==(const UserInjected &) const = default;
};
// A turn's reply has been handled.
struct TurnEnd {
    int turn = 0;
    bool operator==(const TurnEnd &) const = default;
};
// Always the last event.
struct RunEnd {
    AgentRunOutcome outcome;
    bool operator==(const RunEnd &) const = default;
};

} // namespace AgentLoopEventCase

struct AgentLoopEvent
    : std::variant<AgentLoopEventCase::TurnStart, AgentLoopEventCase::Assistant, AgentLoopEventCase::ToolStart,
                   AgentLoopEventCase::ToolEnd, AgentLoopEventCase::Plan, AgentLoopEventCase::Learned,
                   AgentLoopEventCase::UserInjected, AgentLoopEventCase::TurnEnd, AgentLoopEventCase::RunEnd> {
    using TurnStart = AgentLoopEventCase::TurnStart;
    using Assistant = AgentLoopEventCase::Assistant;
    using ToolStart = AgentLoopEventCase::ToolStart;
    using ToolEnd = AgentLoopEventCase::ToolEnd;
    using Plan = AgentLoopEventCase::Plan;
    using Learned = AgentLoopEventCase::Learned;
    using UserInjected = AgentLoopEventCase::UserInjected;
    using TurnEnd = AgentLoopEventCase::TurnEnd;
    using RunEnd = AgentLoopEventCase::RunEnd;

    using variant::variant;

    template <typename Case> bool is() const { return std::holds_alternative<Case>(*this); }
    template <typename Case> const Case *as() const { return std::get_if<Case>(this); }
};
