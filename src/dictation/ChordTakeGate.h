#pragma once

#include "input/DictationMode.h"

#include <atomic>

// Whether the coordinator would start a take for a chord pressed now, by the chord's mode: the coordinator publishes
// it on the main thread, the keyboard watcher's thread reads it at a chord's press to open the microphone ahead only
// for a take that starts. Until the coordinator first publishes (a chord pressed as the icon appears, before the
// coordinator exists), the answer it was made with stands: what the stored keys and sign-in allow, as far as known
// before the keyring has answered. A press that then starts nothing all the same closes the microphone at the
// listener's first check.
class ChordTakeGate {
public:
    ChordTakeGate(bool dictation, bool command) { publish(dictation, command); }

    // Main thread.
    void publish(bool dictation, bool command)
    {
        m_modes.store((dictation ? kDictation : 0u) | (command ? kCommand : 0u), std::memory_order_release);
    }
    // Any thread. The translation mode is never bound to a chord; it counts as dictation.
    bool startsTake(DictationMode mode) const
    {
        return m_modes.load(std::memory_order_acquire) & (mode == DictationMode::command ? kCommand : kDictation);
    }

private:
    static constexpr unsigned kDictation = 1;
    static constexpr unsigned kCommand = 2;
    std::atomic<unsigned> m_modes{0};
};
