// The coordinator's answers to the keyboard shortcuts besides the dictation chord (switch ring, undo, Escape,
// Return) and to every action a gesture of the Bluetooth microphone can be bound to.
#include "dictation/AppController.h"

#include "agent/AgentTasks.h"
#include "delivery/InjectionUndo.h"
#include "device/BleMicrophone.h"
#include "input/SwitchRing.h"
#include "llm/ModelCatalog.h"
#include "platform/KeySynthesizer.h"
#include "platform/PermissionManager.h"
#include "speech/SpeakerMode.h"
#include "support/Log.h"
#include "support/Settings.h"

namespace {

const QString kExecuteKey = QStringLiteral("cmd.execute");
constexpr quint16 kReturnKeyCode = 36;

} // namespace

// Translation runs on the polish slot's key, so this applies the same test as finishTranscript,
// but before anything is recorded. Polishing alone does not count: without a key, finishTranscript
// then delivers the raw text with no note.
bool AppController::translationLacksPolishKey() const
{
    return m_s.isTranslateEnabled() && !m_s.catalog.usesManagedService() &&
           m_s.catalog.resolve(ModelSlot::polish).apiKey.isEmpty();
}

bool AppController::assistantCommandShown() const
{
    if (m_assistantCommand.kind == AssistantCommandPhase::Kind::hidden)
        return false;
    // Without a hide time the card counts as shown until its kind becomes hidden. With one, it
    // stops counting at that very moment, even if the kind has not been changed yet.
    return !m_assistantCommandHidesAt || m_c.clock.now() < *m_assistantCommandHidesAt;
}

void AppController::handleSwitchHotkey(SwitchDirection direction)
{
    if (m_showOnboarding)
        return;
    stepSwitchRing(direction == SwitchDirection::next ? 1 : -1);
}

void AppController::stepSwitchRing(int step)
{
    // Steps that arrive during a scan are queued instead of moving a ring that is still being
    // filled. The press that opens the ring is passed to begin, so it counts as a step too.
    if (m_c.switchRing.scanning())
        m_c.switchRing.queueSteps(step);
    else if (m_c.switchRing.showing())
        m_c.switchRing.move(step);
    else
        m_c.switchRing.begin(step);
}

void AppController::undoLastInjection()
{
    // Outside idle the request is dropped without a message, which keeps the undo results below
    // from replacing the HUD of a running session.
    if (m_state != DictationState::idle || !m_d)
        return;
    switch (m_d->undo.undo()) {
    case InjectionUndo::Outcome::undone:
        showHUD(HUDPhase::success(QStringLiteral("已撤销上次注入")), 2.0);
        return;
    case InjectionUndo::Outcome::nothingToUndo:
        showHUD(HUDPhase::error(QStringLiteral("没有可撤销的注入")), 2.0);
        return;
    case InjectionUndo::Outcome::otherApp:
        showHUD(HUDPhase::error(QStringLiteral("已切换到别的应用，未撤销")), 3.0);
        return;
    case InjectionUndo::Outcome::refusedInTerminal:
        showHUD(HUDPhase::error(QStringLiteral("终端里的长文本已被折叠，请手动删除")), 3.0);
        return;
    case InjectionUndo::Outcome::noAccessibility:
        showHUD(HUDPhase::error(QStringLiteral("撤销需要辅助功能权限")), 3.0);
        return;
    }
}

void AppController::handleEscape()
{
    // Tested before the state, so during onboarding Escape reaches neither a session nor an agent
    // task.
    if (m_showOnboarding) {
        cancelPracticeTake();
        return;
    }
    switch (m_state) {
    case DictationState::idle:
        // One press closes one thing: a visible command card takes the Escape, and the agent tasks
        // get it only when none is shown. A card past its hide time does not swallow the key.
        if (assistantCommandShown())
            setAssistantCommand(AssistantCommandPhase::hidden());
        else
            m_c.agentTasks.handleEscape();
        return;
    case DictationState::connecting:
    case DictationState::streaming:
    case DictationState::finishing:
        abortSession();
        return;
    case DictationState::postProcessing:
        // The post-processing task sees its cancelled call, resets and hides the HUD without delivering.
        if (m_llmTask)
            m_llmTask->token.cancel();
        // A command is also torn down here directly, with its own task and card. The call's token
        // has to be cancelled first, because resetSession clears m_llmTask.
        if (m_mode == DictationMode::command) {
            m_commandTask.cancel();
            resetSession();
            setAssistantCommand(AssistantCommandPhase::hidden());
        }
        return;
    case DictationState::reviewing:
        cancelReview();
        return;
    }
}

