#include "dictation/DeviceControlDispatch.h"

#include "device/DeviceGesture.h"

namespace {

using Kind = DeviceEffect::Kind;

QList<DeviceEffect> standardMode(DeviceControl event, const Settings &settings)
{
    const auto bound = [&](DeviceGesture gesture) { return boundAction(gesture, settings); };
    switch (event) {
    case DeviceControl::key1Tap:
        return {{Kind::perform, bound(DeviceGesture::key1Tap)}};
    case DeviceControl::key1HoldStart:
        return {{Kind::holdStart, bound(DeviceGesture::key1Hold)}};
    case DeviceControl::key1HoldEnd:
        return {{Kind::holdEnd, bound(DeviceGesture::key1Hold)}};
    case DeviceControl::key2Tap:
    case DeviceControl::key2SingleTap:
        return {{Kind::perform, bound(DeviceGesture::key2Tap)}};
    case DeviceControl::key2DoubleTap: {
        const DeviceAction action = bound(DeviceGesture::key2Tap);
        if (action == DeviceAction::injectKey)
            return {{Kind::injectCommandReturn, action}};
        if (action == DeviceAction::stopAgent)
            return {{Kind::perform, action}};
        return {{Kind::perform, action}, {Kind::perform, action}};
    }
    case DeviceControl::key2HoldStart:
        return {{Kind::holdStart, bound(DeviceGesture::key2Hold)}};
    case DeviceControl::key2HoldEnd:
        return {{Kind::holdEnd, bound(DeviceGesture::key2Hold)}};
    case DeviceControl::recStart:
    case DeviceControl::recStop:
        return {};
    }
    return {};
}

QList<DeviceEffect> speakerMode(DeviceControl event, SpeakerMode::Phase phase)
{
    switch (event) {
    case DeviceControl::key1Tap:
        return {{Kind::previousSlide}};
    case DeviceControl::key2Tap:
    case DeviceControl::key2SingleTap:
        return {{Kind::nextSlide}};
    case DeviceControl::key2HoldStart:
        return {{Kind::holdStart, DeviceAction::command}};
    case DeviceControl::key2HoldEnd:
        return {{Kind::holdEnd, DeviceAction::command}};
    case DeviceControl::key1HoldStart:
    case DeviceControl::key1HoldEnd:
    case DeviceControl::key2DoubleTap:
        return {};
    case DeviceControl::recStart:
        if (phase == SpeakerMode::Phase::armed)
            return {{Kind::startRecording}};
        if (phase == SpeakerMode::Phase::paused)
            return {{Kind::resumeRecording}};
        return {};
    case DeviceControl::recStop:
        return {{Kind::stopRecording}};
    }
    return {};
}

} // namespace

QList<DeviceEffect> resolveDeviceControl(DeviceControl event, bool onboardingShown, SpeakerMode::Phase phase,
                                         const Settings &settings)
{
    const bool standard = phase == SpeakerMode::Phase::off;
    if (onboardingShown && standard)
        return {{Kind::onboardingKey}};
    return standard ? standardMode(event, settings) : speakerMode(event, phase);
}
