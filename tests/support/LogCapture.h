#pragma once

#include <QString>
#include <QStringList>

#include <mutex>

// Captures every diagnostic line while it lives (from any thread).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();

    QStringList lines() const;
    bool contains(const QString &line) const { return lines().contains(line); }
    // The captured lines joined, to search for a fragment.
    QString text() const { return lines().join(QLatin1Char('\n')); }

private:
    mutable std::mutex m_mutex;
    QStringList m_lines;
};
