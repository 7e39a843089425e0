#include "app/Quillon3App.h"

#include "account/AccountAPIClient.h"
#include "account/AccountStatisticsStore.h"
#include "account/AccountStore.h"
#include "account/AppUpdateChecker.h"
#include "agent/AgentContext.h"
#include "agent/AgentMemory.h"
#include "agent/AgentSystemPrompt.h"
#include "agent/AgentTaskManager.h"
#include "agent/AssistantPresentation.h"
#include "agent/tools/AgentTools.h"
#include "agent/tools/MacToolRegistry.h"
#include "agent/tools/PresentControl.h"
#include "agent/tools/ShellRunner.h"
#include "app/AppFront.h"
#include "app/QtInputMethodChoice.h"
#include "app/SaveFailureNotice.h"
#include "app/TrayFallback.h"
#include "app/UrlSchemeRegistration.h"
#include "audio/AudioCaptureEngine.h"
#include "audio/RecorderFile.h"
#include "audio/SpeakerRecordingDecoder.h"
#include "browser/BrowserActPermissions.h"
#include "browser/BrowserFileGrantStore.h"
#include "browser/BrowserTools.h"
#include "browser/BrowserUseCoordinator.h"
#include "delivery/CorrectionObserver.h"
#include "delivery/FocusContextSource.h"
#include "delivery/InjectionUndo.h"
#include "delivery/PasteInjector.h"
#include "delivery/WorkingContext.h"
#include "device/BLEMicManager.h"
#include "device/BleMicrophone.h"
#include "dictation/AppController.h"
#include "dictation/AppControllerReviewOperations.h"
#include "dictation/ChordListenAhead.h"
#include "dictation/ChordTakeGate.h"
#include "input/CodingSwitchRing.h"
#include "input/CodingToolScanner.h"
#include "input/HotkeyMonitor.h"
#include "input/SwitchRing.h"
#include "llm/DictationClientFactory.h"
#include "llm/DictationScene.h"
#include "llm/LLMClient.h"
#include "llm/ManagedASRInfo.h"
#include "llm/ModelCatalog.h"
#include "llm/ModelCatalogStore.h"
#include "llm/PostProcess.h"
#include "llm/RemoteCatalog.h"
#include "platform/AlertSound.h"
#include "platform/ApplicationAliases.h"
#include "platform/LaunchAtLogin.h"
#include "platform/PermissionManager.h"
#include "platform/SyntheticKeyLedger.h"
#include "platform/linux/AtspiAccessibility.h"
#include "platform/linux/DesktopColorScheme.h"
#include "platform/linux/FcitxIbusInputMethod.h"
#include "platform/linux/FeedUpdater.h"
#include "platform/linux/FreedesktopNotifications.h"
#include "platform/linux/KdeGeneralFont.h"
#include "platform/linux/KdeGlobals.h"
#include "platform/linux/LoadedSecretStore.h"
#include "platform/linux/PluginModule.h"
#include "platform/linux/LinuxAppCatalog.h"
#include "platform/linux/LinuxDesktopServices.h"
#include "platform/linux/LinuxPermissionProbes.h"
#include "platform/linux/LinuxScreenContext.h"
#include "platform/linux/LogindProcessActivity.h"
#include "platform/linux/ProcfsProcessTable.h"
#include "platform/linux/PulseAudioInput.h"
#include "platform/linux/LoadedBleCentral.h"
#include "platform/linux/QtClipPlayer.h"
#include "platform/linux/X11Connection.h"
#include "platform/linux/X11Clipboard.h"
#include "platform/linux/X11FrontmostApplication.h"
#include "platform/linux/X11GlobalKeyboardSource.h"
#include "platform/linux/X11KeyHandlingProbe.h"
#include "platform/linux/X11KeySynthesizer.h"
#include "platform/linux/X11KeyboardMapping.h"
#include "platform/linux/X11OverlayEvents.h"
#include "platform/linux/X11OverlayWindowSystem.h"
#include "platform/linux/X11RunningApplications.h"
#include "platform/linux/X11WindowSystem.h"
#include "platform/linux/XdgAutostartLoginItem.h"
#include "platform/linux/X11SecureInputProbe.h"
#include "platform/linux/X11SystemTrayHost.h"
#include "speech/HotwordSync.h"
#include "speech/SpeakerModeController.h"
#include "speech/SpeakerSessionStore.h"
#include "stores/AgentHistoryStore.h"
#include "stores/AgentSessionLog.h"
#include "stores/CredentialStore.h"
#include "stores/DictationMetricsStore.h"
#include "stores/DictionaryStore.h"
#include "stores/HistoryStore.h"
#include "stores/StoreIO.h"
#include "support/Clock.h"
#include "support/Log.h"
#include "support/QueueFuture.h"
#include "support/Settings.h"
#include "ui/ApplicationFontFollower.h"
#include "ui/DesktopLook.h"
#include "ui/ButtonPaddingStyle.h"
#include "ui/AccessibleFactory.h"
#include "ui/Fonts.h"
#include "ui/MessageBoxAlertPresenter.h"
#include "ui/QtFileChooser.h"
#include "ui/app/ExternalAgentAlert.h"
#include "ui/app/MenuView.h"
#include "ui/app/PermissionHelp.h"
#include "ui/app/StatusIcon.h"
#include "ui/app/TrayDocking.h"
#include "ui/app/UpdateDialog.h"
#include "ui/hud/SwitchRingHUDController.h"
#include "ui/hud/VoiceHUDController.h"
#include "ui/main-window/AccountSidebarButton.h"
#include "ui/main-window/MainWindow.h"
#include "ui/main-window/MainWindowPresenter.h"
#include "ui/main-window/components/BrandMark.h"
#include "ui/main-window/dictionary/DictionaryPage.h"
#include "ui/main-window/history/AgentHistoryDetailSheet.h"
#include "ui/main-window/history/AgentHistoryRowView.h"
#include "ui/main-window/history/CorrectionSheet.h"
#include "ui/main-window/history/HistoryAudioPlayer.h"
#include "ui/main-window/history/HistoryPage.h"
#include "ui/main-window/history/MiningSheet.h"
#include "ui/main-window/home/HomePage.h"
#include "ui/main-window/home/StatisticsSection.h"
#include "ui/main-window/home/SpeakerModeCard.h"
#include "ui/main-window/speaker/SpeakerAudioPlayer.h"
#include "ui/main-window/speaker/SpeakerPage.h"
#include "ui/settings/DictationTab.h"
#include "ui/settings/SettingsView.h"
#include "device/FirmwareUpdaterModel.h"
#include "ui/main-window/home/DeviceCard.h"
#include "ui/onboarding/OnboardingCoordinator.h"
#include "ui/onboarding/OnboardingSheet.h"
#include "ui/ReduceMotion.h"
#include "ui/settings/shortcuts/ChordCaptureControl.h"
#include "ui/settings/shortcuts/ShortcutsTab.h"
#include "ui/assistant/AgentTaskPanelController.h"
#include "agent/tools/AXControl.h"
#include "agent/tools/AppSwitcher.h"
#include "agent/tools/ScreenVision.h"
#include "platform/linux/X11MouseSynthesizer.h"
#include "platform/linux/X11WindowCapture.h"
#include "platform/linux/LinuxChromeLauncher.h"
#include "ui/settings/agent/AgentTab.h"
#include "agent/tools/ScriptRunner.h"
#include "agent/tools/TextInputTools.h"
#include "agent/tools/VoiceCommandPrompt.h"
#include "dictation/VoiceCommandServices.h"
#include "ui/settings/AboutTab.h"
#include "ui/settings/AdvancedTab.h"

