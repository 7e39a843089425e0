#pragma once

#include "QtPrinters.h"
#include "support/Clock.h"

#include <QDateTime>

#include <map>
#include <utility>

// Virtual time for tests: nothing happens until advance() moves the clock, and then every callback that falls due
// runs in order of its due time, at once in real time.
class TestClock final : public Clock {
public:
    explicit TestClock(QDateTime start = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC));

    QDateTime now() const override { return m_now; }
    Duration elapsed() const override { return m_elapsed; }
    TimerHandle schedule(Duration delay, std::function<void()> fn) override;

    // Moves time forward by d, running due callbacks (also those they schedule within the span).
    void advance(Duration d);
    // Sets the wall time without moving monotonic time or running callbacks.
    void setNow(const QDateTime &now) { m_now = now; }
    // Callbacks scheduled and neither run nor cancelled.
    int pendingCount() const;
    // Whether such a callback falls due exactly d from now: a wait of that length has begun.
    bool hasPendingIn(Duration d) const;

private:
    struct Entry {
        std::shared_ptr<std::atomic<bool>> done;
        std::function<void()> fn;
    };

    QDateTime m_now;
    Duration m_elapsed{0};
    unsigned long long m_sequence = 0;
    std::map<std::pair<Duration, unsigned long long>, Entry> m_entries;
};
