#pragma once

#include <QList>
#include <QString>

#include <optional>

// What a gesture on one of the microphone's keys does. The text value (the case name) is what the gesture settings
// store; the order of the cases is the order in which lists show them.
enum class DeviceAction {
    dictation,
    translation,
    command,
    injectKey,
    switchNext,
    switchPrev,
    presentNext,
    presentPrev,
    approve,
    stopAgent,
    undoInjection,
    none,
};

// Every case, in order.
const QList<DeviceAction> &allDeviceActions();

QString toString(DeviceAction action);
// Exact, case-sensitive match of a text value; anything else is no action.
std::optional<DeviceAction> deviceActionFromString(const QString &text);

// The user-facing title, the symbol name shown beside it (resolved to an icon by the user interface) and the
// one-line description.
QString title(DeviceAction action);
QString symbolName(DeviceAction action);
QString detail(DeviceAction action);

// The action a gesture runs for its stored binding: nothing stored gives the default; the retired
// "injectCommandReturn" gives injectKey; a stored "translation" gives dictation (translation is asked for by voice
// now); any other known text gives its action, "none" included; unknown text gives the default.
DeviceAction resolveDeviceAction(const std::optional<QString> &stored, DeviceAction defaultAction);
