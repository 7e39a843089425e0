/*
 * Connects the microphones, hotkeys, Bluetooth device, speaker mode, settings and permissions to
 * one controller and passes their changes on as its own signals. The constructor sets the
 * callbacks, then installs the hotkeys, then publishes the take gate. The state, page, tab and
 * guide setters drop an equal value, store a new one, bring what depends on it up to date and emit
 * last. The dictation state helps decide whether a microphone test, a mode switch, an onboarding
 * practice or an update may go ahead. HUD phases go through showHUD, which keeps a single
 * dismissal timer.
 */
#include "dictation/AppController.h"

#include "account/UpdateChecker.h"
#include "agent/AgentTasks.h"
#include "agent/tools/PresentControl.h"
#include "audio/AudioCaptureEngine.h"
#include "browser/BrowserUse.h"
#include "delivery/PasteInjector.h"
#include "device/BleMicrophone.h"
#include "device/DeviceGesture.h"
#include "dictation/ChordTakeGate.h"
#include "dictation/DeviceControlDispatch.h"
#include "input/HotkeyMonitor.h"
#include "input/SwitchRing.h"
#include "llm/DictationScene.h"
#include "platform/FrontmostApplication.h"
#include "platform/PermissionManager.h"
#include "speech/SpeakerMode.h"
#include "support/Log.h"
#include "support/Settings.h"

#include <QAbstractEventDispatcher>
#include <QPointer>

#include <cmath>
#include <stdexcept>

QString toString(AppController::DictationState state)
{
    switch (state) {
    case AppController::DictationState::idle:
        return QStringLiteral("idle");
    case AppController::DictationState::connecting:
        return QStringLiteral("connecting");
    case AppController::DictationState::streaming:
        return QStringLiteral("streaming");
    case AppController::DictationState::finishing:
        return QStringLiteral("finishing");
    case AppController::DictationState::postProcessing:
        return QStringLiteral("postProcessing");
    case AppController::DictationState::reviewing:
        return QStringLiteral("reviewing");
    }
    return {};
}

namespace {

// Finishing no longer counts as capturing, so a level or an interruption that arrives after the
// recording stopped changes nothing in the take.
bool capturing(AppController::DictationState state)
{
    return state == AppController::DictationState::connecting || state == AppController::DictationState::streaming;
}

QString modeName(bool speakerOn)
{
    return speakerOn ? QStringLiteral("演讲模式") : QStringLiteral("标准模式");
}

} // namespace

