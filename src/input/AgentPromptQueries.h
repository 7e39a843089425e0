#pragma once

#include <QObject>

// What the keyboard tap asks of the agent task manager about its pending prompts. The queries are answered at once
// on the main thread from inside the tap's decision, so they must never wait on anything.
class AgentPromptQueries : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // A task has a pending approval, question or input (file) request.
    virtual bool hasTaskAwaitingApproval() const = 0;
    virtual bool hasTaskAwaitingAnswer() const = 0;
    virtual bool hasTaskAwaitingInput() const = 0;
    // The task shown in the agent panel has had a pending approval or input request for more than 0.3 s.
    virtual bool hasKeyboardActionableTask() const = 0;
    // Closes the card of the newest finished task, if any; whether it closed one.
    virtual bool dismissFinishedByKey() = 0;

Q_SIGNALS:
    // A pending approval, question or input request was raised or answered.
    void pendingRequestsChanged();
};
