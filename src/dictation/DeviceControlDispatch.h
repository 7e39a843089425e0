#pragma once

#include "device/DeviceAction.h"
#include "device/DeviceControl.h"
#include "speech/SpeakerMode.h"

#include <QList>

class Settings;

// What one device key event makes the coordinator do. Resolved from the gesture settings at every event, so a
// binding written by the settings applies at the next press.
struct DeviceEffect {
    enum class Kind {
        onboardingKey,       // the onboarding practice takes the event
        perform,             // run the action once
        holdStart,           // a held key went down, with its action
        holdEnd,             // and came up
        injectCommandReturn, // Command+Return instead of Return
        previousSlide,
        nextSlide,
        startRecording, // the device started a speaker recording
        resumeRecording,
        stopRecording,
    };

    Kind kind;
    DeviceAction action = DeviceAction::none;

    bool operator==(const DeviceEffect &) const = default;
};

// Standard mode reads the gesture bindings; speaker mode has a fixed table (slides, the command key, recordings);
// the onboarding sheet takes every event while speaker mode is off. An empty list: the event is ignored.
QList<DeviceEffect> resolveDeviceControl(DeviceControl event, bool onboardingShown, SpeakerMode::Phase phase,
                                         const Settings &settings);
