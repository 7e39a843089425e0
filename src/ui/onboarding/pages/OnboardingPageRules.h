#pragma once

#include "device/DeviceGesture.h"
#include "dictation/OnboardingPractice.h"

#include <QString>

#include <optional>

class BleDeviceModel;
class KeyboardMapping;
class Settings;

// The texts and switches of the onboarding pages that follow from state alone, without widgets.
namespace OnboardingPageRules {

// What the device search shows and allows, read from the microphone.
struct SearchState {
    bool authDenied = false;
    bool authNotDetermined = false;
    bool poweredOn = false;
    bool scanning = false;
    bool connecting = false;
    bool lastScanFoundNothing = false;
    bool firmwareUpdating = false;
    QString message; // the microphone's own status line

    static SearchState of(const BleDeviceModel &ble);
};

// The line in the empty device list; the first matching state wins (a denied permission before everything). With
// Bluetooth not on, the microphone's message says why (switched off, or no adapter or BlueZ at all) where it has one.
QString searchStatusText(const SearchState &state);
// Whether the microphone's message goes under the search button too: not when the list's line already is it.
bool showsMessageBelow(const SearchState &state, bool listEmpty);
QString searchButtonTitle(const SearchState &state);
// Denied stays enabled: the button then shows how to allow Bluetooth.
bool searchEnabled(const SearchState &state);

// The dictation chord as the pages show it: its parts in the current keyboard layout joined with " + ", "未设置"
// when none parses.
QString chordDisplayText(const Settings &settings, const KeyboardMapping &keys);

// What a tap on the key does with the current bindings, as the welcome page's key legend says it.
QString deviceKeyHint(DeviceKey key, const Settings &settings);
// The key's name: "语音键" or "星芒键".
QString deviceKeyName(DeviceKey key);

// The control the demo shows for the path: the dictation chord's text on the computer, else the device key of the
// first gesture bound to dictation (key1 without hold when none is).
struct DemoInput {
    enum class Kind { device, keyboard };
    Kind kind = Kind::device;
    DeviceKey key = DeviceKey::key1;
    bool hold = false;
    QString chordText;

    bool operator==(const DemoInput &) const = default;
};
DemoInput demoInput(OnboardingPractice::Source source, const Settings &settings, const KeyboardMapping &keys);

} // namespace OnboardingPageRules
