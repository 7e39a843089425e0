#pragma once

#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>

// How long the calling thread's event loop went without a turn: a timer asks for one every 5 ms, and the longest
// time between two of its ticks is the longest the interface could not have answered.
//
// On a loaded machine much of such a gap is the thread waiting for a processor, which no code of ours can shorten.
// The kernel counts that wait per thread (the second figure of /proc/thread-self/schedstat), so each gap is also
// measured without it: the thread's own part, the time it ran or waited on something (a peer, the disk, a lock).
class SilenceWatch {
public:
    SilenceWatch()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_last = Clock::now();
        m_lastQueued = queuedNs();
        m_timer.start();
    }

    // The longest silence so far, the one going on included, in milliseconds.
    double longestMs()
    {
        tick();
        return std::chrono::duration<double, std::milli>(m_longest).count();
    }

    // The longest silence so far with the time the thread waited for a processor taken out, in milliseconds; the
    // whole silence where the kernel does not count that wait.
    double longestOwnMs()
    {
        tick();
        return std::chrono::duration<double, std::milli>(m_longestOwn).count();
    }

    // Nanoseconds the calling thread has spent runnable but not running, if the kernel says.
    static std::optional<long long> queuedNs()
    {
        const int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return std::nullopt;
        char text[128];
        const ssize_t size = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        if (size <= 0)
            return std::nullopt;
        text[size] = '\0';
        char *end = nullptr;
        std::strtoll(text, &end, 10); // time on a processor
        char *after = nullptr;
        const long long queued = std::strtoll(end, &after, 10);
        if (after == end)
            return std::nullopt;
        return queued;
    }

private:
    using Clock = std::chrono::steady_clock;

    void tick()
    {
        const Clock::time_point now = Clock::now();
        const std::optional<long long> queued = queuedNs();
        Clock::duration gap = now - m_last;
        m_longest = std::max(m_longest, gap);
        if (queued && m_lastQueued)
            gap -= std::min<Clock::duration>(gap, std::chrono::nanoseconds(*queued - *m_lastQueued));
        m_longestOwn = std::max(m_longestOwn, gap);
        m_last = now;
        m_lastQueued = queued;
    }

    QTimer m_timer;
    Clock::time_point m_last;
    std::optional<long long> m_lastQueued;
    Clock::duration m_longest{};
    Clock::duration m_longestOwn{};
};
