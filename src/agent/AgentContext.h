#pragma once

#include "support/Clock.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

class AgentMemory;
class AppCatalog;

// The context text that a new agent task's system prompt takes in: the working environment of this computer, the
// most recent finished tasks and the learned lessons. Main thread; nothing throws.
class AgentContext {
public:
    static constexpr Clock::Duration kEnvironmentLifetime = std::chrono::seconds(600);
    static constexpr qsizetype kMaxRecentTasks = 5;
    static constexpr qsizetype kMaxApplications = 40;

    AgentContext(QString dataDirectory, Clock &clock, const AppCatalog &apps, const AgentMemory &memory);

    // The sections present, in the order environment, recent tasks, lessons, joined by a blank line; may be empty.
    QString promptContext(const std::optional<QString> &excludingTaskId);
    // Home folder, system, shell, default browser and applications (built at most once per 600 s), then the
    // current time, which is taken afresh at every call so that no task is told a time minutes old.
    QString environmentBlock();
    // Up to five lines for the newest finished (done or failed) runs, leaving out the given task.
    QString recentTasksBlock(const std::optional<QString> &excludingTaskId) const;
    std::optional<QString> defaultBrowserName() const;
    // Up to 40 application names, de-duplicated, sorted case-insensitively for the user's language.
    QStringList installedApplications() const;

private:
    QString nowLine() const;

    QString m_sessionsDirectory;
    Clock &m_clock;
    const AppCatalog &m_apps;
    const AgentMemory &m_memory;

    struct CachedEnvironment {
        QStringList lines; // every line but the last, the current time
        Clock::Duration builtAt;
    };
    std::optional<CachedEnvironment> m_environment;
};