#include <QApplication>
#include <QCursor>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QPlainTextEdit>
#include <QSystemTrayIcon>
#include <QTextEdit>
#include <QWindow>

#include <atomic>
#include <mutex>

namespace {

// How long a quit waits for the clipboard manager to take our clipboard over: it reads every type from us meanwhile,
// a large picture in pieces.
constexpr int kClipboardHandOverMs = 3000;

bool ownTextFieldFocused()
{
    QWidget *focus = QApplication::focusWidget();
    const bool textField = qobject_cast<QLineEdit *>(focus) || qobject_cast<QTextEdit *>(focus) ||
                           qobject_cast<QPlainTextEdit *>(focus);
    // Qt keeps its focus widget for a moment after the user clicked into another program (a review card's editor,
    // whose Escape must then still discard the draft): the field counts only while its window has the keys.
    const QWindow *window = textField ? focus->window()->windowHandle() : nullptr;
    return window && hasX11Focus(window->winId());
}

// The system's alert sound: the core links no widgets, so the beep is handed in from here.
class BeepAlertSound final : public AlertSound {
public:
    void play() override { QApplication::beep(); }
};

} // namespace

// The rest of the application, built on the front (step 10 of the start). Every part is declared after the parts it
// takes, so that it is built after them and destroyed before them; the lambdas are called only once the start is over
// (several reach parts declared below them). Groups in the order they are built: the update checker; the keyring, the
// account and the stores; the microphone and the session's facts; the desktop's windows, keys and accessibility; the
// browser; the models; delivery; the agent and its tools; the coordinator's own collaborators; the coordinator; what
// the user opens from the icon.
struct Quillon3App::Parts {
    Parts(Quillon3App &app, AppFront &shown, const Services &services)
        : clock(shown.clock)
        , settings(shown.settings)
        , ledger(shown.ledger)
        , keyboard(shown.keyboard)
        , status(shown.status)
        , trayDocking(shown.trayDocking)
        , ownSecrets(services.secrets ? nullptr : std::make_unique<LoadedSecretStore>(PluginModule::executableFolder()))
        , secrets(services.secrets ? *services.secrets : *ownSecrets)
        , ownAudioInput(services.audioInput ? nullptr : std::make_unique<PulseAudioInput>())
        , audioInput(services.audioInput ? *services.audioInput : *ownAudioInput)
        , keyWatcher(services.keyWatcher ? *services.keyWatcher : shown.keyWatcher)
        , browserUse(settings, clock, fileGrants, actPermissions,
                     // The socket in the data folder, for the host installed beside the application.
                     BrowserUseCoordinator::Environment{{}, {}, BrowserPeerCheck{services.browserPeers, {}}})
        , menu(
              controller, updates, [this] { return accountSnapshot(); },
              MenuView::Actions{[this] { account.login(); }, [&app] { app.showMainWindow(); },
                                [] { QCoreApplication::quit(); }})
        , trayFallback(clock, [&app] { app.showMainWindow(); })
        , media(services.media ? *services.media : PluginModule::media())
    {
        statistics.attachTo(account);
        accessibilityTrusted = permissions.axGranted();
        QObject::connect(&permissions, &PermissionManager::changed, &controller,
                         [this] { accessibilityTrusted = permissions.axGranted(); });
    }

    // The process of the active window, for the accessibility reads on their worker threads.
    std::optional<qint32> accessibilityFrontPid()
    {
        std::lock_guard lock(accessibilityFrontLock);
        return accessibilityFront.activePid();
    }

    // The title of the active window, for the accessibility reads on their worker threads.
    std::optional<QString> accessibilityWindowTitle()
    {
        std::lock_guard lock(accessibilityFrontLock);
        return accessibilityFront.activeWindowTitle();
    }

    // The product's identifier of a process (what the excluded applications and the browsers are told by), named
    // from its windows as the front application is; for the accessibility reads on their worker threads.
    std::optional<QString> accessibilityAppIdentifier(qint32 pid)
    {
        std::lock_guard lock(accessibilityFrontLock);
        const std::optional<FrontApplication> app = ApplicationAliases::identifyProcess(accessibilityWindows, pid);
        return app ? std::optional<QString>(app->bundleID) : std::nullopt;
    }

    // The window active now and the way back to it, for the tools' confirmation alerts.
    std::function<void()> rememberActiveWindow()
    {
        const std::optional<quint64> window = frontmost.activeWindow();
        if (!window)
            return {};
        return [this, window] { frontmost.activateWindow(*window); };
    }

    // The vision model's answer to a browser screenshot; its failures become the tool's text, a cancellation stays one.
    QCoro::Task<BrowserTools::VisionReply> askVision(QByteArray jpeg, QString prompt, CancelToken token)
    {
        BrowserTools::VisionReply reply;
        try {
            reply.text = co_await screenVision.chat(std::move(jpeg), std::move(prompt), std::move(token));
            reply.ok = true;
        } catch (const CancelledError &) {
            throw;
        } catch (const AppError &error) {
            reply.text = error.message();
        }
        co_return reply;
    }