AppController::AppController(Collaborators collaborators, SessionServices session, QObject *parent)
    : QObject(parent)
    , m_c(collaborators)
    , m_s(std::move(session))
{
    // Checked before any callback is set, so a throw leaves no collaborator holding a handler of
    // this object.
    if (!m_s.isTranslateEnabled || !m_s.codingTool)
        throw std::invalid_argument("AppController needs isTranslateEnabled and codingTool");
    // The collaborators of the first step are built by the composition root in their order; what follows wires them.
    m_c.browserUse.start();

    m_c.permissions.refresh();
    // The baseline for the comparison below: only a later flip of the permission counts as a
    // change.
    m_lastAccessibility = m_c.permissions.axGranted();
    connect(&m_c.permissions, &PermissionManager::changed, this, [this] {
        publishTakeGate();
        Q_EMIT changed();
        // The signal covers every permission, so the accessibility value is compared with the last
        // one to keep other changes from reinstalling the hotkeys.
        const bool granted = m_c.permissions.axGranted();
        if (granted != m_lastAccessibility) {
            m_lastAccessibility = granted;
            accessibilityDidChange(granted);
        }
    });

    // Plain callbacks are not disconnected when this object dies, as signal connections are; the
    // guarded pointer then reads null and the call does nothing.
    QPointer<AppController> self(this);
    const auto level = [self](float value) {
        if (self)
            self->micLevelChanged(value);
    };
    const auto interruption = [self] {
        if (self)
            self->micInterrupted();
    };
    // Both microphones share the same two handlers, so the meter and the interruption rules do not
    // depend on which one is recording.
    m_c.micEngine.setOnLevel(level);
    m_c.micEngine.setOnInterruption(interruption);
    m_c.bleMic.onLevel = level;
    m_c.bleMic.onInterruption = interruption;
    m_c.bleMic.onControl = [self](DeviceControl event) {
        if (self)
            self->handleDeviceControl(event);
    };
    m_c.bleMic.onDeviceReady = [self] {
        if (self)
            self->deviceDidBecomeReady();
    };
    connect(&m_c.settings, &Settings::changed, this, [this] {
        userDefaultsDidChange();
        // The keys' references, own keys or the hosted service, smart translation.
        publishTakeGate();
    });

    connect(&m_c.speaker, &SpeakerMode::changed, this, &AppController::changed);
    connect(&m_c.speaker, &SpeakerMode::stallReasonChanged, this, [this] {
        const auto reason = m_c.speaker.stallReason();
        // The signal may repeat a reason already shown; comparing first keeps it from putting the
        // HUD line up again.
        if (reason != m_lastStallReason) {
            m_lastStallReason = reason;
            speakerStallChanged(reason);
        }
    });
    // A reason that was set before the connection above sent no signal here, so the current one is
    // read and handled once by hand.
    m_lastStallReason = m_c.speaker.stallReason();
    speakerStallChanged(m_lastStallReason);
    connect(&m_c.bleMic, &BleMicrophone::changed, this, &AppController::changed);

    m_c.hotkeyMonitor.onToggle = [self](DictationMode mode) {
        if (self)
            self->handleHotkeyToggle(mode);
    };
    m_c.hotkeyMonitor.onSwitch = [self](SwitchDirection direction) {
        if (self)
            self->handleSwitchHotkey(direction);
    };
    // Undo is ignored while the guide is open.
    m_c.hotkeyMonitor.onUndo = [self] {
        if (self && !self->m_showOnboarding)
            self->undoLastInjection();
    };
    m_c.hotkeyMonitor.onEscape = [self] {
        if (self)
            self->handleEscape();
    };
    m_c.hotkeyMonitor.onReturn = [self](bool shift) {
        if (self)
            self->handleReturnKey(shift);
    };
    // The state is checked again when the key arrives, so a Return that comes after the review has
    // ended does not finish it twice.
    m_c.hotkeyMonitor.onReviewReturn = [self] {
        if (self && self->m_state == DictationState::reviewing)
            self->finishReview(false);
    };
    m_c.hotkeyMonitor.onPasteChord = [self] {
        // Attached after the hotkeys: a chord before that comes before any paste.
        if (self && self->m_d)
            self->m_d->paster.userPasteChord();
    };
    // Installed after the handlers above are set, so the first key event already finds them in
    // place.
    m_c.hotkeyMonitor.install();
    // What decides a chord's take changes on the main thread only, in answer to something: the sign-in, the keys,
    // the guide, an agent's approval, the shortcut recorder. Beside the changes it hears of (state, settings,
    // permissions, the guide), the gate is brought up to date each time the main thread goes to wait for more, and so
    // it is never older than the work the main thread is busy with. That check runs at every turn of the event loop,
    // the turns of a chord's own keys among them: it derives the answer again only when something it depends on
    // changed.
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance(thread()))
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &AppController::followTakeGate);
    // Gives the gate its first value; until something changes, no other call here would.
    publishTakeGate();

    // The checker gets a predicate rather than a value, so it sees the state at the moment it
    // asks; once this object is gone the answer is no.
    m_c.updates.start([self] { return self && self->canInterruptForUpdate(); });

    // Queued because the signals are sent from inside setters: the check runs after the current
    // transition has returned to the event loop, not halfway through it.
    const auto queueInterruptibility = [this] {
        QMetaObject::invokeMethod(this, &AppController::interruptibilityChanged, Qt::QueuedConnection);
    };
    connect(this, &AppController::stateChanged, this, queueInterruptibility);
    connect(&m_c.speaker, &SpeakerMode::phaseChanged, this, queueInterruptibility);
    connect(this, &AppController::showOnboardingChanged, this, queueInterruptibility);
    // Each of the three sources counts its current value once.
    for (int i = 0; i < 3; ++i)
        queueInterruptibility();
}

AppController::~AppController()
{
    m_hudDismiss.cancel();
    m_micDrain.cancel();
    // A session's watchdogs would otherwise sleep on the clock for up to three minutes after we are gone.
    cancelWatchdogs();
}

