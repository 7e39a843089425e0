#pragma once

#include "agent/AssistantCommandPhase.h"
#include "agent/tools/MacToolRegistry.h"
#include "agent/tools/PresentControl.h"
#include "delivery/FocusContext.h"
#include "delivery/PasteInjector.h"
#include "device/DeviceAction.h"
#include "device/DeviceControl.h"
#include "device/LinkReport.h"
#include "dictation/DeliveryProgress.h"
#include "dictation/MainPage.h"
#include "dictation/OnboardingPractice.h"
#include "dictation/PendingDelivery.h"
#include "dictation/RecordingSignals.h"
#include "dictation/VoiceCommandServices.h"
#include "input/DictationMode.h"
#include "input/SwitchDirection.h"
#include "llm/DictationContext.h"
#include "llm/DictationScene.h"
#include "platform/FrontmostApplication.h"
#include "speech/ASRSession.h"
#include "speech/TranscriptAssembler.h"
#include "stores/Hotword.h"
#include "stores/StatisticsScope.h"
#include "support/AsyncStream.h"
#include "support/Clock.h"
#include "support/SharedResult.h"
#include "support/TaskHandle.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class AccountSession;
class AgentTasks;
class ASRSession;
class CorrectionObserver;
class CredentialStore;
class AudioSourcing;
class DictationMetricsStore;
class KeySynthesizer;
class Clipboard;
class DictionaryStore;
class FocusContextSource;
class HistoryStore;
class InjectionUndo;
class InputMethod;
class ManagedASRInfo;
class ModelCatalog;
class PasteInjector;
class PostProcess;
class OmniSession;
class RunningApplications;
class WorkingContext;
class AudioCaptureEngine;
class BleMicrophone;
class BrowserUse;
class ChordTakeGate;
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
        // Where the coordinator says which chords would start a take now, for the microphone opened at the press.
        ChordTakeGate &takeGate;
    };

    // What a session start and its context capture read besides the collaborators above.
    struct SessionServices {
        // Sign-in state, statistics scope and access token of the hosted service.
        AccountSession &account;
        // Whether the recognizer, the command model and polish can run, and on which service.
        const ModelCatalog &catalog;
        // The focused field's snapshot, read off the main thread.
        FocusContextSource &focus;
        // The recent windows dictated into, for the agent.
        WorkingContext &workingContext;
        // Smart translation is switched on ("translate.enabled"). Required, as is codingTool.
        std::function<bool()> isTranslateEnabled;
        // The coding tool in front (application identifier, process id; 0 for none); none for other applications.
        std::function<std::optional<QString>(const std::optional<QString> &bundleID, qint32 pid)> codingTool;
        // This process: a window of ours in front is no external target.
        qint32 selfPid = 0;
        // Watches the field after a paste for the user's corrections; a new dictation ends the watch.
        CorrectionObserver &correctionObserver;
        // Where the keys are: a locked keyring is why one is missing, and is asked to unlock when a dictation needs it.
        CredentialStore &credentials;
    };

    // What recognition, finishing and delivery use besides the session services; the composition root attaches
    // them once after construction.
    struct DeliveryServices {
        // The dictation slot's recognition session (DictationClientFactory::makeDictationClient); never fails.
        std::function<QCoro::Task<std::unique_ptr<ASRSession>>(QList<Hotword>, std::optional<DictationScene>)>
            makeDictationClient;
        ManagedASRInfo &hostedInfo;
        PostProcess &postProcess;
        DictionaryStore &dictionary;
        HistoryStore &history;
        PasteInjector &paster;
        // The clipboard the paster writes, so that its change count moves and a pending restore leaves our text.
        Clipboard &clipboard;
        InjectionUndo &undo;
        RunningApplications &running;
        // The input method's composition in the target's field is committed before the paste.
        InputMethod &inputMethod;
    };

    // The post-processing call: its cancellation and the outcome the finishing steps await.
    struct LLMTask {
        CancelToken token;
        SharedResult<QString>::Ptr result;
    };

    // Wires every collaborator, installs the hotkeys and starts browser use and the update checker.
    AppController(Collaborators collaborators, SessionServices session, QObject *parent = nullptr);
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
    // From the stop of a recording until its text is in the target; the views wait for it to be over.
    const DeliveryProgress &delivery() const { return m_delivery; }

    // Collaborators the views reach through the coordinator.
    PermissionManager &permissions() { return m_c.permissions; }
    HotkeyMonitor &hotkeyMonitor() { return m_c.hotkeyMonitor; }
    BleMicrophone &bleMic() { return m_c.bleMic; }
    SpeakerMode &speaker() { return m_c.speaker; }

    // Session bookkeeping read by the session's tasks.
    DictationMode mode() const { return m_mode; }
    void setMode(DictationMode mode) { m_mode = mode; }
    bool sessionUsesBLE() const { return m_sessionUsesBLE; }
    void setSessionUsesBLE(bool on) { m_sessionUsesBLE = on; }
    int captureGeneration() const { return m_captureGeneration; }
    bool heardSpeech() const { return m_heardSpeech; }
    // On the monotonic clock (Clock::elapsed), which a change of the wall clock leaves alone.
    Clock::Duration recordingStartedAt() const { return m_recordingStartedAt; }
    Clock::Duration lastAudibleAt() const { return m_lastAudibleAt; }
    const std::optional<DictationContext> &context() const { return m_context; }
    const std::optional<QUuid> &sessionOnboardingID() const { return m_sessionOnboardingID; }
    const std::optional<StatisticsScope> &sessionStatisticsScope() const { return m_sessionStatisticsScope; }
    bool recordAudio() const { return m_recordAudio; }
    bool taskStarted() const { return m_taskStarted; }
    bool wantFinish() const { return m_wantFinish; }
    bool asrDone() const { return m_asrDone; }
    bool delivered() const { return m_delivered; }
    bool commandHandled() const { return m_commandHandled; }
    bool commandStopPending() const { return m_commandStopPending; }
    const std::shared_ptr<ASRSession> &client() const { return m_client; }
    // The session's recognition client, installed by the recognition step once it is created.
    void setClient(std::shared_ptr<ASRSession> client) { m_client = std::move(client); }
    const QList<QByteArray> &pendingAudio() const { return m_pendingAudio; }
    const QList<QByteArray> &sessionAudio() const { return m_sessionAudio; }
    qint64 sessionAudioBytes() const { return m_sessionAudioBytes; }
    bool hasPendingDelivery() const { return bool(m_pendingDelivery); }

    // The tray icon: the brand mark while idle with both permissions, else the named symbol.
    bool showsIdleMenuIcon() const;
    QString menuBarSymbolName() const;

    // Sets the HUD phase; a delay (seconds) hides it again unless something is shown meanwhile.
    void showHUD(const HUDPhase &phase, std::optional<double> delaySeconds = std::nullopt);

    void startMicTest();
    void stopMicTest();

    // Into (true) or out of speaker mode.
    MacToolRegistry::ToolResult setSpeakerMode(bool on);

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
    // Whether handleHotkeyToggle with the mode would start a take now (the guide's practice aside), and its
    // publication for the keyboard watcher's thread: at each change of state, and whenever the main thread has done
    // what it was doing and something the answer depends on changed meanwhile, so that what it says is at most one
    // turn of the event loop old.
    bool chordStartsTake(DictationMode mode) const;
    void publishTakeGate();
    // The part of that answer the keys and the sign-in decide, asked without waiting for the keyring: a take needs a
    // dictation key or a sign-in, a voice command its model, smart translation on own keys a polish key. Also the
    // composition root's answer before the coordinator exists.
    static bool keysMayStartTake(const ModelCatalog &catalog, bool translateEnabled, DictationMode mode);
    void handleSwitchHotkey(SwitchDirection direction);
    void undoLastInjection();
    void handleEscape();
    // Whether an agent prompt took the key.
    bool handleReturnKey(bool shift);

    // The device's gestures: a tap performs its action, a hold starts a session, the hold's end stops it.
    void perform(DeviceAction action);
    void handleDeviceKeyHold(DeviceAction action);
    void handleDeviceKeyRelease(DeviceAction action);
    void injectCommandReturn(bool withCommand);
    void handleOnboardingDeviceKey(DeviceControl event);
    void togglePracticeDictation(OnboardingPractice::Control control);

    // Starting a session: every start (chord, device key, practice take) goes through startDictation, which reads
    // mode and sessionUsesBLE as the caller set them.
    void startDictation();
    void explainBackendNotReady(DictationMode mode);
    // Speech the microphone could not keep from the chord's press on, at least this long, is told on the HUD for a
    // while (then the listening display comes back) and logged.
    static constexpr std::chrono::milliseconds kMissedStartToTell{200};
    static constexpr std::chrono::milliseconds kMissedStartNotice{2500};
    bool contextFieldTextEnabled() const;

    // Ending a session: a stop keeps what was said, an abort throws the session away, a reset returns to idle.
    void stopDictation();
    void abortSession();
    void resetSession();
    void cancelPracticeTake();
    void stopDeviceSessionIfRunning(DictationMode mode);

    // The session's watchdogs: a 180 s recording limit and the silence stop.
    void startWatchdogs(int generation);
    void cancelWatchdogs();
    void recordingWatchdogFired(int generation);
    // False ends the silence loop.
    bool silenceWatchdogTick(int generation);
    void stopForSilence();

    // Context capture and the hosted-service check at the start of a session's task.
    QCoro::Task<FocusContext::Snapshot> captureFocusSnapshot();
    // The presentation application's status line for a voice command; none while presentation control cannot read
    // slide-show windows.
    QCoro::Task<std::optional<QString>> capturePresentStatus(std::optional<QString> bundleID, qint32 pid);
    QCoro::Task<bool> ensureManagedLogin(int generation);
    static QCoro::Task<void> dictationSessionTask(QPointer<AppController> self, bool captureContext, int generation,
                                                  AsyncStream<QByteArray>::Ptr chunks);
    static QCoro::Task<void> commandSessionTask(QPointer<AppController> self, bool captureContext,
                                                std::optional<QString> bundleID, qint32 pid, int generation,
                                                AsyncStream<QByteArray>::Ptr chunks);

    // The voice command's session: the omni model hears the instruction and either calls one tool or answers with
    // words that become an agent's goal or the answer to its question (AppControllerCommand.cpp).
    void attachCommandServices(VoiceCommandServices services);
    // Opens the omni session over the capture stream: state streaming, the pump and the event task.
    void startOmniSession(AsyncStream<QByteArray>::Ptr chunks);
    static QCoro::Task<void> pumpOmniAudio(QPointer<AppController> self, AsyncStream<QByteArray>::Ptr chunks,
                                           std::shared_ptr<OmniSession> client, int generation, CancelToken token);
    static QCoro::Task<void> runOmniEvents(QPointer<AppController> self, std::shared_ptr<OmniSession> client,
                                           int generation, CancelToken token);
    void runCommand(const OmniEvent &event);
    // The user's stop; finishes the audio at once when the session is open, else once it opens.
    void stopCommandCapture();
    void finishCommandAudio();
    static QCoro::Task<void> commitCommandAudio(QPointer<AppController> self, TaskHandle audioTask,
                                                std::shared_ptr<OmniSession> client, int generation, CancelToken token);
    // The one pending timeout of the command (audio send, recognition); replaces the previous one.
    void armFinishTimeout(std::shared_ptr<OmniSession> client, const QString &message, double delaySeconds);
    void finishTimeoutFired(const std::shared_ptr<OmniSession> &client, const QString &message, int generation,
                            const CancelToken &token);
    void failCommand(const QString &message);
    void processCommandResult(const QString &name, const QString &argumentsJSON);
    void armCommandTimeout();
    void commandTimeoutFired(const CancelToken &token);
    static QCoro::Task<void> runVoiceTool(QPointer<AppController> self, QString name, QString argumentsJSON,
                                          QSet<QString> offered, CancelToken token);
    void reportCommandResult(const QString &name, const MacToolRegistry::ToolResult &result);

    // Onboarding practice.
    void beginOnboardingPractice(OnboardingPractice::Source source, OnboardingScenario scenario);
    void resetOnboardingPractice();

    void attachDeliveryServices(const DeliveryServices &services);

    // Recognition: the audio pump, the recognizer's connection and its event loop.
    void startAudioPump(AsyncStream<QByteArray>::Ptr chunks);
    QCoro::Task<void> pumpAudioChunk(QByteArray chunk);
    QCoro::Task<void> connectASR(int generation, bool allowRetry);
    QCoro::Task<std::shared_ptr<ASRSession>> makeASRClient();
    // Throws the event stream's error.
    QCoro::Task<void> runASREvents(std::shared_ptr<ASRSession> client, int generation, CancelToken token);
    void handleStreamError(std::exception_ptr error);
    // What to say when a recognizer or the omni model refused the credentials of a session on the user's own key:
    // the key, and where to change it. None for any other failure, and on the hosted service, whose refusal is about
    // the sign-in.
    std::optional<QString> ownKeyRefusal(const std::exception_ptr &error) const;
    void armConnectTimeout(std::shared_ptr<ASRSession> client);
    void connectTimeoutFired(const std::shared_ptr<ASRSession> &client, const CancelToken &token);

    // Finishing: waiting for the final transcript once the capture has stopped.
    void stopCapture();
    static QCoro::Task<void> finishAfterDrain(TaskHandle audioTask, std::shared_ptr<ASRSession> client,
                                              QPointer<AppController> self);
    void beginFinishing(std::shared_ptr<ASRSession> client);
    void armSettleTimer(double idle);
    QCoro::Task<void> giveUpLoop(double hardTimeout, Clock::Duration deadline, std::shared_ptr<ASRSession> client,
                                 CancelToken token);
    QCoro::Task<void> finishEarly(double idle, CancelToken token);
    void finishTranscript();

    // Delivery of the final text.
    QCoro::Task<QString> postProcessTask(QString text, std::optional<DictationContext> context, QStringList terms,
                                         CancelToken token);
    QCoro::Task<void> awaitPostProcess(LLMTask llm, int generation, QString rawTextFromASR,
                                       QString dictionaryRenderText, QString localRuleRenderText, CancelToken token);
    void deliver(const QString &text, const std::optional<QString> &polishFailed, const QString &rawTextFromASR,
                 const QString &dictionaryRenderText, const QString &localRuleRenderText, const QString &LLMRenderText);
    // underWay counts the paste as a delivery until its outcome is reported; what the user's clipboard came to is
    // said later, without holding up what waits for the delivery's end.
    QCoro::Task<void> pasteAndReport(QString text, std::optional<qint32> target, std::optional<quint64> targetWindow,
                                     std::optional<QString> polishFailed, std::optional<LinkReport> linkReport,
                                     std::shared_ptr<void> underWay);
    // How an insertion ended: pasted and read by the target; pasted but never read by the target (the text is left
    // on the clipboard, or a later text took its place); or not pasted because the target is gone, its input method
    // did not answer, the user moved to another window while the paste waited for the one before, or the keys of the
    // one before were not known handled by then (heldBack: they may still read either text).
    enum class PasteOutcome {
        pasted,
        unread,
        superseded,
        takenOver,
        targetGone,
        inputMethodUnanswered,
        movedAway,
        heldBack,
    };
    // The outcome, what became of the user's clipboard when the text was pasted, whether the target reads it, and
    // what follows once it has (or once its read cannot be known): the record for undo and the correction watch.
    struct PasteResult {
        PasteOutcome outcome = PasteOutcome::targetGone;
        PasteInjector::ClipboardKept kept = PasteInjector::ClipboardKept::saved;
        SharedResult<PasteInjector::Reading>::Ptr reading;
        // What became of the user's clipboard once the paste's hold on it ended.
        SharedResult<PasteInjector::Restore>::Ptr restore;
        PasteInjector::Restore restored = PasteInjector::Restore::back;
        std::function<void()> delivered;
    };
    QCoro::Task<PasteResult> pasteIntoTarget(QString text, std::optional<qint32> target,
                                             std::optional<quint64> targetWindow);
    // The paste's steps before its keys: the target in front (brought there when it is not), the field read for
    // the correction watch while the user's clipboard is saved, and the target found still in front at the last.
    QCoro::Task<bool> targetReady(std::optional<qint32> target, std::optional<quint64> targetWindow,
                                  std::optional<FrontApplication> front);
    QCoro::Task<std::optional<FocusContext::EditTarget>> readFieldAndSaveClipboard();
    bool ownWindowInFront() const;
    bool targetStillInFront(std::optional<qint32> expected, std::optional<qint32> target, std::optional<quint64> window,
                            std::optional<quint64> targetWindow);
    // What follows the target's read of a paste: the record for undo and the correction watch.
    std::function<void()> recordWhenRead(const QString &text, std::optional<qint32> pid,
                                         const std::optional<FocusContext::EditTarget> &editTarget, QUuid observation);
    // Brings the target (its window when one is given) to the front; false when it is gone or does not come.
    QCoro::Task<bool> bringTargetForward(qint32 target, std::optional<quint64> targetWindow);
    // Sends the keys once more when an input method's composition swallowed them; the reading of the paste in front.
    QCoro::Task<void> pasteAgainIfSwallowed(QString text, quint64 window, PasteResult *result);
    // Until the process is in front, with this window active when one is given.
    QCoro::Task<bool> waitForFrontmost(qint32 pid, std::optional<quint64> window, int attempts);
    void reportDeliveryOutcome(const PasteResult &result, const QString &text,
                               const std::optional<QString> &polishFailed, const std::optional<LinkReport> &linkReport);
    void beginReview(const PendingDelivery &delivery);

    // ---- Review before insertion, delivery metrics, shortcut and device-key actions ----

    // What the review's metrics and the device's Return key use; the composition root attaches them once.
    struct ActionServices {
        DictationMetricsStore &metrics;
        KeySynthesizer &keys;
    };
    void attachActionServices(const ActionServices &services);

    // The review of a finished dictation before it is inserted: the HUD's editor binds to the draft.
    void startReviewCountdown();
    void updateReviewDraft(const QString &text);
    void cancelReviewCountdown();
    void finishReview(bool autoSubmitted);
    void cancelReview();

    // A session started from the device key; refusals tell the device to stop streaming where it must.
    void toggleDeviceDictation(DictationMode mode);
    void approveFromDevice();
    void stopAgentFromDevice();
    void presentSlideFromDevice(PresentControl::Action action);
    // The speaker-mode card's status line.
    QString speakerStatusText() const;
    // The assistant panel's voice-command line is on screen (a finished command's result hides itself).
    bool assistantCommandShown() const;

    // Less than 0.2 s of a completed Bluetooth utterance missing.
    static bool linkReportIsSound(const LinkReport &report);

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
    // The review's draft, countdown or edited flag changed.
    void reviewChanged();

