/*
 * Answers each prompt query from a plain public field, so code that asks whether a task waits for
 * the user can be driven without any task.
 */
#pragma once

#include "input/AgentPromptQueries.h"

// Agent prompt state set by the test; counts the dismiss requests.
class FakeAgentPromptQueries final : public AgentPromptQueries {
    Q_OBJECT
public:
    bool hasTaskAwaitingApproval() const override { return awaitingApproval; }
    bool hasTaskAwaitingAnswer() const override { return awaitingAnswer; }
    bool hasTaskAwaitingInput() const override { return awaitingInput; }
    bool hasKeyboardActionableTask() const override { return keyboardActionable; }
    bool dismissFinishedByKey() override
    {
        ++dismissCount;
        // The result is false whatever the flags hold, so only the count shows that a request
        // arrived.
        return false;
    }

    // Sets the pending flags and announces the change.
    void setPending(bool approval, bool answer, bool input, bool actionable)
    {
        // The four flags are stored before the signal, so a directly connected slot that queries
        // again sees the complete new state.
        awaitingApproval = approval;
        awaitingAnswer = answer;
        awaitingInput = input;
        keyboardActionable = actionable;
        Q_EMIT pendingRequestsChanged();
    }

    bool awaitingApproval = false;
    bool awaitingAnswer = false;
    bool awaitingInput = false;
    bool keyboardActionable = false;
    int dismissCount = 0;
};