    QCoro::Task<TextInputTools::ClearCheck> clearCheck()
    {
        const AXControl::AXResult check = co_await axControl.checkClearable();
        co_return TextInputTools::ClearCheck{check.ok, check.message};
    }

    AccountSnapshot accountSnapshot() const
    {
        return {account.isLoggedIn(), account.loginPending(), account.limitSeconds(), account.remainingSeconds()};
    }

    // What a voice command uses of the desktop tools, the agent and the assistant panel.
    VoiceCommandServices voiceCommandServices()
    {
        VoiceCommandServices services;
        services.voiceToolsJSON = [this](const std::optional<QString> &bundleID) {
            return toolRegistry.voiceToolsJSON(bundleID);
        };
        services.buildPrompt = [this](const std::optional<DictationContext> &context) {
            return voicePrompt.build(context);
        };
        services.runByName = [this](QString name, QString arguments, QSet<QString> offered, CancelToken cancel) {
            return toolRegistry.runByName(std::move(name), std::move(arguments), std::move(offered),
                                          std::move(cancel));
        };
        services.answerQuestion = [this](const QString &taskID, const QString &answer) {
            agentTasks.answerQuestion(taskID, answer);
        };
        services.startAgentTask = [this](const QString &goal, const std::optional<DictationContext> &context) {
            agentTasks.start(goal, context);
        };
        services.setCommandAction = [this](const AssistantActivity &action, const QDateTime &changedAt) {
            assistant.setCommandAction(action);
            assistant.setCommandChangedAt(changedAt);
        };
        services.updateCommandTranscript = [this](const QString &text) { assistant.updateCommandTranscript(text); };
        return services;
    }

    // The front's parts (steps 6 and 7), which outlive these.
    SystemClock &clock;
    Settings &settings;
    SyntheticKeyLedger &ledger;
    X11GlobalKeyboardSource &keyboard;
    StatusIcon &status;
    TrayDocking &trayDocking;

    // The microphone and the chords' presses heard on the stream's thread, which open it at a take chord's press while
    // the main thread is busy, first of all: a chord pressed as the icon appears has been heard and kept by the stream
    // for them, and on a slow login the rest takes seconds to build. Which chords start a take the coordinator says in
    // the gate; until it exists, what the stored keys and sign-in allow, known before the keyring has answered, says
    // it: a press that can start no take opens no microphone. The keyring is asked once the event loop runs.
    std::unique_ptr<SecretStore> ownSecrets; // none when one is handed in
    SecretStore &secrets;
    CredentialStore credentials{appSupportDirectory(), settings, secrets, clock};
    AccountAPIClient accountClient{settings, clock};
    ModelCatalog modelCatalog{settings, credentials, accountClient};
    std::unique_ptr<AudioInput> ownAudioInput; // none when one is handed in
    AudioInput &audioInput;
    AudioCaptureEngine micEngine{audioInput, settings};
    ChordTakeGate takeGate{AppController::keysMayStartTake(modelCatalog,
                                                           settings.isOnUnlessFalse(PostProcess::kTranslateEnabledKey),
                                                           DictationMode::dictation),
                           AppController::keysMayStartTake(modelCatalog, false, DictationMode::command)};
    KeyboardWatcher &keyWatcher;
    ChordListenAhead chordListenAhead{keyWatcher, micEngine, takeGate, settings, clock};
    const bool chordsOpenTheMicrophone = chordListenAhead.start();

    // The update checker, which the icon's badge and the menu follow; the release feed and its key come from the
    // build, and without them no check runs.
    LinuxDesktopServices desktop;
    UpdateDialog updateDialog;
    FeedUpdater updateFeed{FeedUpdater::Config{QUrl(QStringLiteral(QUILLON_UPDATE_FEED_URL)),
                                               QByteArrayLiteral(QUILLON_UPDATE_PUBLIC_KEY),
                                               QCoreApplication::applicationVersion()},
                           settings, clock, desktop, updateDialog};
    AppUpdateChecker updates{updateFeed, clock};

    // The account and the stores: the keyring's first answer comes over the bus meanwhile.
    ModelCatalogStore catalog{settings, credentials};
    AccountStore account{accountClient, credentials, settings, clock, desktop};
    SerialQueue storeQueue{kStoreIOQueueLabel};
    StoreIO storeIO{appSupportDirectory(), storeQueue, clock};
    AccountStatisticsStore statistics{storeIO, account, accountClient};
    HistoryStore history{storeIO, settings, statistics};
    DictionaryStore dictionary{storeIO};
    // The quality records of reviewed dictations ("metrics.json").
    DictationMetricsStore metrics{storeIO};
    SpeakerSessionStore speakerStore{storeIO};

    // The session's facts: the permission manager takes the facts read meanwhile on a thread of their own, first asked
    // by the coordinator.
    LinuxPermissionProbes probes{audioInput, LinuxPermissionProbes::FirstRead::ahead};
    PermissionManager permissions{probes, clock, [](const QString &anchor) { PermissionHelp::show(anchor); }};

    // The desktop: its windows, overlays, keys, clipboard and running processes.
    X11FrontmostApplication frontmost;
    X11OverlayWindowSystem overlayWindows;
    X11OverlayEvents overlayEvents;
    X11KeyboardMapping keyboardMapping;
    // The window manager's client list and the process table: the switch ring's coding tools, the running
    // applications the agent knows, the desktop tools' windows.
    X11WindowSystem codingWindows;
    ProcfsProcessTable processTable;
    LinuxAppCatalog appCatalog{codingWindows};
    X11Clipboard clipboard{QClipboard::Clipboard};
    X11Clipboard primarySelection{QClipboard::Selection};
    X11KeySynthesizer keys{ledger};
    X11MouseSynthesizer mouse;
    X11WindowCapture windowCapture;
    X11RunningApplications running;
    LogindProcessActivity processActivity;
    BeepAlertSound alertSound;
    QtFileChooser fileChooser;
    MessageBoxAlertPresenter alerts;
    // fcitx5 or ibus, whose open composition is committed before a dictation's paste.
    FcitxIbusInputMethod inputMethod{clock};
    // Whether the target window's program and its input method have handled a paste's keys: asked of them.
    X11KeyHandlingProbe keysHandled{inputMethod, clock};