// The new state is stored before the gate, the hotkeys and the delivery are updated, since those
// calls may read it. The signals come last, so a receiver finds all of them already following the
// new state.
void AppController::setState(DictationState state)
{
    if (state == m_state)
        return;
    Log::line(QStringLiteral("[Dictate] %@ → %@"), {toString(m_state), toString(state)});
    m_state = state;
    publishTakeGate();
    // Without a pending delivery there is no target window, and the monitor is told so with an
    // empty optional.
    m_c.hotkeyMonitor.setReviewWaiting(state == DictationState::reviewing,
                                       m_pendingDelivery ? m_pendingDelivery->targetWindow : std::nullopt);
    updateDelivery();
    Q_EMIT stateChanged(state);
    Q_EMIT changed();
}

void AppController::setMainPage(MainPage page)
{
    if (page == m_mainPage)
        return;
    m_mainPage = page;
    Q_EMIT mainPageChanged(page);
    Q_EMIT changed();
}

void AppController::setSettingsTab(SettingsTab tab)
{
    if (tab == m_settingsTab)
        return;
    m_settingsTab = tab;
    Q_EMIT settingsTabChanged(tab);
    Q_EMIT changed();
}

// The gate is published before the signals, so a receiver never acts while the gate still follows
// the old value.
void AppController::setShowOnboarding(bool show)
{
    if (show == m_showOnboarding)
        return;
    m_showOnboarding = show;
    publishTakeGate();
    Q_EMIT showOnboardingChanged(show);
    Q_EMIT changed();
}

// No notice and an empty text are different values here, so going from one to the other does emit.
void AppController::setOnboardingNotice(const std::optional<QString> &notice)
{
    if (notice == m_onboardingNotice)
        return;
    m_onboardingNotice = notice;
    Q_EMIT onboardingNoticeChanged();
    Q_EMIT changed();
}

bool AppController::showsIdleMenuIcon() const
{
    return m_c.permissions.micGranted() && m_c.permissions.axGranted() && m_state == DictationState::idle;
}

// A missing permission outranks the state: the warning triangle shows even while streaming.
QString AppController::menuBarSymbolName() const
{
    if (!m_c.permissions.micGranted() || !m_c.permissions.axGranted())
        return QStringLiteral("exclamationmark.triangle");
    switch (m_state) {
    case DictationState::finishing:
    case DictationState::postProcessing:
    case DictationState::reviewing:
        return QStringLiteral("hourglass");
    case DictationState::connecting:
    case DictationState::streaming:
        return QStringLiteral("waveform");
    case DictationState::idle:
        break;
    }
    return QStringLiteral("mic");
}

// An equal phase is stored without a signal, so showing the same thing again does not notify
// anyone.
void AppController::setHud(const HUDPhase &phase)
{
    const bool differs = !(phase == m_hud);
    m_hud = phase;
    if (differs) {
        Q_EMIT hudChanged();
        Q_EMIT changed();
    }
}

void AppController::showHUD(const HUDPhase &phase, std::optional<double> delaySeconds)
{
    // The earlier timer has to go first, or it would hide the new phase when it fires. Without a
    // delay the new phase stays until another call replaces it.
    m_hudDismiss.cancel();
    m_hudDismiss = TimerHandle();
    // During a practice an error is also copied into the practice record, so the guide can show it
    // beside the HUD.
    if (m_showOnboarding && m_onboardingPractice.isEnabled && phase.kind == HUDPhase::Kind::error) {
        m_onboardingPractice.error = phase.message;
        Q_EMIT onboardingPracticeChanged();
    }
    setHud(phase);
    if (delaySeconds) {
        // The delay is rounded to whole thousandths of a second: 1.5 becomes a count of 1500.
        const auto delay = Clock::Duration(qint64(std::llround(*delaySeconds * 1000.0)));
        QPointer<AppController> self(this);
        m_hudDismiss = m_c.clock.schedule(delay, [self] {
            if (self)
                self->setHud(HUDPhase::hidden());
        });
    }
}

// The level is handed to this object's own thread through its event queue, whichever thread
// reports it, because applying it reads the state and the mode.
void AppController::micLevelChanged(float level)
{
    QPointer<AppController> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, level] {
            if (self)
                self->applyInputLevel(level);
        },
        Qt::QueuedConnection);
}

void AppController::applyInputLevel(float level)
{
    // The meter follows the level in every state, which is what a microphone test relies on.
    m_signals.setLevel(level);
    // The assistant panel's face follows the level while a voice command is heard.
    if (m_mode == DictationMode::command && capturing(m_state))
        m_c.agentTasks.setCommandLevel(level);
    // The threshold itself counts as audible. Quieter input leaves both fields alone, so
    // m_heardSpeech stays set through pauses and m_lastAudibleAt keeps the time of the last
    // audible level.
    if (capturing(m_state) && level >= kAudibleLevel) {
        m_heardSpeech = true;
        m_lastAudibleAt = m_c.clock.elapsed();
    }
}

