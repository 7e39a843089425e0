#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

class Clock;
class FrontmostApplication;
class KeySynthesizer;

// Takes back the last text pasted into another application for a short while: the application's undo key (Ctrl+Z, or
// its own from the alias table), one Backspace per code point in terminals (their limits count characters). Main
// thread only.
class InjectionUndo {
public:
    struct Record {
        QString text;
        qint32 pid = 0;
        QDateTime at;

        bool operator==(const Record &) const = default;
    };

    enum class Outcome { undone = 0, nothingToUndo = 1, otherApp = 2, refusedInTerminal = 3, noAccessibility = 4 };

    static constexpr qint64 maxAgeMs = 30000;
    static constexpr qsizetype maxTerminalCharacters = 800;
    static constexpr int maxTerminalLineBreaks = 2;

    InjectionUndo(KeySynthesizer &keys, FrontmostApplication &frontmost, Clock &clock);

    // Set by the coordinator after each paste into a target application; cleared by undo as it describes.
    const std::optional<Record> &lastRecord() const { return m_lastRecord; }
    void setLastRecord(std::optional<Record> record) { m_lastRecord = std::move(record); }
    // Records a paste of text into the application with that pid, now.
    void recordPaste(const QString &text, qint32 pid);

    Outcome undo();

private:
    KeySynthesizer &m_keys;
    FrontmostApplication &m_frontmost;
    Clock &m_clock;
    std::optional<Record> m_lastRecord;
};
