#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The microphone's board information, read from its text record "E73|e73-v3|<version>|<0|1>|<16 hex digits>".
struct E73DeviceInfo {
    QString hardware; // always "e73-v3"
    QString version;  // installed firmware version, a valid version text
    bool ota = false; // the device has the over-the-air update bootloader
    QString deviceID; // 16 hexadecimal digits, upper case

    bool operator==(const E73DeviceInfo &) const = default;

    // Nothing unless the record has exactly five "|"-separated fields that all follow their rules (no trimming).
    static std::optional<E73DeviceInfo> parse(const QByteArray &bytes);
};
