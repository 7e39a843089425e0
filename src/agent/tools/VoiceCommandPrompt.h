#pragma once

#include "llm/DictationContext.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class MacToolRegistry;

// The instructions of the realtime voice-command model: call one one-step tool when that does the whole command,
// otherwise repeat the user's words for the agent, or answer NO_COMMAND for audio without an instruction; then the
// front application and the user's proper nouns. Built anew for every command. Main thread.
class VoiceCommandPrompt {
public:
    // The dictionary's prompt lines of the enabled terms, in the store's order.
    using PromptTerms = std::function<QStringList()>;

    // A term keeps at most this many characters.
    static constexpr qsizetype kTermLength = 40;

    VoiceCommandPrompt(const MacToolRegistry &registry, PromptTerms promptTerms);

    QString build(const std::optional<DictationContext> &context) const;
    // "当前前台应用: " + name (+ " (" + identifier + ")") + the sentence that "this application" means it; empty
    // without a context or an application name. Also the first line of an agent task's first message.
    static QString frontAppLine(const std::optional<DictationContext> &context);
    // The section of the user's proper nouns; none when no term is left once line breaks are removed, terms cut to
    // kTermLength characters and trimmed of spaces and tabs.
    std::optional<QString> properNouns() const;
    static std::optional<QString> properNouns(const QStringList &terms);

private:
    const MacToolRegistry &m_registry;
    PromptTerms m_promptTerms;
};