bool AppController::handleReturnKey(bool shift)
{
    return m_c.agentTasks.confirmPendingByKey(shift);
}

void AppController::perform(DeviceAction action)
{
    runDeviceAction(action, false);
}

void AppController::handleDeviceKeyHold(DeviceAction action)
{
    runDeviceAction(action, true);
}

// holdStart matters only for the dictation, translation and command actions. A hold goes straight
// to toggleDeviceDictation, which does nothing unless idle, so it can start a session but never
// stop one; a tap does either, depending on the state. The remaining actions act alike for both
// gestures.
void AppController::runDeviceAction(DeviceAction action, bool holdStart)
{
    switch (action) {
    case DeviceAction::dictation:
    case DeviceAction::translation:
        // Translation is asked for by voice inside a dictation.
        holdStart ? toggleDeviceDictation(DictationMode::dictation) : tapSessionAction(DictationMode::dictation);
        return;
    case DeviceAction::command:
        holdStart ? toggleDeviceDictation(DictationMode::command) : tapSessionAction(DictationMode::command);
        return;
    case DeviceAction::injectKey:
        injectCommandReturn(false);
        return;
    case DeviceAction::switchNext:
        stepSwitchRing(1);
        return;
    case DeviceAction::switchPrev:
        stepSwitchRing(-1);
        return;
    case DeviceAction::presentNext:
        presentSlideFromDevice(PresentControl::Action::next);
        return;
    case DeviceAction::presentPrev:
        presentSlideFromDevice(PresentControl::Action::previous);
        return;
    case DeviceAction::approve:
        approveFromDevice();
        return;
    case DeviceAction::stopAgent:
        stopAgentFromDevice();
        return;
    case DeviceAction::undoInjection:
        undoLastInjection();
        return;
    case DeviceAction::none:
        return;
    }
}

void AppController::tapSessionAction(DictationMode mode)
{
    // Read first, so that a second tap stops the session the first one started.
    if (m_state == DictationState::idle)
        toggleDeviceDictation(mode);
    else
        stopDeviceSessionIfRunning(mode);
}

// Despite the name this only starts. The checks run from the cheapest refusal to the model setup,
// and m_sessionUsesBLE and m_mode are written after the last of them, so a refused start leaves
// the session's fields as they were.
void AppController::toggleDeviceDictation(DictationMode mode)
{
    if (m_state != DictationState::idle)
        return;
    const bool command = mode == DictationMode::command;
    if (m_c.speaker.phase() != SpeakerMode::Phase::off && !command) {
        showHUD(HUDPhase::error(QStringLiteral("演讲者模式进行中，听写与翻译已暂停")), 2.0);
        return;
    }
    if (command) {
        // While an agent task waits for approval, the command gesture approves it, as
        // approveFromDevice does, and no recording begins.
        if (const auto task = m_c.agentTasks.taskAwaitingApproval()) {
            m_c.agentTasks.resolveApproval(*task, true, false);
            return;
        }
    }
    if (m_micTesting)
        stopMicTest();
    // The device already streams when it asks for a start: every readiness refusal switches it off again.
    if (!m_s.catalog.isDictationReady()) {
        m_c.bleMic.stopStream();
        explainBackendNotReady(mode);
        return;
    }
    // A command needs both checks: general dictation readiness above and its own model slot here.
    // This refusal appears on the command card, not in the HUD.
    if (command && !m_s.catalog.isConfigured(ModelSlot::command)) {
        m_c.bleMic.stopStream();
        setAssistantCommand(AssistantCommandPhase::error(QStringLiteral("语音指令服务未就绪，请先登录或配置命令模型")));
        return;
    }
    if (!command && translationLacksPolishKey()) {
        m_c.bleMic.stopStream();
        showHUD(HUDPhase::error(QStringLiteral("智能听写需要先登录或配置润色/翻译模型")), 3.0);
        return;
    }
    // Must be set before the start: stopCapture reads it to choose between stopping the local
    // engine and letting the device finish its utterance first.
    m_sessionUsesBLE = true;
    m_mode = mode;
    startDictation();
}

bool AppController::dismissFinishedAgentCard()
{
    return m_c.agentTasks.dismissFinishedByKey();
}

