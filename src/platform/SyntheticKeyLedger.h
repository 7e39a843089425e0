#pragma once

#include "support/Clock.h"

#include <deque>
#include <mutex>

// The key events our own process synthesises (paste, undo, agent keys), so that the global keyboard source can tell
// them from the user's typing: the synthesiser notes each event before sending it, the keyboard source consumes the
// matching event when it arrives. Notes that no event claims within a second are forgotten. Safe from any thread.
class SyntheticKeyLedger {
public:
    explicit SyntheticKeyLedger(Clock &clock) : m_clock(clock) {}

    // evdevCode: the physical key (X11 keycode - 8); pressed: key-down (true) or key-up (false).
    void note(int evdevCode, bool pressed)
    {
        std::lock_guard lock(m_mutex);
        prune();
        m_entries.push_back({evdevCode, pressed, m_clock.elapsed()});
    }

    // True (and the note is used up) when the event was one of ours.
    bool consume(int evdevCode, bool pressed)
    {
        std::lock_guard lock(m_mutex);
        prune();
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            if (it->evdevCode == evdevCode && it->pressed == pressed) {
                m_entries.erase(it);
                return true;
            }
        }
        return false;
    }

private:
    struct Entry {
        int evdevCode;
        bool pressed;
        Clock::Duration at;
    };

    void prune()
    {
        const auto now = m_clock.elapsed();
        while (!m_entries.empty() && now - m_entries.front().at > std::chrono::seconds(1))
            m_entries.pop_front();
    }

    Clock &m_clock;
    std::mutex m_mutex;
    std::deque<Entry> m_entries;
};
