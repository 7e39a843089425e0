#pragma once

#include <QHashFunctions>
#include <QList>
#include <QString>

class AudioInput;

// One input device as the microphone picker shows it.
struct AudioInputDevice {
    QString uid;  // the system's persistent identifier, stored in "mic.deviceUID"
    QString name; // "未知设备" when the system gives none

    bool operator==(const AudioInputDevice &) const = default;

    // The input devices in the system's order: devices without input channels or without an identifier are left
    // out. Never fails; an unavailable system gives an empty list.
    static QList<AudioInputDevice> all(const AudioInput &input);
};

inline size_t qHash(const AudioInputDevice &device, size_t seed = 0)
{
    return qHashMulti(seed, device.uid, device.name);
}
