#pragma once

#include "llm/DictationContext.h"
#include "support/Clock.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// A short in-memory log of the windows the user dictated into during the last half hour, rendered for the agent's
// prompt so that a request like "reply to that" can be understood. Never written to disk. Main thread; one instance
// from the composition root.
class WorkingContext {
public:
    struct Entry {
        QDateTime date;
        QString appName;
        std::optional<QString> bundleID;
        std::optional<QString> windowTitle;
        std::optional<QString> screenText;
        std::optional<QString> spoken;

        bool operator==(const Entry &) const = default;
    };

    static constexpr qsizetype maxEntries = 8;
    static constexpr qint64 maxAgeSeconds = 1800;
    static constexpr qsizetype promptLineBudget = 1500;

    explicit WorkingContext(const Clock &clock)
        : m_clock(clock)
    {}

    // Adds the window of a dictation whose context was captured (generation: the dictation's capture generation).
    // A secure field, a nameless application or a context without window title and screen text records nothing,
    // and then no later noteSpoken of any generation writes anywhere.
    void record(const std::optional<DictationContext> &context, qint64 generation);
    // The trimmed final text of the dictation of that generation, on the entry that its record added, while that
    // entry is still in the log.
    void noteSpoken(const QString &text, qint64 generation);
    // The current window and the recent ones (newest first), or "" with neither.
    QString promptBlock(const std::optional<DictationContext> &context);
    void prune();

    // Oldest first.
    QList<Entry> entries() const;

private:
    struct Stored {
        Entry entry;
        quint64 serial = 0;
    };

    const Clock &m_clock;
    QList<Stored> m_entries;
    quint64 m_nextSerial = 1;
    // The generation of the last record that added an entry, and that entry.
    std::optional<std::pair<qint64, quint64>> m_recorded;
};