    // Other applications' accessibility. Its reads run on worker threads: they ask an X connection of their own for
    // the active window.
    std::mutex accessibilityFrontLock;
    X11FrontmostApplication accessibilityFront;
    X11WindowSystem accessibilityWindows;
    std::atomic<bool> accessibilityTrusted{false}; // set once the start has read the flags
    AtspiAccessibility accessibility{[this] { return accessibilityTrusted.load(); },
                                     [this] { return accessibilityFrontPid(); }};
    // The caret, read through the accessibility backend, decides the screen first.
    LinuxScreenContext screenContext{frontmost, accessibility};

    // The browser: the agent's file requests issue grants here (FileGrantIssuer); the browser tools share the act
    // permissions; the agent task manager ends tasks' browser sessions through browserUse (BrowserTaskSessions).
    BrowserFileGrantStore fileGrants{clock};
    BrowserActPermissions actPermissions;
    BrowserUseCoordinator browserUse;

    // The models (their readiness is built with the microphone): the chat client, smart translation and polish, the
    // recognizer of the dictation slot and the hosted proxy's recognizer information, the provider catalogue.
    LLMClient llm{modelCatalog, account, clock};
    PostProcess postProcess{settings, appSupportDirectory(), llm, [this] { return configuredDictationScene(settings); },
                            [](const QString &bundleID, const QString &codingTool, const QString &windowTitle) {
                                return inferDictationScene(bundleID, codingTool, windowTitle);
                            }};
    ManagedASRInfo hostedInfo{accountClient, clock};
    HotwordSync hotwordSync{settings, clock};
    DictationClientFactory dictationClients{modelCatalog, credentials, hostedInfo, hotwordSync, settings, clock};
    RemoteCatalog remoteCatalog{settings, accountClient, catalog, clock};

    // Delivery: the paste into the target window and its undo, the context a session start reads (the focused field
    // and the recent windows), and the watch for the corrections the user makes by hand right after a paste.
    PasteInjector paster{clipboard, primarySelection, keys, keysHandled, frontmost, clock};
    InjectionUndo undo{keys, frontmost, clock};
    AppControllerReviewOperations review;
    WorkingContext workingContext{clock};
    AccessibilityFocusContextSource focusSource{
        {accessibility, clock, [this](qint32 pid) { return accessibilityAppIdentifier(pid); },
         [this] { return accessibilityWindowTitle(); },
         [screens = AtspiAccessibility::screenRectangles()] { return std::optional(screens); },
         pauseThisThread, qint32(QCoreApplication::applicationPid())}};
    AccessibilityWatchedFieldReader correctionReader{accessibility, clock};
    CorrectionObserver correctionObserver{{settings, clock, correctionReader, [this] { return hotkeys.lastTypingAt(); },
                                           [this](const QString &wrong, const QString &right, const QUuid &session) {
                                               dictionary.observeCorrection(wrong, right, session);
                                           }}};

    // The agent: its tools, prompt and lessons, and the task manager that the coordinator, the keys and the history
    // talk to. The desktop and browser tool tables join the dispatcher once they exist.
    ShellRunner shell{clock};
    // Its input-mode switch is the coordinator's, built later: the tools run only once the start is over.
    MacToolRegistry toolRegistry{settings, clock, alerts, [this] { return rememberActiveWindow(); },
                                 [this](bool speaker) { return controller.setSpeakerMode(speaker); }};
    QNetworkAccessManager agentNetwork;
    AgentTools agentTools{settings,
                          [this](ModelSlot slot) { return modelCatalog.isConfigured(slot); },
                          fileGrants,
                          [this](const QString &ref) { return axControl.isSecureRef(ref); },
                          AgentToolServices{toolRegistry, shell, agentNetwork, clock,
                                            AgentTools::searchAccess(modelCatalog, account, accountClient),
                                            [this] { return paster.readClipboard(); },
                                            [this] { return credentials.filePath(); },
                                            [this] { return toolRegistry.table(); },
                                            [this] { return browserTools.makeSpecs(); }}};
    AgentMemory agentMemory{appSupportDirectory(), clock};
    AgentContext agentContext{appSupportDirectory(), clock, appCatalog, agentMemory};
    AgentSystemPrompt agentPrompt{appSupportDirectory(), settings,
                                  [this](const QString &name) { return agentTools.isAvailable(name); },
                                  [this] { return dictionary.promptTerms(); }, agentContext};
    ExternalAgentAlert externalAlert{frontmost};
    // The assistant overlay's model: the coordinator's voice-command line reaches it through the task manager, and
    // it follows the manager's tasks. It outlives the manager, which keeps a plain pointer to it.
    AssistantPresentation assistant{clock, settings};
    AgentTaskManager agentTasks{AgentTaskManagerServices{
        settings,
        clock,
        storeIO,
        llm,
        agentTools,
        agentPrompt,
        agentMemory,
        browserUse,
        fileChooser,
        frontmost,
        [this](ModelSlot slot) { return modelCatalog.isConfigured(slot); },
        [this] { return llm.config(ModelSlot::agent); },
        &VoiceCommandPrompt::frontAppLine,
        [this](const std::optional<DictationContext> &context) { return workingContext.promptBlock(context); },
        [this] { return paster.readClipboard(); },
        [this] { agentHistory.reloadIfLoaded(); },
        &ShellRunner::killAll,
        [this](QString goal) { return externalAlert.confirm(std::move(goal)); }}};
    AgentHistoryStore agentHistory{storeIO, agentTasks};
    // The agent's desktop tools: application switching, accessibility automation, window pictures read by the vision
    // model, the front application's presentation, typing, shortcuts and scripts; and the voice command's
    // instructions.
    AppSwitcher appSwitcher{appCatalog, codingWindows, clock};
    AXControl axControl{{accessibility, clock, codingWindows, appCatalog, mouse, pauseThisThread,
                         qint32(QCoreApplication::applicationPid())}};
    ScreenVision screenVision{{codingWindows, appCatalog, windowCapture, agentNetwork, clock,
                               ScreenVision::Access{[this] { return modelCatalog.resolve(ModelSlot::vision); },
                                                    [this] { return modelCatalog.isManaged(ModelSlot::vision); },
                                                    [this] { return account.validAccessToken(); }},
                               [this](QPointF point) { return axControl.clickAt(point); },
                               qint32(QCoreApplication::applicationPid())}};
    PresentControl presentControl{PresentControl::Dependencies{
        clock, codingWindows, frontmost, appCatalog, keys, appSwitcher, [this] { return permissions.axGranted(); },
        [this] { return axControl.checkClearable(); },
        [this](QStringList path) { return axControl.menuClick(std::nullopt, std::move(path)); },
        qint32(QCoreApplication::applicationPid())}};
    TextInputTools textInput{[this](const QString &text) -> QCoro::Task<void> {
                                 co_await paster.awaitSave();
                                 co_await paster.paste(text);
                             },
                             keys, toolRegistry, clock,
                             [this] { return clearCheck(); }};
    ScriptRunner scripts{clock};
    VoiceCommandPrompt voicePrompt{toolRegistry, [this] { return dictionary.promptTerms(); }};
    // The agent's browser tools; the tool list asks for them on first use. Their screenshots are read by the vision
    // model of the desktop tools.
    BrowserTools browserTools{browserUse, toolRegistry, fileGrants, actPermissions,
                              [this](QByteArray jpeg, QString prompt, CancelToken token) {
                                  return askVision(std::move(jpeg), std::move(prompt), std::move(token));
                              }};
    // The agent settings tab's view of the extension and its setup: Chrome started directly, the coordinator's
    // status, the host manifest and the unpacked copy in their own folders.
    LinuxChromeLauncher chromeLauncher{desktop};
    CoordinatorExtensionStatus extensionStatus{browserUse};
    ChromeExtensionInstallSteps extensionSteps;

