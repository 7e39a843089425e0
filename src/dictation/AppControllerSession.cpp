// Starting, stopping, aborting and resetting a session of the coordinator.
#include "dictation/AppController.h"

#include "delivery/CorrectionObserver.h"
#include "delivery/PasteInjector.h"

#include "account/AccountSession.h"
#include "agent/AgentTasks.h"
#include "audio/AudioCaptureEngine.h"
#include "device/BleMicrophone.h"
#include "dictation/ChordTakeGate.h"
#include "input/CodingTargets.h"
#include "input/HotkeyMonitor.h"
#include "llm/ModelCatalog.h"
#include "platform/PermissionManager.h"
#include "speech/ASRSession.h"
#include "speech/OmniSession.h"
#include "stores/CredentialStore.h"
#include "support/AppError.h"
#include "support/Log.h"
#include "support/Settings.h"

#include <algorithm>

namespace {

const QString kSaveAudioKey = QStringLiteral("history.saveAudio");
const QString kFieldTextKey = QStringLiteral("context.fieldText");
const QString kForceAgentScopeKey = QStringLiteral("coding.forceAgentScope");
// The generic command-line agent, whose commands a coding tool without a list of its own may borrow.
const QString kGenericAgentTool = QStringLiteral("CLI");

std::optional<QString> nonEmptyText(const QString &text)
{
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// The session mode a device action stands for when its held key is released.
std::optional<DictationMode> sessionModeOf(DeviceAction action)
{
    switch (action) {
    case DeviceAction::dictation:
    case DeviceAction::translation:
        return DictationMode::dictation;
    case DeviceAction::command:
        return DictationMode::command;
    default:
        return std::nullopt;
    }
}

} // namespace

AudioSourcing &AppController::activeSource()
{
    if (m_sessionUsesBLE)
        return m_c.bleMic;
    return m_c.micEngine;
}

void AppController::cancelLater(std::shared_ptr<ASRSession> client)
{
    // The cancel runs after the caller's work and is never awaited.
    if (!client)
        return;
    TaskHandle::start([client = std::move(client)](CancelToken) -> QCoro::Task<void> {
        client->cancel();
        co_return;
    });
}

bool AppController::isCurrent(int generation) const
{
    return m_captureGeneration == generation && m_state != DictationState::idle;
}

void AppController::setAssistantCommand(const AssistantCommandPhase &phase, std::optional<double> dismissAfter,
                                        const QString &result)
{
    m_c.agentTasks.setCommand(phase, dismissAfter, result);
    // Escape needs to know whether the line is still up: the panel hides a finished command after its delay, held
    // between 1.5 and 3 s.
    m_assistantCommand = phase;
    m_assistantCommandHidesAt.reset();
    if (phase.kind == AssistantCommandPhase::Kind::success && dismissAfter) {
        const double seconds = std::clamp(*dismissAfter, 1.5, 3.0);
        m_assistantCommandHidesAt = m_c.clock.now().addMSecs(qint64(seconds * 1000.0));
    }
}

void AppController::showRefusal(DictationMode mode, const QString &message, double delaySeconds)
{
    if (mode == DictationMode::command)
        setAssistantCommand(AssistantCommandPhase::error(message));
    else
        showHUD(HUDPhase::error(message), delaySeconds);
}

bool AppController::contextFieldTextEnabled() const
{
    return m_c.settings.isOnUnlessFalse(kFieldTextKey);
}

void AppController::handleHotkeyToggle(DictationMode mode)
{
    if (m_showOnboarding) {
        if (mode == DictationMode::dictation && m_onboardingPractice.source == OnboardingPractice::Source::computer)
            togglePracticeDictation(OnboardingPractice::Control::keyboard);
        return;
    }
    if (m_state == DictationState::idle && mode == DictationMode::command) {
        if (const auto task = m_c.agentTasks.taskAwaitingApproval()) {
            m_c.agentTasks.resolveApproval(*task, true, false);
            return;
        }
    }
    switch (m_state) {
    case DictationState::finishing:
    case DictationState::postProcessing:
    case DictationState::reviewing:
        return;
    case DictationState::connecting:
    case DictationState::streaming:
        // A chord of the other mode never interrupts the running session.
        if (m_mode == mode)
            stopDictation();
        return;
    case DictationState::idle:
        break;
    }
    if (m_micTesting)
        stopMicTest();
    m_c.permissions.refresh();
    if (!m_c.permissions.micGranted()) {
        showRefusal(mode, QStringLiteral("没有找到可用的麦克风，请连接输入设备"), 3);
        m_c.permissions.requestMicrophone();
        return;
    }
    if (!m_s.catalog.isDictationReady()) {
        explainBackendNotReady(mode);
        return;
    }
    if (mode == DictationMode::command) {
        if (!m_s.catalog.isConfigured(ModelSlot::command)) {
            setAssistantCommand(
                AssistantCommandPhase::error(QStringLiteral("语音指令服务未就绪，请先登录或配置命令模型")));
            return;
        }
    } else if (translationLacksPolishKey()) {
        showHUD(HUDPhase::error(QStringLiteral("智能听写需要先登录或配置润色/翻译模型")), 3);
        return;
    }
    m_sessionUsesBLE = false;
    m_mode = mode;
    // The chord may be handled well after its press (the main thread busy with the start): the microphone keeps what
    // the user said from the press on.
    m_captureFrom = m_c.hotkeyMonitor.firedAt();
    startDictation();
}

bool AppController::chordStartsTake(DictationMode mode) const
{
    // handleHotkeyToggle's checks, without their effects. The guide's practice takes never keep what was said before
    // their start, so the guide counts as starting nothing.
    if (m_showOnboarding || m_state != DictationState::idle || m_c.hotkeyMonitor.capturing())
        return false;
    if (mode == DictationMode::command && m_c.agentTasks.taskAwaitingApproval())
        return false;
    if (!m_c.permissions.micGranted())
        return false;
    // The keys come from the keyring once it has answered (the start's last step asks it), and reading one before
    // would wait for that answer: until then what is known of the stored secrets decides.
    return keysMayStartTake(m_s.catalog, mode != DictationMode::command && m_s.isTranslateEnabled(), mode);
}

bool AppController::keysMayStartTake(const ModelCatalog &catalog, bool translateEnabled, DictationMode mode)
{
    if (!catalog.mayBeDictationReady())
        return false;
    if (mode == DictationMode::command)
        return catalog.mayBeConfigured(ModelSlot::command);
    // translationLacksPolishKey's rule.
    return !translateEnabled || catalog.mayUseManagedService() || catalog.mayHoldKey(ModelSlot::polish);
}

void AppController::publishTakeGate()
{
    // Taken before the answer: a change while it is derived shows at the next comparison.
    m_takeGateInputs = takeGateInputs();
    m_c.takeGate.publish(chordStartsTake(DictationMode::dictation), chordStartsTake(DictationMode::command));
}

AppController::TakeGateInputs AppController::takeGateInputs() const
{
    return TakeGateInputs{m_showOnboarding,
                          m_state,
                          m_c.hotkeyMonitor.capturing(),
                          m_c.agentTasks.taskAwaitingApproval().has_value(),
                          m_c.permissions.micGranted(),
                          m_s.credentials.hasStarted(),
                          m_s.credentials.revision()};
}

void AppController::followTakeGate()
{
    if (takeGateInputs() != m_takeGateInputs)
        publishTakeGate();
}

void AppController::explainBackendNotReady(DictationMode mode)
{
    // A tray application has no window to bring forward: the message shows on the HUD or in the assistant.
    const bool ownKeys = m_c.settings.boolOr(ModelCatalog::kUseCustomKey, false);
    // The key or the sign-in may well be in the keyring, which cannot show it while locked: the user is told so and
    // the keyring asks for its password, instead of asking the user for a key or a new sign-in that would replace it.
    if (m_s.credentials.keyringLocked() && (ownKeys || (!m_s.account.loginPending() && !m_s.account.isLoggedIn()))) {
        showRefusal(mode,
                    ownKeys ? QStringLiteral("系统钥匙环已锁定，读不到 API Key：请在弹出的窗口中解锁后再试")
                            : QStringLiteral("系统钥匙环已锁定，读不到账户登录信息：请在弹出的窗口中解锁后再试"),
                    4);
        m_s.credentials.unlockKeyring();
        return;
    }
    if (ownKeys) {
        showRefusal(mode, QStringLiteral("请先在「设置 › 高级」里配置听写后端 API Key"), 4);
        return;
    }
    if (m_s.account.loginPending()) {
        showRefusal(mode, QStringLiteral("正在浏览器登录 Quillon 账户…"), 3);
        return;
    }
    if (m_s.account.isLoggedIn()) {
        showRefusal(mode, QStringLiteral("账户额度暂不可用，请稍后重试或检查网络"), 3);
        return;
    }
    showRefusal(mode, QStringLiteral("先登录 Quillon 账户即可开始（含每月免费额度）"), 4);
    m_s.account.login();
}

void AppController::tellMissedStart(std::optional<std::chrono::milliseconds> missed, int generation)
{
    if (!missed)
        return;
    Log::line(QStringLiteral("[Dictate] 按键起未录到 %@ 毫秒"), {QString::number(missed->count())});
    if (*missed < kMissedStartToTell)
        return;
    const QString seconds = QString::number(double(missed->count()) / 1000.0, 'f', 1);
    // A voice command's listening shows in the assistant, where a line of the HUD would stand apart from it.
    if (m_mode == DictationMode::command)
        return;
    const HUDPhase notice = HUDPhase::error(QStringLiteral("按下快捷键后的前 %1 秒没有录到，请重说开头").arg(seconds));
    showHUD(notice);
    // Then the listening display again, while the session still listens.
    QPointer<AppController> self(this);
    const DictationMode mode = m_mode;
    m_c.clock.schedule(kMissedStartNotice, [self, generation, notice, mode] {
        if (self && self->m_captureGeneration == generation && self->m_hud == notice &&
            (self->m_state == DictationState::connecting || self->m_state == DictationState::streaming))
            self->showHUD(HUDPhase::listening(mode));
    });
}

DictationContext AppController::buildContext(const std::optional<FrontApplication> &front, bool external) const
{
    DictationContext context;
    context.startedAt = m_c.clock.now();
    context.startedElapsed = m_c.clock.elapsed();
    if (m_sessionOnboardingID) {
        context.frontAppName = QStringLiteral("Quillon 引导");
        context.windowTitle = contextTitle(m_onboardingPractice.scenario);
        context.fieldRole = QStringLiteral("AXTextArea");
        return context;
    }
    if (!external)
        return context;
    std::optional<QString> bundleID;
    qint32 pid = 0;
    if (front) {
        bundleID = nonEmptyText(front->bundleID);
        pid = front->pid;
        context.frontAppName = nonEmptyText(front->name);
        context.frontAppBundleID = bundleID;
        context.targetPID = pid;
    }
    context.codingTool = m_s.codingTool(bundleID, pid);
    if (context.codingTool) {
        context.codingCommands = CodingToolTables::slashCommands(*context.codingTool);
        if (!context.codingCommands && m_c.settings.boolOr(kForceAgentScopeKey, false))
            context.codingCommands = CodingToolTables::slashCommands(kGenericAgentTool);
    }
    return context;
}

void AppController::startDictation()
{
    m_sessionStatisticsScope = m_s.account.statisticsScope();
    m_sessionStatisticsGeneration = m_s.account.sessionGeneration();
    m_sessionStatisticsLoggedIn = m_s.account.isLoggedIn();

    if (m_showOnboarding && m_onboardingPractice.isEnabled) {
        m_sessionOnboardingID = m_onboardingPractice.beginTake(m_onboardingControl);
        Q_EMIT onboardingPracticeChanged();
    } else {
        m_sessionOnboardingID.reset();
    }
    // A correction the user made to the previous insertion is judged now, before new text can arrive.
    m_s.correctionObserver.finish(true);

    m_assembler = TranscriptAssembler();
    m_liveTranscript = LiveTranscript();
    m_rawText.clear();
    m_processedText.clear();
    m_taskStarted = false;
    m_wantFinish = false;
    m_commandStopPending = false;
    m_commandHandled = false;
    m_asrDone = false;
    m_delivered = false;
    m_pendingAudio.clear();
    m_sessionAudio.clear(); // keeps its capacity
    m_sessionAudioBytes = 0;
    m_recordAudio = m_mode != DictationMode::command && m_c.settings.isOnUnlessFalse(kSaveAudioKey);
    m_c.agentTasks.setAnsweringByVoice(m_mode == DictationMode::command &&
                                       m_c.agentTasks.taskAwaitingAnswer().has_value());
    Q_EMIT changed();

    AsyncStream<QByteArray>::Ptr chunks;
    const std::optional<AudioCaptureEngine::TimePoint> captureFrom = std::exchange(m_captureFrom, std::nullopt);
    try {
        chunks = m_sessionUsesBLE ? activeSource().start() : m_c.micEngine.startFrom(captureFrom);
    } catch (const AppError &error) {
        m_c.agentTasks.setAnsweringByVoice(false);
        showRefusal(m_mode, error.message(), 3);
        return;
    } catch (const std::exception &error) {
        m_c.agentTasks.setAnsweringByVoice(false);
        showRefusal(m_mode, QString::fromUtf8(error.what()), 3);
        return;
    }

    Log::line(QStringLiteral("[Dictate] 开始 mode=%@ 音源=%@"),
              {toString(m_mode), m_sessionUsesBLE ? QStringLiteral("BLE") : QStringLiteral("本机麦")});
    setState(DictationState::connecting);
    if (m_mode == DictationMode::command) {
        showHUD(HUDPhase::hidden());
        setAssistantCommand(AssistantCommandPhase::listening());
    } else {
        showHUD(HUDPhase::listening(m_mode));
    }

    // Linux: a window without a process counts as no application in front.
    std::optional<FrontApplication> front = m_c.frontmost.frontmost();
    if (front && front->pid == 0)
        front.reset();
    const bool ours = front && m_s.selfPid != 0 && front->pid == m_s.selfPid;
    const bool external = !m_sessionOnboardingID && !ours;
    m_context = buildContext(front, external);
    m_targetWindow = external && front ? m_c.frontmost.activeWindow() : std::nullopt;
    const bool captureContext = external && contextFieldTextEnabled();
    // The user's clipboard, which the paste replaces for a moment, is read from now on: a large picture's program
    // takes seconds to hand it over, and the paste does not wait for it. What changes meanwhile is read again.
    if (m_d && external && m_mode != DictationMode::command)
        m_d->paster.saveClipboard();

    const int generation = ++m_captureGeneration;
    startWatchdogs(generation);
    // What the microphone kept from before the main thread handled the chord can hold all that was said: it counts as
    // heard, or the silence stop would throw away a take whose words all came while the chord waited.
    if (!m_sessionUsesBLE && m_c.micEngine.keptPeakLevel() >= kAudibleLevel)
        m_heardSpeech = true;
    if (!m_sessionUsesBLE)
        tellMissedStart(m_c.micEngine.missedAtStart(), generation);

    QPointer<AppController> self(this);
    if (m_mode == DictationMode::command) {
        const std::optional<QString> bundleID = external && front ? nonEmptyText(front->bundleID) : std::nullopt;
        const qint32 pid = external && front ? front->pid : 0;
        TaskHandle::start([self, captureContext, bundleID, pid, generation, chunks](CancelToken) {
            return commandSessionTask(self, captureContext, bundleID, pid, generation, chunks);
        });
    } else {
        m_eventTask = TaskHandle::start([self, captureContext, generation, chunks](CancelToken) {
            return dictationSessionTask(self, captureContext, generation, chunks);
        });
    }
}

void AppController::stopDictation()
{
    if (m_mode == DictationMode::command) {
        stopCommandCapture();
        return;
    }
    cancelWatchdogs();
    stopCapture();
    m_signals.setLevel(0.0f);
    setState(DictationState::finishing);
    showHUD(HUDPhase::thinking());
    if (!m_taskStarted) {
        // The session task sees wantFinish when the recognizer's task starts.
        m_wantFinish = true;
        beginFinishing(nullptr);
        return;
    }
    QPointer<AppController> self(this);
    TaskHandle::start([audioTask = m_audioTask, client = m_client, self](CancelToken) {
        return finishAfterDrain(audioTask, client, self);
    });
}

void AppController::abortSession()
{
    if (m_state == DictationState::idle)
        return;
    m_asrDone = true;
    m_commandHandled = true;
    // Taken now: the reset clears the field before the task runs.
    cancelLater(m_client);
    resetSession();
    if (m_mode == DictationMode::command)
        setAssistantCommand(AssistantCommandPhase::hidden());
    else
        showHUD(HUDPhase::hidden());
}

void AppController::resetSession()
{
    cancelWatchdogs();
    activeSource().stop();
    m_signals.setLevel(0.0f);
    setState(DictationState::idle);
    m_c.agentTasks.setAnsweringByVoice(false);
    m_client.reset();
    if (std::shared_ptr<OmniSession> omni = std::move(m_omniClient)) {
        m_omniClient.reset();
        TaskHandle::start([omni](CancelToken) -> QCoro::Task<void> {
            omni->close();
            co_return;
        });
    }
    m_commandTask = TaskHandle();
    m_commandFinishTask.cancel();
    m_commandFinishTask = TaskHandle();
    m_audioTask.cancel();
    m_audioTask = TaskHandle();
    m_sessionAudio = QList<QByteArray>();
    m_sessionAudioBytes = 0;
    for (TaskHandle *task : {&m_eventTask, &m_connectTimeout, &m_finishTimeout, &m_settleTimer}) {
        task->cancel();
        *task = TaskHandle();
    }
    m_llmTask.reset();
    m_postTask = TaskHandle();
    m_reviewAutoSubmitTask.cancel();
    m_reviewAutoSubmitTask = TaskHandle();
    m_pendingDelivery.reset();
    m_sessionStatisticsScope.reset();
    m_reviewDraftText.clear();
    m_reviewRemainingSeconds = 0;
    m_reviewEdited = false;
    m_commandStopPending = false;
    m_pendingAudio = QList<QByteArray>();
    Q_EMIT reviewChanged();
    Q_EMIT changed();
}

void AppController::cancelPracticeTake()
{
    if (!m_sessionOnboardingID || m_state == DictationState::idle)
        return;
    ++m_captureGeneration;
    m_delivered = true;
    if (m_llmTask)
        m_llmTask->token.cancel();
    m_postTask.cancel();
    abortSession();
}

void AppController::handleDeviceKeyRelease(DeviceAction action)
{
    if (const auto mode = sessionModeOf(action))
        stopDeviceSessionIfRunning(*mode);
}

void AppController::stopDeviceSessionIfRunning(DictationMode mode)
{
    // Only the session the device started, and only while it still records.
    if (m_sessionUsesBLE && m_mode == mode && isCapturing())
        stopDictation();
}
