#pragma once

#include "device/DeviceAction.h"

#include <QList>
#include <QString>

#include <optional>

class Settings;

// The microphone's two programmable keys: key1 is the upper one, the voice key ("语音键"); key2 the lower one, the
// star key ("星芒键"). The power key has no gestures.
enum class DeviceKey { key1, key2 };

const QList<DeviceKey> &allDeviceKeys();
QString toString(DeviceKey key);
std::optional<DeviceKey> deviceKeyFromString(const QString &text);

enum class DevicePress { tap, hold };

const QList<DevicePress> &allDevicePresses();
QString toString(DevicePress press);
std::optional<DevicePress> devicePressFromString(const QString &text);

// The four gestures. Each gesture's text value is the settings key under which its binding (the text value of a
// DeviceAction) is stored.
enum class DeviceGesture { key1Tap, key1Hold, key2Tap, key2Hold };

const QList<DeviceGesture> &allDeviceGestures();
// The settings key, such as "device.action.key1Tap".
QString toString(DeviceGesture gesture);
std::optional<DeviceGesture> deviceGestureFromString(const QString &text);

// The action of a gesture with nothing stored: dictation, undoInjection, injectKey, command.
DeviceAction defaultAction(DeviceGesture gesture);

// The action bound to the gesture: the string stored under its settings key resolved against its default. A value
// stored with another type than a string counts as nothing stored.
DeviceAction boundAction(DeviceGesture gesture, const Settings &settings);