    // The coordinator's own collaborators: the chords (the keyboard with its grabs is the front's), the microphone's
    // capture, the Bluetooth microphone and the speaker mode, the HUDs, the switch ring and the assistant's panel.
    HotkeyMonitor hotkeys{settings, clock, keyboard, keyboardMapping, agentTasks, &ownTextFieldFocused};
    // Qt Bluetooth lies in a module of its own, loaded when the central first reaches BlueZ.
    LoadedBlePlatform blePlatform{PluginModule::executableFolder()};
    BLEMicManager bleMic{settings, clock, blePlatform};
    SpeakerModeController speaker{
        SpeakerModeController::Device{bleMic, bleMic.recorderTap(), bleMic.onRecorderInterruption}, speakerStore,
        SpeakerModeController::Services{clock, processActivity, alertSound,
                                        [folder = QFileInfo(speakerStore.audioDirectory()).absolutePath()] {
                                            return SpeakerModeController::availableBytesAt(folder);
                                        },
                                        [] { return std::make_shared<RecorderFile>(); }}};
    VoiceHUDController voiceHUD{VoiceHUDController::Services{
        clock, overlayWindows, overlayEvents, screenContext, review,
        [this] { return ReduceMotion::isOn(settings, &ReduceMotion::gnomeAnimations); }}};
    CodingToolScanner codingTools{
        {processTable, codingWindows, appCatalog, clock, [this] { return permissions.axGranted(); }}};
    CodingSwitchRing switchRing{{clock, [this] { return codingTools.scan(); },
                                 [this](const CodingTarget &target) { codingTools.activate(target); },
                                 [this] { return codingWindows.frontmostPid(); }}};
    SwitchRingHUDController switchRingHUD{clock, overlayWindows, overlayEvents, screenContext};
    // The assistant overlay's window in the bottom-right corner; its attach hands the task manager to the
    // presentation.
    AgentTaskPanelController assistantPanel{
        {clock, overlayWindows, overlayEvents, screenContext, assistant,
         AssistantPanelEnvironment{clock, settings, keyboardMapping, [this] { return hotkeys.returnKeyIdle(); },
                                   [this] { return ReduceMotion::isOn(settings, &ReduceMotion::gnomeAnimations); }}}};

    // The coordinator. Recognition, finishing, delivery and the voice commands' services join it in the wiring step.
    AppController controller{
        AppController::Collaborators{settings, clock, permissions, hotkeys, micEngine, bleMic, speaker, switchRing,
                                     browserUse, updates, agentTasks, presentControl, frontmost, takeGate},
        AppController::SessionServices{account,
                                       modelCatalog,
                                       focusSource,
                                       workingContext,
                                       [this] { return postProcess.isTranslateEnabled(); },
                                       [this](const std::optional<QString> &bundleID, qint32 pid) {
                                           return codingTools.codingTool(bundleID, pid);
                                       },
                                       qint32(QCoreApplication::applicationPid()),
                                       correctionObserver, credentials}};
    // What the disk does not take (the stores' files and the settings) is said on the HUD and in the window, and
    // what a quit loses with it in the desktop's notification.
    FreedesktopNotifications notifications{QDBusConnection::sessionBus()};
    SaveFailureNotice saveNotice{storeIO.saveFailures(), controller, notifications, clock};
    // What ends us, for what the quit's notice can promise.
    SaveFailureNotice::End end = SaveFailureNotice::End::quit;

    // What the user opens from the icon: the login item, the menu, the window (the way in where no tray holds the
    // icon) and its pages' players: one for the history's audio, one for the speaker recordings (history playback
    // does not stop a talk, nor the reverse).
    XdgAutostartLoginItem loginItem{LaunchOptions::loginItemCommand(QCoreApplication::applicationFilePath())};
    LaunchAtLogin launchAtLogin{settings, loginItem};
    MainWindowPresenter presenter{clock, [this](QWidget *window) {
                                      if (window)
                                          frontmost.activateWindow(quint64(window->winId()));
                                  }};
    MenuView menu;
    TrayFallback trayFallback;
    // The texts of the windows open follow a change of the desktop's font size.
    ApplicationFontFollower fontFollower{nullptr};
    // In a Plasma session: the desktop's general font, changed while we run (Qt's KDE theme reads it only at start).
    std::unique_ptr<KdeGeneralFont> plasmaFont{
        KdeGlobals::isKdeSession()
            ? std::make_unique<KdeGeneralFont>(KdeGlobals::userFilePath(), QDBusConnection::sessionBus())
            : nullptr};
    // The desktop's light or dark look, followed while we run where Qt's theme does not (UKUI, Cinnamon, MATE, Xfce).
    DesktopColorScheme colorScheme{QDBusConnection::sessionBus(), qEnvironmentVariable("XDG_CURRENT_DESKTOP")};
    DesktopLook look;
    // The media module of the history's and the speaker page's players.
    PluginModule &media;
    QtClipPlayer clipPlayer{media};
    HistoryAudioPlayer historyPlayer{clipPlayer};
    QtClipPlayer speakerClip{media};
    SpeakerAudioPlayer speakerPlayer{speakerClip};
    std::unique_ptr<MainWindow> window;
    // Only where ibus was left out of this run: its word on the HUD as the user types into our own fields.
    std::unique_ptr<QtInputMethodChoice::Notice> ibusLeftOutNotice;
};