void AppController::micInterrupted()
{
    QPointer<AppController> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (!self)
                return;
            // Decided when the queued call runs, not when the interruption was reported: a test or
            // take that ended in between is left alone.
            if (self->m_micTesting)
                self->stopMicTest();
            else if (capturing(self->m_state))
                self->stopDictation();
        },
        Qt::QueuedConnection);
}

// The monitor installed by the constructor may have been set up without the permission, so a grant
// removes it and installs it afresh. A withdrawn permission leaves it as it is.
void AppController::accessibilityDidChange(bool granted)
{
    if (!granted)
        return;
    m_c.hotkeyMonitor.uninstall();
    m_c.hotkeyMonitor.install();
}

// The device is asked to report double taps only while its key 2 tap is bound to injecting a key.
// Runs on every settings change, so a new binding takes effect at once.
void AppController::userDefaultsDidChange()
{
    m_c.bleMic.setDoubleTapReporting(boundAction(DeviceGesture::key2Tap, m_c.settings) == DeviceAction::injectKey);
}

// A device that has just become ready is given the current tap setting and stream mode, which may
// have changed since it was last connected.
void AppController::deviceDidBecomeReady()
{
    userDefaultsDidChange();
    m_c.speaker.syncDeviceStreamMode();
}

void AppController::speakerStallChanged(const std::optional<QString> &reason)
{
    // A cleared reason hides the stall line in any phase: leaving speaker mode turns the phase off before the
    // reason clears, and that line has no timeout of its own.
    if (!reason) {
        // Only an error is hidden, so a HUD that has moved on to another phase is kept.
        if (m_hud.kind == HUDPhase::Kind::error)
            showHUD(HUDPhase::hidden());
        return;
    }
    if (m_c.speaker.phase() == SpeakerMode::Phase::off)
        return;
    // Shown without a delay: the line stays until the reason clears or another phase replaces it.
    showHUD(HUDPhase::error(*reason));
}

// The event is resolved once into a list of effects, carried out in order. The guide flag and
// speaker phase are read before the first effect, so an effect that changes them does not alter
// the rest of the list.
void AppController::handleDeviceControl(DeviceControl event)
{
    const auto effects = resolveDeviceControl(event, m_showOnboarding, m_c.speaker.phase(), m_c.settings);
    for (const DeviceEffect &effect : effects) {
        switch (effect.kind) {
        case DeviceEffect::Kind::onboardingKey:
            handleOnboardingDeviceKey(event);
            break;
        case DeviceEffect::Kind::perform:
            perform(effect.action);
            break;
        case DeviceEffect::Kind::holdStart:
            handleDeviceKeyHold(effect.action);
            break;
        case DeviceEffect::Kind::holdEnd:
            handleDeviceKeyRelease(effect.action);
            break;
        case DeviceEffect::Kind::injectCommandReturn:
            injectCommandReturn(true);
            break;
        case DeviceEffect::Kind::previousSlide:
            presentSlideFromDevice(PresentControl::Action::previous);
            break;
        case DeviceEffect::Kind::nextSlide:
            presentSlideFromDevice(PresentControl::Action::next);
            break;
        case DeviceEffect::Kind::startRecording:
            m_c.speaker.startRecording(true);
            break;
        case DeviceEffect::Kind::resumeRecording:
            m_c.speaker.resumeRecording(true);
            break;
        case DeviceEffect::Kind::stopRecording:
            m_c.speaker.stopRecording();
            break;
        }
    }
}

