#pragma once

#include "device/DeviceGesture.h"

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

class Settings;

// The binding model of the device keys table, without widgets: the four stored gesture texts read as what the keys
// really do, the rows the table shows, and the two edits it makes. Nothing is cached: every answer is computed from
// the settings of the moment, which the coordinator reads at each key event.
namespace DeviceKeyBindings {

// Each of the four gestures with its resolved action (the same rule the coordinator applies to a key event).
using GestureMap = QMap<DeviceGesture, DeviceAction>;

GestureMap map(const Settings &settings);

// The rows: the six fixed actions, then the other actions some gesture is bound to (never none), by raw value.
QList<DeviceAction> actions(const GestureMap &map);
// The first gesture, in gesture order, bound to the action.
std::optional<DeviceGesture> gesture(DeviceAction action, const GestureMap &map);

// Binds the action to the gesture alone: "none" to the action's other gestures, then the action's canonical name.
void bind(Settings &settings, DeviceAction action, DeviceGesture gesture);
// "none" to the action's first gesture; nothing when it has none.
void clear(Settings &settings, DeviceAction action);

// The star-key note shows while a tap of key 2 presses Return.
bool showsStarKeyNote(const GestureMap &map);
// The note's text. The double tap's Command + Return is sent as Ctrl+Return here.
QString starKeyNote();

// The gesture's key, "点按"/"长按", and both together as spoken ("语音键点按").
DeviceKey gestureKey(DeviceGesture gesture);
QString pressLabel(DeviceGesture gesture);
QString spokenLabel(DeviceGesture gesture);

} // namespace DeviceKeyBindings