Quillon3App::Quillon3App(const LaunchOptions &options, QObject *parent)
    : Quillon3App(options, Services{}, parent)
{}

Quillon3App::Quillon3App(const LaunchOptions &options, const Services &services, QObject *parent)
    : Quillon3App(options, std::make_unique<AppFront>(services.trayHost), nullptr, services,
                  parent)
{}

Quillon3App::Quillon3App(const LaunchOptions &options, AppFront &front, QObject *parent)
    : Quillon3App(options, nullptr, &front, Services{}, parent)
{}

Quillon3App::Quillon3App(const LaunchOptions &options, std::unique_ptr<AppFront> ownFront, AppFront *handedFront,
                         const Services &services, QObject *parent)
    : QObject(parent)
    , m_ownFront(std::move(ownFront))
{
    // Steps 6 and 7 ran in the front's constructor; 8, the event loop painting the icon, is main's.
    AppFront &front = handedFront ? *handedFront : *m_ownFront;
    // 9. The sound server, which the microphone's grant comes from: its library loads and the connection is made on a
    //    thread of its own, which main started once the icon was painted, just before building this (this call then
    //    does nothing); the library's load alone took up to 110 ms on a loaded machine, and the icon's paint does not
    //    wait for it. A microphone handed in needs no server.
    if (!services.audioInput)
        PulseAudioInput::connectAhead();
    ReduceMotion::askGnomeAnimations();
    // Our accessible interfaces in place of Qt's, before any window that holds one is built: an interface is made at an
    // object's first query and kept.
    AccessibleFactory::install();
    // 10. The rest, built on the front.
    m = std::make_unique<Parts>(*this, front, services);
    // 11. Wired to one another.
    wire();
    // 12. The launch steps.
    launch(options);
}

void Quillon3App::wire()
{
    QApplication::setFont(withCjkFamily(QApplication::font()));
    if (m->plasmaFont)
        connect(m->plasmaFont.get(), &KdeGeneralFont::changed, this,
                [](const QFont &font) { QApplication::setFont(withCjkFamily(font)); });
    ButtonPaddingStyle::install();
    connect(&m->colorScheme, &DesktopColorScheme::changed, this, [this] { m->look.follow(m->colorScheme.dark()); });
    // The icon's look follows the coordinator's state and the update checker from now on; the menu opens from it.
    m->status.attach(m->controller, m->updates, m->menu.menu());
    m->voiceHUD.attach(m->controller);
    m->switchRingHUD.attach(m->switchRing);
    m->controller.attachDeliveryServices(AppController::DeliveryServices{
        [this](QList<Hotword> hotwords, std::optional<DictationScene> scene) {
            return m->dictationClients.makeDictationClient(std::move(hotwords), scene);
        },
        m->hostedInfo, m->postProcess, m->dictionary, m->history, m->paster, m->clipboard, m->undo, m->running,
        m->inputMethod});
    m->controller.attachActionServices(AppController::ActionServices{m->metrics, m->keys});
    m->review.attach(m->controller);
    m->agentTasks.attachPresentation(&m->assistant);
    m->assistantPanel.attach(&m->agentTasks);
    // The one-step desktop tools: the agent's dispatcher and the voice commands share them.
    m->toolRegistry.attachTools({m->appSwitcher, m->axControl, m->presentControl, m->screenVision, m->textInput,
                                 m->scripts, m->desktop});
    m->controller.attachCommandServices(m->voiceCommandServices());
    for (auto signal : {&AccountStore::loggedInChanged, &AccountStore::loginPendingChanged})
        connect(&m->account, signal, &m->menu, &MenuView::rebuild);
    connect(&m->account, &AccountStore::usageChanged, &m->menu, &MenuView::rebuild);
    connect(&m->status, &StatusIcon::activated, this, [this] { m->menu.menu()->popup(QCursor::pos()); });
    // The settings file is the settings' own to write; its failures count with the stores', and it is tried again
    // with them and once more at the quit.
    SaveFailures &failures = m->storeIO.saveFailures();
    const auto followSettingsSave = [this, &failures] {
        // No copy of the settings outlives Quillon: what a quit leaves unwritten is lost.
        if (m->settings.saveError())
            failures.failed(m->settings.filePath(), SaveFailures::Data::settings, false);
        else
            failures.saved(m->settings.filePath());
    };
    connect(&m->settings, &Settings::saveStateChanged, this, followSettingsSave);
    followSettingsSave();
    connect(&failures, &SaveFailures::retryDue, &m->settings, &Settings::retrySave);
    connect(&m->saveNotice, &SaveFailureNotice::windowTextChanged, this, [this] {
        if (m->window)
            m->window->setWarning(m->saveNotice.windowText());
    });
    // Synchronous: nothing queued runs after the quit.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        m->settings.retrySave();
        m->browserUse.shutdownForTermination();
        // The user's content, due back after the target's read, is what the clipboard holds when it is handed on.
        m->paster.settleForQuit();
    });
    // Whatever ends us (退出, Ctrl+Q, SIGTERM), what our clipboards hold (the user's copy put back after a paste, a
    // dictation its target has not read yet) would go with our windows: the clipboard manager takes it over, within
    // one bound for both, since the quit waits meanwhile. Connected after the parts' own quit work (theirs at their
    // construction), so that what that work leaves on the clipboards is handed over.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        const QDeadlineTimer bound(kClipboardHandOverMs);
        m->primarySelection.handOverToManager(bound);
        m->clipboard.handOverToManager(bound);
    });
    // Last, after the stores' last try (their quit work, connected at their construction) and the settings' above:
    // what the disk still refuses goes with the process, and the user is told.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        m->storeIO.flush();
        m->saveNotice.tellAtQuit(m->end);
    });
    // Without a tray the window opens in place of the icon (at login once the panel has had its grace); a tray that
    // comes later takes the icon, and the window's own copy of the tray menu goes.
    connect(&m->trayDocking, &TrayDocking::trayPresenceChanged, this, [this](bool present) {
        m->trayFallback.trayPresenceChanged(present);
        if (m->window)
            m->window->setApplicationMenu(present ? nullptr : m->menu.menu());
    });
}

