/*
 * Keeps callbacks in a map ordered by due time and runs them from advance(), on the caller's
 * stack. The flag shared with the timer handle marks those that are over.
 */
#include "TestClock.h"

TestClock::TestClock(QDateTime start) : m_now(std::move(start)) {}

TimerHandle TestClock::schedule(Duration delay, std::function<void()> fn)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    // A negative delay counts as zero; the sequence number keeps callbacks due together in
    // scheduling order.
    m_entries.emplace(std::make_pair(m_elapsed + std::max(delay, Duration::zero()), m_sequence++),
                      Entry{done, std::move(fn)});
    return TimerHandle(done);
}

void TestClock::advance(Duration d)
{
    const Duration target = m_elapsed + d;
    while (!m_entries.empty() && m_entries.begin()->first.first <= target) {
        // Taken out before it runs: in advance(10), a callback due at 4 that schedules another 5
        // later sees that one run too, at 9.
        auto node = m_entries.extract(m_entries.begin());
        const Duration due = node.key().first;
        m_now = m_now.addMSecs((due - m_elapsed).count());
        m_elapsed = due;
        Entry &entry = node.mapped();
        if (!entry.done->exchange(true))
            entry.fn();
    }
    m_now = m_now.addMSecs((target - m_elapsed).count());
    m_elapsed = target;
}

int TestClock::pendingCount() const
{
    int count = 0;
    for (const auto &[key, entry] : m_entries)
        if (!entry.done->load())
            ++count;
    return count;
}

bool TestClock::hasPendingIn(Duration d) const
{
    for (const auto &[key, entry] : m_entries)
        if (key.first == m_elapsed + d && !entry.done->load())
            return true;
    return false;
}
