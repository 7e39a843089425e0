/*
 * Turns the gesture texts in the settings into a view by action, and edits back into gesture
 * texts. Reading starts at map(), which resolves the gestures into one snapshot; actions(),
 * gesture() and showsStarKeyNote() look only at the snapshot they are given. bind() and clear()
 * write to the settings, so a snapshot taken before them is out of date afterwards.
 */
#include "ui/settings/shortcuts/DeviceKeyBindings.h"

#include "support/Settings.h"
#include "ui/main-window/components/DeviceKeyMark.h"

#include <algorithm>

namespace DeviceKeyBindings {

namespace {

const QList<DeviceAction> kFixedRows{DeviceAction::dictation, DeviceAction::undoInjection, DeviceAction::injectKey,
                                     DeviceAction::command,   DeviceAction::stopAgent,     DeviceAction::switchNext};

} // namespace

GestureMap map(const Settings &settings)
{
    GestureMap result;
    for (DeviceGesture g : allDeviceGestures())
        result.insert(g, boundAction(g, settings));
    return result;
}

QList<DeviceAction> actions(const GestureMap &map)
{
    // An action held by two gestures still gets one row, hence the check against extra as well.
    QList<DeviceAction> extra;
    for (DeviceGesture g : allDeviceGestures()) {
        const DeviceAction action = map.value(g, DeviceAction::none);
        if (action != DeviceAction::none && !kFixedRows.contains(action) && !extra.contains(action))
            extra.append(action);
    }
    // Sorting by text makes the order of the extra rows independent of which gesture holds which
    // action.
    std::sort(extra.begin(), extra.end(),
              [](DeviceAction a, DeviceAction b) { return toString(a).compare(toString(b)) < 0; });
    return kFixedRows + extra;
}

std::optional<DeviceGesture> gesture(DeviceAction action, const GestureMap &map)
{
    for (DeviceGesture g : allDeviceGestures()) {
        if (map.value(g, DeviceAction::none) == action)
            return g;
    }
    return std::nullopt;
}

void bind(Settings &settings, DeviceAction action, DeviceGesture chosen)
{
    const GestureMap current = map(settings);
    for (DeviceGesture g : allDeviceGestures()) {
        // The chosen gesture is skipped because the last line overwrites it. Moving an action from
        // key1Hold to key2Tap writes "none" to key1Hold, then the action to key2Tap, whose former
        // action loses that gesture.
        if (g != chosen && current.value(g) == action)
            settings.setValue(toString(g), toString(DeviceAction::none));
    }
    settings.setValue(toString(chosen), toString(action));
}

void clear(Settings &settings, DeviceAction action)
{
    if (const std::optional<DeviceGesture> g = gesture(action, map(settings)))
        settings.setValue(toString(*g), toString(DeviceAction::none));
}

bool showsStarKeyNote(const GestureMap &map)
{
    return map.value(DeviceGesture::key2Tap) == DeviceAction::injectKey;
}

QString starKeyNote()
{
    return QStringLiteral("星芒键：单击回车 · 双击 Ctrl+↵\n单击等待约 0.3 秒；长按按上方绑定执行。");
}

DeviceKey gestureKey(DeviceGesture gesture)
{
    return gesture == DeviceGesture::key1Tap || gesture == DeviceGesture::key1Hold ? DeviceKey::key1 : DeviceKey::key2;
}

QString pressLabel(DeviceGesture gesture)
{
    return gesture == DeviceGesture::key1Tap || gesture == DeviceGesture::key2Tap ? QStringLiteral("点按")
                                                                                  : QStringLiteral("长按");
}

QString spokenLabel(DeviceGesture gesture)
{
    return DeviceKeyMark::label(gestureKey(gesture)) + pressLabel(gesture);
}

} // namespace DeviceKeyBindings
