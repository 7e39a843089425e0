#pragma once

#include "agent/tools/MacToolRegistry.h"
#include "device/DeviceAction.h"
#include "device/DeviceControl.h"
#include "dictation/MainPage.h"
#include "dictation/OnboardingPractice.h"
#include "dictation/RecordingSignals.h"
#include "input/DictationMode.h"
#include "input/SwitchDirection.h"
#include "speech/TranscriptAssembler.h"
#include "support/Clock.h"
#include "support/TaskHandle.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class AgentTasks;
class AudioCaptureEngine;
class BleMicrophone;
class BrowserUse;
class FrontmostApplication;
class HotkeyMonitor;
class PermissionManager;
class PresentControl;
class Settings;
class SpeakerMode;
class SwitchRing;
class UpdateChecker;

// The one coordinator of the application: it publishes the state the tray icon, the HUD, the main window and the
// onboarding follow, takes the callbacks of the capture sources, the microphone device, the permissions and the
// settings, and runs one dictation or voice-command session at a time. Main thread only; built once by the
// application's composition root, which owns its collaborators.
class AppController final : public QObject {
    Q_OBJECT
public:
    enum class DictationState { idle, connecting, streaming, finishing, postProcessing, reviewing };

    // What the voice HUD shows. Equal when the case and its payload are equal.
    struct HUDPhase {
        enum class Kind { listening, success, error, hidden, thinking, reviewing };

        Kind kind = Kind::hidden;
        DictationMode mode = DictationMode::dictation; // listening only
        QString message;                               // success and error only

        static HUDPhase listening(DictationMode mode) { return {Kind::listening, mode, {}}; }
        static HUDPhase success(const QString &message) { return {Kind::success, DictationMode::dictation, message}; }
        static HUDPhase error(const QString &message) { return {Kind::error, DictationMode::dictation, message}; }
        static HUDPhase hidden() { return {}; }
        static HUDPhase thinking() { return {Kind::thinking, DictationMode::dictation, {}}; }
        static HUDPhase reviewing() { return {Kind::reviewing, DictationMode::dictation, {}}; }

        bool operator==(const HUDPhase &other) const
        {
            return kind == other.kind && (kind != Kind::listening || mode == other.mode) &&
                   ((kind != Kind::success && kind != Kind::error) || message == other.message);
        }
    };

    // The level from which input counts as speech.
    static constexpr float kAudibleLevel = 0.035f;

    struct Collaborators {
        Settings &settings;
        Clock &clock;
        PermissionManager &permissions;
        HotkeyMonitor &hotkeyMonitor;
        AudioCaptureEngine &micEngine;
        BleMicrophone &bleMic;
        SpeakerMode &speaker;
        SwitchRing &switchRing;
        BrowserUse &browserUse;
        UpdateChecker &updates;
        AgentTasks &agentTasks;
        PresentControl &presentControl;
        FrontmostApplication &frontmost;
    };

    // Wires every collaborator, installs the hotkeys and starts browser use and the update checker.
    explicit AppController(Collaborators collaborators, QObject *parent = nullptr);
    ~AppController() override;

    // Published state.
    DictationState state() const { return m_state; }
    // Logs "[Dictate] old → new" on a real change.
    void setState(DictationState state);
    const HUDPhase &hud() const { return m_hud; }
    MainPage mainPage() const { return m_mainPage; }
    void setMainPage(MainPage page);
    SettingsTab settingsTab() const { return m_settingsTab; }
    void setSettingsTab(SettingsTab tab);
    bool showOnboarding() const { return m_showOnboarding; }
    void setShowOnboarding(bool show);
    const OnboardingPractice &onboardingPractice() const { return m_onboardingPractice; }
    const std::optional<QString> &onboardingNotice() const { return m_onboardingNotice; }
    const LiveTranscript &liveTranscript() const { return m_liveTranscript; }
    const QString &rawText() const { return m_rawText; }
    const QString &processedText() const { return m_processedText; }
    const QString &reviewDraftText() const { return m_reviewDraftText; }
    int reviewRemainingSeconds() const { return m_reviewRemainingSeconds; }
    bool reviewEdited() const { return m_reviewEdited; }
    bool micTesting() const { return m_micTesting; }
    RecordingSignals &signals() { return m_signals; }