private:
    friend struct DictationFlowProbe;

    // The dictation's scene: the configured one, else the one inferred from the context (possibly none).
    std::optional<DictationScene> sessionScene() const;
    void deliverDirectly(const PendingDelivery &delivery, const QString &text);
    // Counts a paste as under way until the handle and its copies are gone.
    std::shared_ptr<void> pasteUnderWay();
    void updateDelivery();
    void writeHistory(const PendingDelivery &delivery, const QString &text, const std::optional<QString> &appName);
    void copyToClipboard(const QString &text);

    void logPending(const QString &what);
    void setHud(const HUDPhase &phase);
    AudioSourcing &activeSource();
    static void cancelLater(std::shared_ptr<ASRSession> client);
    bool isCapturing() const { return m_state == DictationState::connecting || m_state == DictationState::streaming; }
    // The session is current: its generation still runs and it has not returned to idle.
    bool isCurrent(int generation) const;
    // A refusal or failure: the assistant's command line for a voice command, else the HUD for delaySeconds.
    void showRefusal(DictationMode mode, const QString &message, double delaySeconds);
    void setAssistantCommand(const AssistantCommandPhase &phase, std::optional<double> dismissAfter = std::nullopt,
                             const QString &result = QString());
    DictationContext buildContext(const std::optional<FrontApplication> &front, bool external) const;
    // Tells the user what the session's start could not keep of the speech asked for.
    void tellMissedStart(std::optional<std::chrono::milliseconds> missed, int generation);
    // Steps 5 of the command start task: merges the captured context and hands over to the voice command.
    void applyCapturedContext(bool loginOK, int generation, const FocusContext::Snapshot &snapshot,
                              const std::optional<QString> &presentStatus, AsyncStream<QByteArray>::Ptr chunks);
    void absorbSnapshot(const FocusContext::Snapshot &snapshot, int generation);
    // The command start task continues: still connecting, or stopped while its context capture ran.
    bool commandStartGoesOn() const;
    void setOnboardingNotice(const std::optional<QString> &notice);

    // Review, metrics and keys (their own files hold them).
    static QCoro::Task<void> reviewCountdown(QPointer<AppController> self, int seconds, CancelToken token);
    void recordReviewMetric(const PendingDelivery &delivery, const QString &draft, bool autoSubmitted, bool userEdited,
                            bool cancelled);
    void stepSwitchRing(int step);
    // A device tap of a session action: start while idle, else stop the device's own session of that mode.
    void tapSessionAction(DictationMode mode);
    void runDeviceAction(DeviceAction action, bool holdStart);
    bool dismissFinishedAgentCard();
    // Smart translation is on with the user's own keys, but the polish slot has no key: no dictation can start.
    bool translationLacksPolishKey() const;
    // What the take gate's answer is derived from, but for the settings (whose every change publishes it at once).
    // Compared each time the main thread goes to wait: a turn of the event loop that changed none of it derives
    // nothing again, since the model catalogue's part of the answer is read from the settings and the keys.
    struct TakeGateInputs {
        bool showOnboarding = false;
        DictationState state = DictationState::idle;
        bool recordingShortcut = false;
        bool approvalWaits = false;
        bool micGranted = false;
        bool keysStarted = false;
        quint64 keysRevision = 0;
        bool operator==(const TakeGateInputs &) const = default;
    };
    TakeGateInputs takeGateInputs() const;
    // Publishes the gate again when its inputs changed since the last publication.
    void followTakeGate();

    Collaborators m_c;
    SessionServices m_s;

    DictationState m_state = DictationState::idle;
    HUDPhase m_hud;
    MainPage m_mainPage = MainPage::home;
    SettingsTab m_settingsTab = SettingsTab::dictation;
    bool m_showOnboarding = false;
    std::optional<TakeGateInputs> m_takeGateInputs; // of the gate's last publication
    OnboardingPractice m_onboardingPractice;
    std::optional<QString> m_onboardingNotice;
    LiveTranscript m_liveTranscript;
    QString m_rawText;
    QString m_processedText;
    QString m_reviewDraftText;
    int m_reviewRemainingSeconds = 0;
    bool m_reviewEdited = false;
    RecordingSignals m_signals;

    OnboardingPractice::Control m_onboardingControl = OnboardingPractice::Control::screen;
    std::optional<QUuid> m_sessionOnboardingID;
    std::optional<StatisticsScope> m_sessionStatisticsScope;
    qint64 m_sessionStatisticsGeneration = 0;
    bool m_sessionStatisticsLoggedIn = false;

    bool m_sessionUsesBLE = false;
    // The chord's press, from which the microphone keeps what the user said; for the start it is handed to.
    std::optional<std::chrono::steady_clock::time_point> m_captureFrom;
    std::shared_ptr<ASRSession> m_client;
    std::shared_ptr<OmniSession> m_omniClient;
    TranscriptAssembler m_assembler;
    std::optional<DictationContext> m_context;
    // The window that was active when the session started in another application: the text goes there or nowhere.
    std::optional<quint64> m_targetWindow;
    DictationMode m_mode = DictationMode::dictation;
    bool m_taskStarted = false;
    bool m_wantFinish = false;
    bool m_commandStopPending = false;
    QList<QByteArray> m_pendingAudio;
    QList<QByteArray> m_sessionAudio;
    qint64 m_sessionAudioBytes = 0;
    bool m_recordAudio = true;
    TaskHandle m_audioTask;
    TaskHandle m_eventTask;
    TaskHandle m_connectTimeout;
    TaskHandle m_finishTimeout;
    TaskHandle m_settleTimer;
    std::optional<LLMTask> m_llmTask;
    TaskHandle m_postTask;
    TaskHandle m_reviewAutoSubmitTask;
    bool m_asrDone = false;
    bool m_delivered = false;
    // Held while a review runs; its record belongs to the delivery.
    std::shared_ptr<PendingDelivery> m_pendingDelivery;
    TaskHandle m_commandTask;
    TaskHandle m_commandFinishTask;
    QString m_commandAnswer;
    bool m_commandHandled = false;
    int m_captureGeneration = 0;
    TaskHandle m_recordingWatchdogTask;
    TaskHandle m_silenceWatchdogTask;
    // The watchdogs and the finishing wait measure on the monotonic clock: a wall clock set during a dictation
    // must neither stop it at once nor let it run on.
    Clock::Duration m_recordingStartedAt{0};
    Clock::Duration m_lastAudibleAt{0};
    bool m_heardSpeech = false;
    Clock::Duration m_lastASRProgressAt{0};

    DeliveryProgress m_delivery;
    int m_pastesUnderWay = 0;

    TimerHandle m_hudDismiss;
    // The last message that a text was not pasted: what became of an earlier paste's clipboard does not hide it.
    QString m_notPastedMessage;
    bool m_micTesting = false;
    TaskHandle m_micDrain;

    std::optional<DeliveryServices> m_d;

    bool m_lastAccessibility = false;
    std::optional<QString> m_lastStallReason;

    std::optional<ActionServices> m_actions;
    // The assistant's command line as last set, and when a finished command's line hides itself.
    AssistantCommandPhase m_assistantCommand;
    std::optional<QDateTime> m_assistantCommandHidesAt;

    // The voice command's session.
    VoiceCommandServices m_command;
    // The names of the tools the current omni session was offered.
    QSet<QString> m_commandTools;

    // The onboarding's practice take (AppControllerPractice.cpp): a refusal shows on the practice page.
    void setPracticeError(const QString &message);
};

QString toString(AppController::DictationState state);
