#pragma once

#include "support/Clock.h"

#include <QString>
#include <QStringList>

#include <optional>

// The lessons that agent tasks learned: the Markdown file "agent/memory.md" of the data directory, one lesson per
// line beginning with "- ", newest first. The user may edit the file: lines of their own (comments, the header)
// stay at its top across writes. A file that is not UTF-8 text reads as no lessons; before a write replaces it, it is
// moved aside as ".memory.md.corrupt-<unix seconds>", so nothing the user typed is destroyed. Nothing is held in
// memory; every call reads or rewrites the file, synchronously on the caller's (main) thread. No operation throws.
class AgentMemory {
public:
    static constexpr qsizetype kMaxLessons = 30;
    static constexpr qsizetype kMaxLessonLength = 60;
    static constexpr qsizetype kDedupeKeyLength = 20;

    AgentMemory(QString dataDirectory, Clock &clock);

    const QString &memoryFilePath() const { return m_path; }

    // The lessons in file order; empty when the file is missing or not UTF-8.
    QStringList entries() const;
    // Cleans the lesson (one line, at most 60 characters), drops stored lessons that say the same, puts it first and
    // keeps 30. Returns the lesson as stored; none when it was blank (the file is then left alone).
    std::optional<QString> remember(const QString &lesson);
    // Rewrites the file with these lessons in this order, below the user's own lines (or the generated header).
    void update(const QStringList &lessons);
    // Deletes the file; a failure is ignored.
    void clear();

    // Two lessons with the same key count as the same: lower-cased, without white space and punctuation, the first
    // 20 characters.
    static QString dedupeKey(const QString &text);
    // The line written above the lessons when the file holds no line of the user's own.
    static QString headerLine();

private:
    std::optional<QString> readFile() const;
    // The file's kept lines for a write; an unreadable file is moved aside first (false when it cannot be).
    bool takeKeptLines(QStringList *lines);

    QString m_path;
    Clock &m_clock;
};
