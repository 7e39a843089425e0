#pragma once

#include <QString>

// How one run of the agent loop ended.
struct AgentRunOutcome {
    enum class Kind {
        finished,  // the model called "finish": its summary, or the last assistant text when that was empty
        stopped,   // a reply without tool calls and no steering waiting: the last non-empty assistant text
        failed,    // the model call failed for good: the error's user-facing text
        cancelled, // no text
        maxTurns,  // no text
    };

    Kind kind = Kind::cancelled;
    QString text;

    static AgentRunOutcome finished(QString summary) { return {Kind::finished, std::move(summary)}; }
    static AgentRunOutcome stopped(QString lastText) { return {Kind::stopped, std::move(lastText)}; }
    static AgentRunOutcome failed(QString message) { return {Kind::failed, std::move(message)}; }
    static AgentRunOutcome cancelled() { return {Kind::cancelled, {}}; }
    static AgentRunOutcome maxTurns() { return {Kind::maxTurns, {}}; }

    bool hasText() const { return kind == Kind::finished || kind == Kind::stopped || kind == Kind::failed; }
    bool operator==(const AgentRunOutcome &other) const
    {
        return kind == other.kind && (!hasText() || text == other.text);
    }
};
