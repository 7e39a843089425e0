/*
 * A tagged value in which the kind decides which strings carry meaning; the factory functions fill
 * those and leave the others empty.
 */
#pragma once

#include <QString>

// What the realtime omni-model client reports, in its stream's order.
struct OmniEvent {
    enum class Kind { inputTranscript, functionCall, textDelta, failed, submitted, completed };

    Kind kind = Kind::completed;
    QString text; // inputTranscript, textDelta; the message of failed
    QString name; // functionCall
    QString argumentsJSON;
    QString callId;

    static OmniEvent makeInputTranscript(QString text) { return OmniEvent{Kind::inputTranscript, std::move(text)}; }
    static OmniEvent makeFunctionCall(QString name, QString argumentsJSON, QString callId)
    {
        // The empty braces fill text, since aggregate initialization follows the order of
        // declaration.
        return OmniEvent{Kind::functionCall, {}, std::move(name), std::move(argumentsJSON), std::move(callId)};
    }
    static OmniEvent makeTextDelta(QString text) { return OmniEvent{Kind::textDelta, std::move(text)}; }
    static OmniEvent makeFailed(QString message) { return OmniEvent{Kind::failed, std::move(message)}; }
    static OmniEvent makeSubmitted() { return OmniEvent{Kind::submitted}; }
    static OmniEvent makeCompleted() { return OmniEvent{Kind::completed}; }

    // Compares every field, so a string set on a kind that does not use it makes two events
    // unequal.
    bool operator==(const OmniEvent &) const = default;
};
