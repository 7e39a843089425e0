/*
 * Ties the microphone's key and recording events to the texts that travel over the wire. The
 * switch in toString() is the source of those texts, and deviceControlFromString() goes the other
 * way by searching the list of events. A new event therefore has to be added both to the list and
 * to the switch.
 */
#include "device/DeviceControl.h"

#include "support/EnumText.h"

const QList<DeviceControl> &allDeviceControls()
{
    // Built on the first call and kept for the life of the program, so callers may hold on to the
    // reference.
    static const QList<DeviceControl> all{
        DeviceControl::key1Tap,       DeviceControl::key1HoldStart, DeviceControl::key1HoldEnd,
        DeviceControl::key2Tap,       DeviceControl::key2SingleTap, DeviceControl::key2DoubleTap,
        DeviceControl::key2HoldStart, DeviceControl::key2HoldEnd,   DeviceControl::recStart,
        DeviceControl::recStop,
    };
    return all;
}

QString toString(DeviceControl control)
{
    switch (control) {
    case DeviceControl::key1Tap:
        return QStringLiteral("KEY1_TAP");
    case DeviceControl::key1HoldStart:
        return QStringLiteral("KEY1_HOLD_START");
    case DeviceControl::key1HoldEnd:
        return QStringLiteral("KEY1_HOLD_END");
    case DeviceControl::key2Tap:
        return QStringLiteral("KEY2_TAP");
    case DeviceControl::key2SingleTap:
        return QStringLiteral("KEY2_SINGLE_TAP");
    case DeviceControl::key2DoubleTap:
        return QStringLiteral("KEY2_DOUBLE_TAP");
    case DeviceControl::key2HoldStart:
        return QStringLiteral("KEY2_HOLD_START");
    case DeviceControl::key2HoldEnd:
        return QStringLiteral("KEY2_HOLD_END");
    case DeviceControl::recStart:
        return QStringLiteral("REC_START");
    case DeviceControl::recStop:
        return QStringLiteral("REC_STOP");
    }
    // Reached only by a value outside the enumeration, which gives a null string.
    return {};
}

std::optional<DeviceControl> deviceControlFromString(const QString &text)
{
    return enumFromText(allDeviceControls(), text);
}