    // Collaborators the views reach through the coordinator.
    PermissionManager &permissions() { return m_c.permissions; }
    HotkeyMonitor &hotkeyMonitor() { return m_c.hotkeyMonitor; }
    BleMicrophone &bleMic() { return m_c.bleMic; }
    SpeakerMode &speaker() { return m_c.speaker; }

    // Session bookkeeping read by the session's tasks.
    DictationMode mode() const { return m_mode; }
    void setMode(DictationMode mode) { m_mode = mode; }
    int captureGeneration() const { return m_captureGeneration; }
    bool heardSpeech() const { return m_heardSpeech; }
    Clock::Duration lastAudibleAt() const { return m_lastAudibleAt; }

    // The tray icon: the brand mark while idle with both permissions, else the named symbol.
    bool showsIdleMenuIcon() const;
    QString menuBarSymbolName() const;

    // Sets the HUD phase; a delay (seconds) hides it again unless something is shown meanwhile.
    void showHUD(const HUDPhase &phase, std::optional<double> delaySeconds = std::nullopt);

    void startMicTest();
    void stopMicTest();

    // Into (true) or out of speaker mode.
    MacToolRegistry::ToolResult setSpeakerMode(bool on);
    // The hook the mode-switching voice tool calls; it holds the coordinator weakly.
    std::function<MacToolRegistry::ToolResult(bool)> speakerModeHook();

    // Capture-source callbacks; the first two may come from any thread.
    void micLevelChanged(float level);
    void micInterrupted();
    void applyInputLevel(float level);

    void handleDeviceControl(DeviceControl event);
    void deviceDidBecomeReady();
    void userDefaultsDidChange();
    void speakerStallChanged(const std::optional<QString> &reason);
    void accessibilityDidChange(bool granted);

    // Whether an update may interrupt the user now.
    bool canInterruptForUpdate() const;
    void interruptibilityChanged();

    // Keyboard chords.
    void handleHotkeyToggle(DictationMode mode);
    void handleSwitchHotkey(SwitchDirection direction);
    void undoLastInjection();
    void handleEscape();
    void handleReturnKey(bool shift);

    // Session steps that the session issues fill; they log until then.
    void perform(DeviceAction action);
    void handleDeviceKeyHold(DeviceAction action);
    void handleDeviceKeyRelease(DeviceAction action);
    void injectCommandReturn(bool withCommand);
    void handleOnboardingDeviceKey(DeviceControl event);
    void stopDictation();
    void cancelPracticeTake();

    // Onboarding practice.
    void beginOnboardingPractice(OnboardingPractice::Source source, OnboardingScenario scenario);
    void resetOnboardingPractice();

Q_SIGNALS:
    // Any change the views re-render for, the collaborators' own changes included.
    void changed();
    void stateChanged(AppController::DictationState state);
    void hudChanged();
    void mainPageChanged(MainPage page);
    void settingsTabChanged(SettingsTab tab);
    void showOnboardingChanged(bool show);
    void onboardingPracticeChanged();
    void onboardingNoticeChanged();
    void micTestingChanged(bool testing);

private:
    void logPending(const QString &what);
    void setHud(const HUDPhase &phase);
    void setOnboardingNotice(const std::optional<QString> &notice);
    void stepSlide(bool next);

    Collaborators m_c;

    DictationState m_state = DictationState::idle;
    HUDPhase m_hud;
    MainPage m_mainPage = MainPage::home;
    SettingsTab m_settingsTab = SettingsTab::dictation;
    bool m_showOnboarding = false;
    OnboardingPractice m_onboardingPractice;
    std::optional<QString> m_onboardingNotice;
    LiveTranscript m_liveTranscript;
    QString m_rawText;
    QString m_processedText;
    QString m_reviewDraftText;
    int m_reviewRemainingSeconds = 0;
    bool m_reviewEdited = false;
    RecordingSignals m_signals;

    DictationMode m_mode = DictationMode::dictation;
    bool m_sessionUsesBLE = false;
    std::optional<QUuid> m_sessionOnboardingID;
    int m_captureGeneration = 0;
    bool m_heardSpeech = false;
    Clock::Duration m_lastAudibleAt{0};

    TimerHandle m_hudDismiss;
    bool m_micTesting = false;
    TaskHandle m_micDrain;

    bool m_lastAccessibility = false;
    std::optional<QString> m_lastStallReason;
};

QString toString(AppController::DictationState state);