void Quillon3App::launch(const LaunchOptions &options)
{
    m->launchAtLogin.enableOnFirstRun();
    PostProcess::migrateLegacySettings(m->settings);
    QString error;
    if (!UrlSchemeRegistration::install(QCoreApplication::applicationFilePath(), BrandMark::applicationIconPng(), &error))
        Log::line(QStringLiteral("[App] 无法注册 quillon 链接: %@"), {error});
    if (LinuxPermissionProbes::isWaylandSession())
        Log::write(QStringLiteral("[App] 当前是 Wayland 会话: 全局快捷键、粘贴和窗口激活不可用, 请使用 X11 会话"));
    if (options.ibusLeftOut)
        m->ibusLeftOutNotice = std::make_unique<QtInputMethodChoice::Notice>(m->controller);
    // Where a tray holds the icon no window opens; where none does, the window does.
    m->trayFallback.launch(options, m->trayDocking.trayPresent());
    for (const QString &url : options.urls)
        openURL(url);
}

Quillon3App::~Quillon3App()
{
    m->chordListenAhead.stop();
    // Reads on the worker pool use parts of this application (the accessibility, the front window's facts): none may
    // run on into their destruction. Each read ends within its own bound; this one only guards against a read that
    // would not.
    workerPool().waitForDone(10000);
}

void Quillon3App::endOnTermination()
{
    m->end = SaveFailureNotice::End::termination;
}

void Quillon3App::keepAtSessionEnd()
{
    // The X server ends with the session, whose end empties the runtime folder and the copies in it.
    m->end = SaveFailureNotice::End::session;
    // The stores' queue first: the quit's own work below may turn the event loop (the keyring's pending writes),
    // where Qt meets its broken connection again and the process ends at once.
    m->storeIO.flushForQuit();
    // Then all that a quit runs; what needs the X server (the clipboards' hand-over) fails at once on its broken
    // connection.
    QMetaObject::invokeMethod(qApp, "aboutToQuit", Qt::DirectConnection);
}

AppController &Quillon3App::controller()
{
    return m->controller;
}

HistoryStore &Quillon3App::history()
{
    return m->history;
}

Settings &Quillon3App::settings()
{
    return m->settings;
}

DictionaryStore &Quillon3App::dictionary()
{
    return m->dictionary;
}

MacToolRegistry &Quillon3App::desktopTools()
{
    return m->toolRegistry;
}

AgentTaskManager &Quillon3App::agentTasks()
{
    return m->agentTasks;
}

FocusContextSource &Quillon3App::focusContext()
{
    return m->focusSource;
}

CorrectionObserver &Quillon3App::correctionObserver()
{
    return m->correctionObserver;
}

PasteInjector &Quillon3App::paster()
{
    return m->paster;
}

ScreenContext &Quillon3App::screenContext()
{
    return m->screenContext;
}

FrontmostApplication &Quillon3App::frontmost()
{
    return m->frontmost;
}

BrowserExtensionStatus &Quillon3App::extensionStatus()
{
    return m->extensionStatus;
}

AgentHistoryDetailSheet *Quillon3App::makeAgentRunSheet(const AgentHistoryRow &row, bool verbose, QWidget *parent)
{
    return new AgentHistoryDetailSheet(
        row, verbose,
        {m->storeIO, m->desktop,
         [this](const QString &name, const QString &arguments) { return m->agentTools.readableCall(name, arguments); }},
        parent);
}

void Quillon3App::handleRelayedArguments(const QStringList &arguments)
{
    const LaunchOptions options = LaunchOptions::parse(arguments);
    if (arguments.isEmpty())
        showMainWindow();
    for (const QString &url : options.urls)
        openURL(url);
}

void Quillon3App::openURL(const QString &url)
{
    switch (routeURL(url)) {
    case UrlRoute::ignore:
        return;
    case UrlRoute::agent:
        QMetaObject::invokeMethod(
            this, [this, url] { m->agentTasks.handleExternalRequest(url); }, Qt::QueuedConnection);
        return;
    case UrlRoute::account:
        QMetaObject::invokeMethod(
            this, [this, url] { m->account.handleCallback(url); }, Qt::QueuedConnection);
        return;
    }
}

QWidget *Quillon3App::makeHomePage()
{
    HomePageSlots cards;
    cards.statistics = [this](QWidget *parent) { return new StatisticsSection(homeStatisticsSources(), parent); };
    cards.activity = [this](QWidget *parent) { return makeActivityCard(homeStatisticsSources(), m->clock, parent); };
    cards.speakerCard = [this](QWidget *parent) { return makeSpeakerModeCard(parent); };
    cards.deviceCard = [this](QWidget *parent) { return makeDeviceCard(parent); };
    return new HomePage(HomePageServices{m->controller, m->account, m->statistics, m->history, m->settings, m->clock,
                                         m->desktop, [this] { return m->modelCatalog.isDictationReady(); }},
                        std::move(cards));
}

HomeStatisticsSources Quillon3App::homeStatisticsSources()
{
    return {m->account, m->statistics, m->history, m->controller.delivery()};
}

QWidget *Quillon3App::makeSpeakerModeCard(QWidget *parent)
{
    return new SpeakerModeCard(m->controller, parent);
}

