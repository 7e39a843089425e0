#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class AgentContext;
class Settings;

// The one system message of an agent task: the built-in instructions (their lines follow the tools this task may
// use) with the index of the user's skill files, or the user's own "agent/system.md" in their place; then the
// context text, the dictionary terms and the user's extra requirements. Composed once when a task starts, on the
// main thread; never fails and logs nothing.
class AgentSystemPrompt {
public:
    // Whether a tool of this name may be offered now.
    using IsAvailable = std::function<bool(const QString &name)>;
    // The dictionary's term lines for prompts.
    using PromptTerms = std::function<QStringList()>;

    static inline const QString kAppendixKey = QStringLiteral("agent.appendix");

    AgentSystemPrompt(QString dataDirectory, Settings &settings, IsAvailable isAvailable, PromptTerms promptTerms,
                      AgentContext &context);

    // The whole prompt for the task; the id only keeps that task out of the recent tasks.
    QString build(const QString &taskId) const;
    // The built-in instructions for the tools available now.
    QString builtIn() const;
    // One line per readable skill file, "- name: description (path)", in file-name order; empty when none.
    QString skillsIndex() const;

    QString overrideFilePath() const;
    QString skillsDirectory() const;

private:
    QString m_dataDirectory;
    Settings &m_settings;
    IsAvailable m_isAvailable;
    PromptTerms m_promptTerms;
    AgentContext &m_context;
};