// One gesture serves two purposes in a fixed order. A pending agent confirmation consumes it, and
// only when there is none does a real Return go out to the system.
void AppController::injectCommandReturn(bool withCommand)
{
    if (m_c.agentTasks.confirmPendingByKey(false)) {
        Log::write(QStringLiteral("[DeviceReturn] handled=agent_pending"));
        return;
    }
    // The key is sent whether or not a finished card was closed.
    dismissFinishedAgentCard();
    if (!m_c.permissions.axGranted()) {
        showHUD(HUDPhase::error(QStringLiteral("模拟按键需要辅助功能权限")), 3.0);
        return;
    }
    // With this setting off, the steps above still take effect, including closing a finished card;
    // only the keystroke is held back.
    if (!m_c.settings.isOnUnlessFalse(kExecuteKey)) {
        showHUD(HUDPhase::error(QStringLiteral("演练模式：未执行回车")), 3.0);
        return;
    }
    const std::optional<FrontApplication> front = m_c.frontmost.frontmost();
    // Without a front application that has a valid pid, or without the key sender, the gesture
    // ends silently and no dispatch is logged.
    if (!front || front->pid <= 0 || !m_actions)
        return;
    Log::line(QStringLiteral("[DeviceReturn] dispatch=%@ modifiers=%@ pid=%@"),
              {withCommand ? QStringLiteral("command_return") : QStringLiteral("return"),
               withCommand ? QStringLiteral("command") : QStringLiteral("none"), QString::number(front->pid)});
    KeySynthesizer::Modifiers modifiers;
    if (withCommand)
        modifiers |= KeySynthesizer::Modifier::command;
    m_actions->keys.send({KeySynthesizer::KeyStroke{kReturnKeyCode, modifiers}});
}

// Tries approval first, then closing a finished card, and shows the hint only when neither
// applied, so one press never does two things.
void AppController::approveFromDevice()
{
    if (const auto task = m_c.agentTasks.taskAwaitingApproval()) {
        m_c.agentTasks.resolveApproval(*task, true, false);
        return;
    }
    if (dismissFinishedAgentCard())
        return;
    // Never over a running session's HUD.
    if (m_state == DictationState::idle)
        showHUD(HUDPhase::error(QStringLiteral("现在没有待确认的操作")), 2.0);
}

void AppController::stopAgentFromDevice()
{
    // Runs whether or not a task is there to cancel, so the gesture leaves no device stream open.
    m_c.bleMic.stopStream();
    if (m_c.agentTasks.cancelDisplayedTask())
        return;
    if (m_state == DictationState::idle)
        showHUD(HUDPhase::error(QStringLiteral("当前没有正在运行的 Agent 任务")), 2.0);
}

void AppController::presentSlideFromDevice(PresentControl::Action action)
{
    QPointer<AppController> self(this);
    PresentControl *control = &m_c.presentControl;
    // Not kept: the step ends by itself, and whatever it throws ends it quietly.
    TaskHandle::start([self, control, action](CancelToken) -> QCoro::Task<void> {
        if (!self)
            co_return;
        const bool speakerOn = self->m_c.speaker.phase() != SpeakerMode::Phase::off;
        const PresentControl::Outcome outcome = co_await control->perform(action, speakerOn);
        // The controller may be destroyed while the step is awaited, so self is tested again. A
        // successful step shows nothing.
        if (self && !outcome.ok)
            self->showHUD(HUDPhase::error(outcome.output), 3.0);
    });
}

// A stall reason replaces the usual text while armed, recording or paused; the off and finishing
// phases ignore it.
QString AppController::speakerStatusText() const
{
    const std::optional<QString> stall = m_c.speaker.stallReason();
    switch (m_c.speaker.phase()) {
    case SpeakerMode::Phase::off:
        return {};
    case SpeakerMode::Phase::armed:
        if (stall)
            return *stall;
        return m_c.bleMic.connected() ? QStringLiteral("长按设备语音键 1 秒开始录音") : QStringLiteral("等待设备连接…");
    case SpeakerMode::Phase::recording: {
        if (stall)
            return *stall;
        // A negative elapsed time is shown as 0:00. Seconds are padded to two digits and minutes
        // never roll over into hours: 125 gives 2:05 and 3725 gives 62:05.
        const int elapsed = std::max(0, m_c.speaker.elapsed());
        return QStringLiteral("录音中 %1:%2").arg(elapsed / 60).arg(elapsed % 60, 2, 10, QLatin1Char('0'));
    }
    case SpeakerMode::Phase::paused:
        return stall ? *stall : QStringLiteral("录音已中断，等待重连…");
    case SpeakerMode::Phase::finishing:
        return QStringLiteral("正在收尾…");
    }
    return {};
}
