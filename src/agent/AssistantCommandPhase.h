#pragma once

#include <QString>

// What the assistant panel's voice-command line shows: nothing, the listening face, the running tool, the outcome
// or an error with its message. Two errors are equal only with equal messages.
struct AssistantCommandPhase {
    enum class Kind { hidden, listening, working, success, error };

    Kind kind = Kind::hidden;
    QString message; // error only

    static AssistantCommandPhase hidden() { return {}; }
    static AssistantCommandPhase listening() { return {Kind::listening, {}}; }
    static AssistantCommandPhase working() { return {Kind::working, {}}; }
    static AssistantCommandPhase success() { return {Kind::success, {}}; }
    static AssistantCommandPhase error(const QString &message) { return {Kind::error, message}; }

    bool operator==(const AssistantCommandPhase &) const = default;
};