MacToolRegistry::ToolResult AppController::setSpeakerMode(bool on)
{
    // Any phase but off counts as on, so a request to turn the mode on while it is recording
    // succeeds without doing anything.
    const bool isOn = m_c.speaker.phase() != SpeakerMode::Phase::off;
    if (on == isOn)
        return {true, QStringLiteral("当前已是") + modeName(on)};
    if (const auto refusal = m_c.speaker.exitRefusal())
        return {false, *refusal};
    // A voice command does not block the switch, since the request may be the outcome of that very
    // command; other takes have to end first.
    if (m_state != DictationState::idle && m_mode != DictationMode::command)
        return {false, QStringLiteral("请先结束当前听写，再切换模式")};
    if (on) {
        if (const auto refusal = m_c.speaker.arm())
            return {false, *refusal};
        // Remembered only after arming succeeded, and only for a known presentation application or
        // a browser. With anything else in front the earlier choice stays.
        if (const auto front = m_c.frontmost.frontmost()) {
            const QString &id = front->bundleID;
            if (m_c.presentControl.profiles().contains(id) || browserBundleIDs().contains(id))
                m_c.presentControl.lastBundleID = id;
        }
    } else if (const auto refusal = m_c.speaker.disarm()) {
        return {false, *refusal};
    }
    return {true, QStringLiteral("已切换到") + modeName(on)};
}

void AppController::startMicTest()
{
    if (m_state != DictationState::idle || m_micTesting)
        return;
    // The permission may have been changed since the last reading, so it is read again. If it is
    // missing, the test only asks for it and has to be started again.
    m_c.permissions.refresh();
    if (!m_c.permissions.micGranted()) {
        m_c.permissions.requestMicrophone();
        return;
    }
    AsyncStream<QByteArray>::Ptr stream;
    try {
        stream = m_c.micEngine.start();
    } catch (...) {
        return;
    }
    // Set only once the engine has started; a failed start returns above with the flag still false
    // and no signal sent.
    m_micTesting = true;
    Q_EMIT micTestingChanged(true);
    Q_EMIT changed();
    // The meter follows the level callback; the chunks only have to be taken off the stream.
    m_micDrain = TaskHandle::start([stream](CancelToken token) -> QCoro::Task<void> {
        while (co_await stream->next(token)) {
        }
    });
}

void AppController::stopMicTest()
{
    if (!m_micTesting)
        return;
    m_c.micEngine.stop();
    // Replacing the handle lets go of the task that was emptying the stream.
    m_micDrain = TaskHandle();
    m_micTesting = false;
    // Otherwise the meter would keep showing the last level heard.
    m_signals.setLevel(0.0f);
    Q_EMIT micTestingChanged(false);
    Q_EMIT changed();
}

// Every condition must hold, and the answer is worked out afresh at each call instead of being
// stored.
bool AppController::canInterruptForUpdate() const
{
    return m_state == DictationState::idle && !m_micTesting && m_c.speaker.phase() == SpeakerMode::Phase::off &&
           !m_c.bleMic.firmwareUpdating() && !m_showOnboarding && !m_c.agentTasks.hasRunningTask();
}

// The predicate is not checked here: the checker has held it since the constructor's start call.
void AppController::interruptibilityChanged()
{
    m_c.updates.showPendingReminder();
}

void AppController::logPending(const QString &what)
{
    Log::line(QStringLiteral("[Dictate] %@: 听写流程尚未接入"), {what});
}

void AppController::beginOnboardingPractice(OnboardingPractice::Source source, OnboardingScenario scenario)
{
    // Ends any earlier practice before the conditions below are tested, so they see the state that
    // its cancelled take leaves behind.
    resetOnboardingPractice();
    if (m_state == DictationState::idle && m_c.speaker.phase() == SpeakerMode::Phase::off) {
        OnboardingPractice practice;
        practice.source = source;
        practice.scenario = scenario;
        practice.isEnabled = true;
        m_onboardingPractice = practice;
    } else {
        // The practice stays disabled and only carries the reason, asking the user to end the
        // dictation or speech recording first.
        m_onboardingPractice.error = QStringLiteral("请先结束当前听写或演讲录音，再体验引导。");
    }
    Q_EMIT onboardingPracticeChanged();
    Q_EMIT changed();
}

void AppController::resetOnboardingPractice()
{
    cancelPracticeTake();
    // Tested before the flag is cleared below, because only a practice that was running has a HUD
    // to take down; a take still in progress keeps its own.
    if (m_onboardingPractice.isEnabled && m_state == DictationState::idle)
        showHUD(HUDPhase::hidden());
    m_onboardingPractice.isEnabled = false;
    m_onboardingPractice.sessionID.reset();
    Q_EMIT onboardingPracticeChanged();
    setOnboardingNotice(std::nullopt);
    // Sent here as well because setOnboardingNotice stays silent when there was no notice to
    // clear.
    Q_EMIT changed();
}

#include "moc_AppController.cpp"
