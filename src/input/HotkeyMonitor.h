#pragma once

#include "input/HotkeyStateMachine.h"
#include "input/SwitchDirection.h"

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class AgentPromptQueries;
class KeyboardMapping;
class Settings;
enum class HotkeySlot;

// Where keyboard input from the whole desktop enters the product: turns the bound chords, Escape and Return into
// the coordinator's five callbacks, keeps the typing timestamp and runs chord captures for the settings. Main thread
// only, but for the answers the keyboard source asks for on its own thread (answerGrabbed). Every callback runs later
// from the event loop, after the keyboard source has had its swallow-or-pass answer.
class HotkeyMonitor final : public QObject {
    Q_OBJECT
public:
    using CaptureHandler = std::function<void(std::optional<KeyChord>)>;

    // ownTextFieldFocused: whether one of the application's own text fields has the keyboard focus. keys names the
    // keys of chords as the current keyboard layout prints them.
    HotkeyMonitor(Settings &settings, Clock &clock, GlobalKeyboardSource &source, const KeyboardMapping &keys,
                  AgentPromptQueries &agent, std::function<bool()> ownTextFieldFocused, QObject *parent = nullptr);
    ~HotkeyMonitor() override;

    std::function<void(DictationMode)> onToggle;
    std::function<void(SwitchDirection)> onSwitch;
    std::function<void()> onUndo;
    std::function<void()> onEscape;
    // Shift held.
    std::function<void(bool)> onReturn;
    // Return confirmed the waiting review card before the card had the focus.
    std::function<void()> onReviewReturn;
    // The user pressed a paste chord (Ctrl+V, Ctrl+Shift+V, Shift+Insert; the product's own keys never come here).
    // Unlike the others it runs at once, inside the key's handling, so that it comes before the program's read for
    // that key: it must only take note.
    std::function<void()> onPasteChord;

    // Starts the keyboard source and takes the grabs of the bound chords. Does nothing when already running.
    void install();
    void uninstall();
    // The source runs and every bound keyed chord is grabbed; the shortcut settings warn when it is false. A chord
    // whose grab another program holds stays inactive until a later attempt (a binding or prompt change, a
    // keyboard-mapping change) takes it.
    bool installed() const { return m_installed; }

    // A dictation's review card waits for Return or Escape (HotkeyStateMachine::setReviewWaiting): while it does,
    // their grabs are held on the dictation's target window (none when it is not known), so that they catch the keys
    // only while the target is in front, before the card gets the focus.
    void setReviewWaiting(bool waiting, std::optional<quint64> targetWindow);

    std::optional<Clock::Duration> lastTypingAt() const { return m_machine.lastTypingAt(); }
    // While a chord's callback runs: when the key that fired it went down (up, for a chord of modifiers alone), on
    // the steady clock, where the keyboard source says. The callback runs later than that when the main thread was
    // busy meanwhile.
    std::optional<std::chrono::steady_clock::time_point> firedAt() const { return m_firedAt; }
    bool returnKeyIdle() const { return m_machine.returnKeyIdle(HotkeyStateMachine::kAllTyping); }

    // Records the next chord the user presses; the handler is called exactly once, with the chord or with none
    // (Escape, 8 s without a chord, another capture, endCapture). A running capture ends with none first.
    void beginCapture(CaptureHandler handler);
    void endCapture(std::optional<KeyChord> result);
    bool capturing() const { return m_machine.capturing(); }

    // The bindings of the bindable slots in slot order, read afresh from the settings. A slot with a missing or
    // invalid text is skipped, and so is one whose chord an earlier slot already holds (the earlier slot wins).
    static QList<HotkeyBinding> bindings(const Settings &settings);
    // The grabs of the bound chords with a key, as the monitor takes them while no agent prompt waits (so at the
    // start, before the monitor exists).
    static QList<KeyGrab> chordGrabs(const Settings &settings);
    // The stored chord of a slot; none for translation and for a missing or invalid text.
    static std::optional<KeyChord> chord(const Settings &settings, HotkeySlot slot);
    // The chord's display labels in the current keyboard layout.
    QStringList displayParts(const KeyChord &chord) const;

private:
    class PublishedPrompts;

    bool handleEvent(const GlobalKeyEvent &event);
    // Whether a press a grab holds back is swallowed, by the same rules as the callbacks' over what the main thread
    // last published (publishForAnswers): the keyboard source asks on its own thread, with the whole session's
    // keyboard frozen, and no answer may wait for the main thread (a page's first build, a settings write).
    bool answerGrabbed(const GlobalKeyEvent &event);
    // The bindings in force, the agent's prompts and whether an own text field has the focus, for answerGrabbed.
    void publishForAnswers();
    void runEffect(const HotkeyStateMachine::Effect &effect);
    void updateGrabs();
    // Escape, Return or Enter with each modifier combination a prompt answers to, one grab per combination; held on
    // the window, or following the focus for 0.
    static QList<KeyGrab> promptGrabs(quint16 key, quint64 window);
    // Logs the grabs newly refused and sets installed and the inactive chords.
    void noteRefusedGrabs(const QList<KeyGrab> &failed);
    // The bindings without the keyed chords whose grab was refused.
    QList<HotkeyBinding> activeBindings() const;

    Settings &m_settings;
    Clock &m_clock;
    GlobalKeyboardSource &m_source;
    const KeyboardMapping &m_keys;
    AgentPromptQueries &m_agent;
    std::function<bool()> m_ownTextFieldFocused;
    HotkeyStateMachine m_machine;
    // The answers' rules, on the keyboard source's thread, on a clock of their own: what they read is published by
    // the main thread, and the rules and the published bindings are guarded by m_answerLock. The main thread never
    // calls the source while it holds the lock (the source asks under a lock of its own).
    SystemClock m_answerClock;
    std::unique_ptr<PublishedPrompts> m_publishedPrompts;
    std::atomic<bool> m_ownTextFieldFocusedPublished{false};
    std::mutex m_answerLock;
    QList<HotkeyBinding> m_answerBindings;
    HotkeyStateMachine m_answerRules;
    // Publishes again once a prompt that just came can be answered by a key.
    TimerHandle m_republish;
    bool m_running = false;
    bool m_installed = false;
    QList<KeyGrab> m_refused;
    CaptureHandler m_captureHandler;
    TimerHandle m_captureDeadline;
    std::optional<std::chrono::steady_clock::time_point> m_firedAt;
};
