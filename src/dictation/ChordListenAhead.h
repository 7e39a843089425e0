#pragma once

#include "input/HotkeyStateMachine.h"
#include "support/Clock.h"

#include <QObject>

#include <atomic>
#include <memory>

class AgentPromptQueries;
class AudioCaptureEngine;
class ChordTakeGate;
class KeyboardWatcher;
class Settings;

// Opens the microphone at the press of a chord that the coordinator would start a take for (its ChordTakeGate), heard
// by the keyboard watcher on its own thread, so that what the user says from the press on is kept however late the
// main thread handles the chord (the start's own work, a busy machine): the start the chord makes takes the open
// capture over from the key's moment (AudioCaptureEngine::startFrom). A press that starts nothing (not signed in, a
// text still being polished or reviewed, the guide, an agent's approval, the shortcut recorder) opens no microphone.
// Nothing else opens the microphone ahead, so a start without a chord never opens it. A press that starts nothing all
// the same (the gate's word was a turn old, or the coordinator did not exist yet) leaves it open until the main thread
// has had kTakeOver to take it and then keeps time: the check runs kTakeOver after the main thread heard of the press,
// and again every kSettleCheck until one runs within kOnTime of its time, since a check that runs late ran after other
// work, and the chord may wait behind it. The chords fire by the hotkey monitor's own rules (a keyed chord at its
// key's press, one of modifiers alone at their release), on bindings read afresh at each key. Main thread, but for
// the watcher's calls.
class ChordListenAhead final : public QObject {
    Q_OBJECT
public:
    static constexpr Clock::Duration kTakeOver{1000};
    static constexpr Clock::Duration kSettleCheck{250};
    static constexpr Clock::Duration kOnTime{50};

    ChordListenAhead(KeyboardWatcher &watcher, AudioCaptureEngine &engine, const ChordTakeGate &gate,
                     Settings &settings, Clock &clock, QObject *parent = nullptr);
    // Stops the watcher.
    ~ChordListenAhead() override;

    // Starts the watcher; false where the session gives no global key events (each chord's capture then starts when
    // the main thread handles it).
    bool start();
    void stop();

private:
    // On the watcher's thread.
    void heard(const GlobalKeyEvent &event);
    // press: the count of chord presses heard when the check was set; a later press sets it again.
    void closeOnceSettled(Clock::Duration after, quint64 press);

    KeyboardWatcher &m_watcher;
    AudioCaptureEngine &m_engine;
    const ChordTakeGate &m_gate;
    Clock &m_clock;
    // The watcher's thread's own: the rules that fire a chord, on a clock and prompts of their own (no prompt waits
    // for a dictation chord).
    SystemClock m_rulesClock;
    std::unique_ptr<AgentPromptQueries> m_noPrompts;
    HotkeyStateMachine m_rules;
    TimerHandle m_check;
    // Chord presses heard, counted on the watcher's thread and read by the main thread's checks.
    std::atomic<quint64> m_presses{0};
};