void Quillon3App::showMainWindow()
{
    if (!m->window) {
        m->window = std::make_unique<MainWindow>(m->controller, m->settings);
        m->window->setAccountArea(new AccountSidebarButton(m->account));
        m->window->setWarning(m->saveNotice.windowText());
        m->window->setApplicationMenu(m->trayDocking.trayPresent() ? nullptr : m->menu.menu());
        // A sheet that opens on the window (the first-run guide) comes in front with the focus, as the window did.
        connect(m->window.get(), &MainWindow::sheetOpened, this, [this] { m->presenter.show(0); });
        m->window->setOnboardingFactory([this](QWidget *parent) { return makeOnboardingSheet(parent); });
        m->window->setPageFactory([this](MainPage page) -> QWidget * {
            if (page == MainPage::speaker) {
                // The page's recordings play through the media module: it is loaded now, on the sound thread,
                // so that the first play sounds as soon as a later one, and only for who comes to see them.
                m->speakerClip.prepare();
                return makeSpeakerPage();
            }
            if (page == MainPage::home)
                return makeHomePage();
            if (page == MainPage::dictionary)
                return makeDictionaryPage();
            if (page == MainPage::settings)
                return makeSettingsPage();
            if (page != MainPage::history)
                return nullptr;
            m->clipPlayer.prepare();
            HistoryPageViews views;
            views.agentRow = [](const AgentHistoryRow &row, bool verbose, std::function<void()> onOpen,
                                QWidget *parent) -> QWidget * {
                return new AgentHistoryRowView(row, verbose, std::move(onOpen), parent);
            };
            views.agentDetail = [this](const AgentHistoryRow &row, bool verbose, QWidget *parent) -> QDialog * {
                return makeAgentRunSheet(row, verbose, parent);
            };
            views.correction = [this](const DictationRecord &record, QWidget *parent) -> QDialog * {
                return new CorrectionSheet(record, m->dictionary, m->history, parent);
            };
            views.mining = [this](QWidget *parent) -> QDialog * {
                return new MiningSheet(m->dictionary, m->history, MiningSheet::keywordExtractor(m->llm), parent);
            };
            return new HistoryPage(HistoryPageServices{m->history, m->agentHistory, m->historyPlayer, m->settings,
                                                       m->desktop,
                                                       AgentSessionLog::sessionsDirectory(m->storeIO.directory()),
                                                       m->controller.delivery()},
                                   views);
        });
    }
    m->window->show();
    m->presenter.show(0);
}

QWidget *Quillon3App::makeDeviceCard(QWidget *parent)
{
    // The card owns its view of the updater; the updater itself is the manager's, for the life of the process.
    auto *updater = new FirmwareUpdaterAdapter(m->bleMic.firmwareUpdater());
    auto *card = new DeviceCard(
        DeviceCardServices{m->bleMic, *updater, m->fileChooser, m->settings,
                           [this] { m->permissions.openPrivacySettings(PermissionManager::kBluetoothPane); }},
        parent);
    updater->setParent(card);
    return card;
}

QDialog *Quillon3App::makeOnboardingSheet(QWidget *parent)
{
    auto *coordinator = new AppControllerOnboarding(m->controller);
    OnboardingModel::Readiness readiness{[this] { return m->modelCatalog.isDictationReady(); },
                                         [this] { return m->modelCatalog.usesManagedService(); },
                                         [this] { return m->modelCatalog.resolve(ModelSlot::polish).apiKey; },
                                         [this] { return m->postProcess.isTranslateEnabled(); }};
    auto *sheet = new OnboardingSheet(
        OnboardingModel::Services{*coordinator, m->bleMic, m->permissions, m->account, m->settings,
                                  m->keyboardMapping, readiness, m->catalog},
        OnboardingSheet::Context{m->clock,
                                 m->desktop,
                                 m->accountClient,
                                 [this](QWidget *parent) -> QWidget * {
                                     return new ChordCaptureControl(m->settings, m->controller.hotkeyMonitor(),
                                                                    HotkeySlot::dictation, false, false, parent);
                                 },
                                 [this] { return ReduceMotion::isOn(m->settings, ReduceMotion::gnomeAnimations); }},
        parent);
    coordinator->setParent(sheet);
    return sheet;
}

QWidget *Quillon3App::makeSpeakerPage()
{
    return new SpeakerPage(
        SpeakerPage::Services{m->speakerStore, m->speakerPlayer, m->desktop, decodeSpeakerRecording});
}

QWidget *Quillon3App::makeDictionaryPage()
{
    return new DictionaryPage(m->dictionary, m->clipboard, m->controller.delivery());
}

QWidget *Quillon3App::makeSettingsPage()
{
    return new SettingsView(m->controller, [this](SettingsTab tab) -> QWidget * {
        if (tab == SettingsTab::agent)
            return makeAgentTab();
        if (tab == SettingsTab::advanced)
            return makeAdvancedTab();
        if (tab == SettingsTab::about)
            return makeAboutTab();
        if (tab == SettingsTab::shortcuts)
            return makeShortcutsTab();
        if (tab == SettingsTab::dictation)
            return new DictationTab(
                DictationTab::Services{m->controller, m->settings, m->audioInput, m->modelCatalog,
                                       [this](bool evaluate) { m->correctionObserver.finish(evaluate); },
                                       m->postProcess, [this] { return m->dictionary.promptTerms(); }});
        return nullptr;
    });
}

QWidget *Quillon3App::makeAgentTab()
{
    return new AgentTab(AgentTabServices{m->settings,
                                         {m->catalog, m->credentials, m->remoteCatalog, m->desktop},
                                         [this](ModelSlot slot) { return m->modelCatalog.isConfigured(slot); },
                                         [] { return PluginModule::media().failure(); },
                                         m->account,
                                         m->agentMemory,
                                         m->extensionStatus,
                                         m->extensionSteps,
                                         m->chromeLauncher,
                                         m->clipboard,
                                         AgentSessionLog::sessionsDirectory(m->storeIO.directory())});
}

QWidget *Quillon3App::makeAdvancedTab()
{
    return new AdvancedTab(AdvancedTab::Services{m->settings,
                                                 m->launchAtLogin,
                                                 m->loginItem,
                                                 m->account,
                                                 {m->catalog, m->credentials, m->remoteCatalog, m->desktop}});
}

QWidget *Quillon3App::makeAboutTab()
{
    return new AboutTab(AboutTab::Services{m->controller, m->updates, m->account, m->accountClient, m->desktop});
}

QWidget *Quillon3App::makeShortcutsTab()
{
    // X11 has no secure-input state to watch: the probe holds nothing and lives as long as the process.
    static X11SecureInputProbe secureInput;
    return new ShortcutsTab(ShortcutsTab::Services{m->controller, m->settings, secureInput});
}

#include "moc_Quillon3App.cpp"
