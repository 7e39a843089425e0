#pragma once

#include <QTimer>

#include <algorithm>
#include <chrono>

// How long the calling thread's event loop went without a turn: a timer asks for one every 5 ms, and the longest
// time between two of its ticks is the longest the interface could not have answered.
class SilenceWatch {
public:
    SilenceWatch()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_last = Clock::now();
        m_timer.start();
    }

    // The longest silence so far, the one going on included, in milliseconds.
    double longestMs()
    {
        tick();
        return std::chrono::duration<double, std::milli>(m_longest).count();
    }

private:
    using Clock = std::chrono::steady_clock;
    void tick()
    {
        const Clock::time_point now = Clock::now();
        m_longest = std::max(m_longest, now - m_last);
        m_last = now;
    }

    QTimer m_timer;
    Clock::time_point m_last;
    Clock::duration m_longest{};
};
