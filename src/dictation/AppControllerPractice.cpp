// The onboarding's practice take: the dictation chord or the microphone's keys start and stop an ordinary dictation
// whose result the practice page shows. Refusals go to the practice's error, never to the HUD.
#include "dictation/AppController.h"

#include "account/AccountSession.h"
#include "device/BleMicrophone.h"
#include "device/DeviceGesture.h"
#include "llm/ModelCatalog.h"
#include "platform/PermissionManager.h"
#include "speech/SpeakerMode.h"
#include "support/Settings.h"

namespace {

// The gesture whose binding decides what a device event does in the practice; none for events it ignores.
std::optional<DeviceGesture> practiceGesture(DeviceControl event)
{
    // Both ends of a hold map to the same gesture, so press and release look up one binding, and
    // key2Tap and key2SingleTap count as one tap. No event falls outside the cases listed; the
    // return after the switch covers a value beyond the enum.
    switch (event) {
    case DeviceControl::key1Tap:
        return DeviceGesture::key1Tap;
    case DeviceControl::key1HoldStart:
    case DeviceControl::key1HoldEnd:
        return DeviceGesture::key1Hold;
    case DeviceControl::key2Tap:
    case DeviceControl::key2SingleTap:
        return DeviceGesture::key2Tap;
    case DeviceControl::key2HoldStart:
    case DeviceControl::key2HoldEnd:
        return DeviceGesture::key2Hold;
    case DeviceControl::key2DoubleTap:
    case DeviceControl::recStart:
    case DeviceControl::recStop:
        return std::nullopt;
    }
    return std::nullopt;
}

bool isHoldEnd(DeviceControl event)
{
    return event == DeviceControl::key1HoldEnd || event == DeviceControl::key2HoldEnd;
}

bool isHoldStart(DeviceControl event)
{
    return event == DeviceControl::key1HoldStart || event == DeviceControl::key2HoldStart;
}

} // namespace

void AppController::setPracticeError(const QString &message)
{
    m_onboardingPractice.error = message;
    Q_EMIT onboardingPracticeChanged();
    Q_EMIT changed();
}

// One entry both starts and stops a take, and m_state decides which. Every refusal returns before
// the session fields are written, so a refused start leaves them as they were.
void AppController::togglePracticeDictation(OnboardingPractice::Control control)
{
    if (!m_showOnboarding || !m_onboardingPractice.isEnabled)
        return;
    switch (m_state) {
    case DictationState::connecting:
    case DictationState::streaming:
        // A session that is not the practice's own is left alone.
        if (m_sessionOnboardingID) {
            m_onboardingPractice.noteStop(control);
            Q_EMIT onboardingPracticeChanged();
            stopDictation();
        }
        return;
    case DictationState::finishing:
    case DictationState::postProcessing:
    case DictationState::reviewing:
        // A take that is still being finished or reviewed is not interrupted: the device is told
        // to stop streaming and the press has no other effect.
        m_c.bleMic.stopStream();
        return;
    case DictationState::idle:
        break;
    }
    // While speaker mode is in any phase but off, the start is refused without a practice error.
    if (m_c.speaker.phase() != SpeakerMode::Phase::off) {
        m_c.bleMic.stopStream();
        return;
    }
    if (m_micTesting)
        stopMicTest();
    m_c.permissions.refresh();

    const bool hardware = m_onboardingPractice.source == OnboardingPractice::Source::hardware;
    // The permission request is not waited for. The user has to start again once it is granted.
    if (!hardware && !m_c.permissions.micGranted()) {
        setPracticeError(QStringLiteral("请先连接麦克风，再开始说话。"));
        m_c.permissions.requestMicrophone();
        return;
    }
    // The device streams its own audio: a hardware take needs no microphone permission.
    if (hardware && (!m_c.bleMic.connected() || m_c.bleMic.firmwareUpdating())) {
        setPracticeError(QStringLiteral("设备尚未就绪，请重新连接后再试。"));
        return;
    }
    if (!m_s.catalog.isDictationReady()) {
        m_c.bleMic.stopStream();
        setPracticeError(QStringLiteral("听写服务未就绪，请检查登录、网络和账户可用额度。"));
        return;
    }
    // Translation on the user's own service also needs a key for the polish slot. With translation
    // on and that key empty the take is refused here; with translation off, or on the managed
    // service, the key is not looked at.
    if (m_s.isTranslateEnabled() && !m_s.catalog.usesManagedService() &&
        m_s.catalog.resolve(ModelSlot::polish).apiKey.isEmpty()) {
        m_c.bleMic.stopStream();
        setPracticeError(QStringLiteral("智能听写服务未就绪，请先登录或检查模型配置。"));
        return;
    }

    // startDictation takes no arguments, so the source, the control and the mode are set in fields
    // before the call.
    m_sessionUsesBLE = hardware;
    m_onboardingControl = control;
    m_mode = DictationMode::dictation;
    startDictation();
    // startDictation can return without a session, so START goes to the device only if the state
    // really reached connecting.
    if (m_sessionUsesBLE && m_state == DictationState::connecting)
        m_c.bleMic.send(QStringLiteral("START"));
}

void AppController::handleOnboardingDeviceKey(DeviceControl event)
{
    // Away from an enabled hardware practice a key only stops the device's stream and shows a
    // notice, whose text depends on whether the user is signed in or uses an own key.
    if (!m_onboardingPractice.isEnabled || m_onboardingPractice.source != OnboardingPractice::Source::hardware) {
        m_c.bleMic.stopStream();
        const bool canDictate = m_s.account.isLoggedIn() || m_c.settings.boolOr(ModelCatalog::kUseCustomKey, false);
        setOnboardingNotice(canDictate ? QStringLiteral("按键已响应，跟着引导到体验页再开始说话。")
                                       : QStringLiteral("按键已响应，先登录，再跟着引导试说。"));
        return;
    }
    const std::optional<DeviceGesture> gesture = practiceGesture(event);
    if (!gesture)
        return;
    const DeviceAction action = boundAction(*gesture, m_c.settings);
    if (action == DeviceAction::injectKey) {
        // The release of a hold is skipped because its start already stopped the stream.
        if (!isHoldEnd(event))
            m_c.bleMic.stopStream();
        return;
    }
    if (action != DeviceAction::dictation && action != DeviceAction::translation) {
        m_c.bleMic.stopStream();
        setPracticeError(QStringLiteral("请使用当前提示的按键。"));
        return;
    }
    // A hold is not a plain toggle. Its start acts only from idle, and its end acts only while
    // capturing. If the start was refused, say because the service was not ready, the state is
    // still idle and the release does nothing, where a toggle would try to start again.
    if (isHoldStart(event)) {
        if (m_state == DictationState::idle)
            togglePracticeDictation(OnboardingPractice::Control::hardware);
    } else if (isHoldEnd(event)) {
        if (isCapturing())
            togglePracticeDictation(OnboardingPractice::Control::hardware);
    } else {
        togglePracticeDictation(OnboardingPractice::Control::hardware);
    }
}
