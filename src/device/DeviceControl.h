#pragma once

#include <QList>
#include <QString>

#include <optional>

// The key and recording events the microphone reports on its control characteristic; the text is the wire text.
enum class DeviceControl {
    key1Tap,
    key1HoldStart,
    key1HoldEnd,
    key2Tap,
    key2SingleTap,
    key2DoubleTap,
    key2HoldStart,
    key2HoldEnd,
    recStart,
    recStop,
};

const QList<DeviceControl> &allDeviceControls();
// "KEY1_TAP", "KEY2_DOUBLE_TAP", "REC_START", ...
QString toString(DeviceControl control);
// Exact, case-sensitive match of a wire text; anything else is no event.
std::optional<DeviceControl> deviceControlFromString(const QString &text);
