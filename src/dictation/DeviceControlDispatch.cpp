/*
 * Turns one device key event into the list of effects the coordinator is to carry out, without
 * performing them itself. The speaker phase and the onboarding flag choose the route: the
 * onboarding effect, the fixed speaker table or the user's gesture bindings. No state is kept
 * between calls, so a tap, a hold start and its hold end are each resolved on their own.
 */
#include "dictation/DeviceControlDispatch.h"

#include "device/DeviceGesture.h"

namespace {

using EffectKind = DeviceEffect::Kind;

QList<DeviceEffect> standardMode(DeviceControl event, const Settings &settings)
{
    const auto bound = [&](DeviceGesture gesture) { return boundAction(gesture, settings); };
    switch (event) {
    case DeviceControl::key1Tap:
        return {{EffectKind::perform, bound(DeviceGesture::key1Tap)}};
    case DeviceControl::key1HoldStart:
        return {{EffectKind::holdStart, bound(DeviceGesture::key1Hold)}};
    case DeviceControl::key1HoldEnd:
        return {{EffectKind::holdEnd, bound(DeviceGesture::key1Hold)}};
    case DeviceControl::key2Tap:
    case DeviceControl::key2SingleTap:
        return {{EffectKind::perform, bound(DeviceGesture::key2Tap)}};
    // A double tap has no binding of its own and reuses the key2Tap action. injectKey turns into a
    // single Command+Return and stopAgent runs once; other actions run twice, like two separate
    // taps, so a bound command action gives two perform effects.
    case DeviceControl::key2DoubleTap: {
        const DeviceAction action = bound(DeviceGesture::key2Tap);
        if (action == DeviceAction::injectKey)
            return {{EffectKind::injectCommandReturn, action}};
        if (action == DeviceAction::stopAgent)
            return {{EffectKind::perform, action}};
        return {{EffectKind::perform, action}, {EffectKind::perform, action}};
    }
    case DeviceControl::key2HoldStart:
        return {{EffectKind::holdStart, bound(DeviceGesture::key2Hold)}};
    case DeviceControl::key2HoldEnd:
        return {{EffectKind::holdEnd, bound(DeviceGesture::key2Hold)}};
    case DeviceControl::recStart:
    case DeviceControl::recStop:
        return {};
    }
    // Reached only by a value outside the enumeration. With no default label in the switch,
    // compilers can warn when a new enumerator is not handled.
    return {};
}

QList<DeviceEffect> speakerMode(DeviceControl event, SpeakerMode::Phase phase)
{
    switch (event) {
    case DeviceControl::key1Tap:
        return {{EffectKind::previousSlide}};
    case DeviceControl::key2Tap:
    case DeviceControl::key2SingleTap:
        return {{EffectKind::nextSlide}};
    // Holding key 2 gives the command action whatever the user has bound to it, since this table
    // never reads the settings.
    case DeviceControl::key2HoldStart:
        return {{EffectKind::holdStart, DeviceAction::command}};
    case DeviceControl::key2HoldEnd:
        return {{EffectKind::holdEnd, DeviceAction::command}};
    case DeviceControl::key1HoldStart:
    case DeviceControl::key1HoldEnd:
    case DeviceControl::key2DoubleTap:
        return {};
    case DeviceControl::recStart:
        // A start depends on the phase: armed begins a recording, paused continues one, and other
        // phases ignore the event. Stop, below, is passed on in every phase.
        if (phase == SpeakerMode::Phase::armed)
            return {{EffectKind::startRecording}};
        if (phase == SpeakerMode::Phase::paused)
            return {{EffectKind::resumeRecording}};
        return {};
    case DeviceControl::recStop:
        return {{EffectKind::stopRecording}};
    }
    return {};
}

} // namespace

QList<DeviceEffect> resolveDeviceControl(DeviceControl event, bool onboardingShown, SpeakerMode::Phase phase,
                                         const Settings &settings)
{
    // Speaker mode outranks onboarding: with the sheet shown, key1Tap gives onboardingKey while
    // the phase is off, but previousSlide once it is armed.
    const bool standard = phase == SpeakerMode::Phase::off;
    if (onboardingShown && standard)
        return {{EffectKind::onboardingKey}};
    return standard ? standardMode(event, settings) : speakerMode(event, phase);
}
